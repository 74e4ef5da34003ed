// Replays fuzzer inputs outside the fuzzer: prints the calls each file encodes
// and whether every call kept the rules of the host boundary.
// Usage: replay_host_calls FILE...   (exit status 1 when a rule was broken)
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "fuzz/host_call_sequence.h"

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::cerr << argv[i] << ": cannot open\n";
            status = 2;
            continue;
        }
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        const auto calls = qorb::fuzzing::DecodeHostCalls(bytes);
        std::cout << "== " << argv[i] << " (" << calls.size() << " calls)\n"
                  << qorb::fuzzing::DescribeHostCalls(calls);
        const std::string broken = qorb::fuzzing::RunHostCalls(calls);
        std::cout << (broken.empty() ? "ok" : "BROKEN: " + broken) << '\n';
        if (!broken.empty()) status = 1;
    }
    return status;
}
