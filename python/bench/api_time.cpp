// The C++ side of python/bench/bench.py: qorb::Analyze on the bars of a raw
// float32 file (n highs, n lows, n closes): the best of `runs` - 1 runs after
// one that warms the heap up, wall-clock and processor time.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "qorb/analysis.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: api_time BARS.f32 [runs]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    const std::size_t n = bytes / sizeof(float) / 3;
    std::vector<float> all(3 * n);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(bytes));
    const std::span<const float> high(all.data(), n), low(all.data() + n, n), close(all.data() + 2 * n, n);
    const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
    // Wall-clock and processor time: on a shared machine the second is the steadier.
    double bestWall = 1e9, bestCpu = 1e9;
    std::size_t strokes = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        const qorb::Analysis analysis = qorb::Analyze(high, low, close);
        const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (r == 0 && runs > 1) continue;  // the first run warms the heap up
        bestWall = std::min(bestWall, took.count());
        bestCpu = std::min(bestCpu, cpu);
        strokes = analysis.strokes.size();
    }
    std::printf("%7.1f ms wall, %7.1f ms cpu  (%zu bars, %zu strokes, best of %d after one to warm up)\n", bestWall * 1e3, bestCpu * 1e3,
                n, strokes, runs > 1 ? runs - 1 : 1);
}
