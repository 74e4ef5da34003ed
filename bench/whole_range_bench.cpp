// Whole-range zones in a growing series: every bar appended alone to a
// qorb::Stream, each append timed (median, 99th percentile, worst), the total
// against one batch Analyze of the full series, per-segment zones beside for
// the difference. In memory, default options otherwise.
//
// Shapes: the random walk (0), the shipped daily prices repeated (1), whose
// extremes lie in their first bars so that the last stretch is nearly the
// whole series, and widening swings (2): a random walk riding an oscillation
// whose every swing reaches past the last one, so that each swing makes a
// new extreme on the other side of the range. That turns the three
// stretches over (the earlier extreme becomes the later one), and the
// stretch from the first bar to the cut is walked again from its first leg:
// the price shape that still makes whole-range mode cost more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

#include "bench/price_shapes.h"
#include "qorb/stream.h"

namespace qorb::bench {
namespace {

constexpr std::uint64_t kSeed = 20180506;
// Widening swings: 400 bars to a swing, its reach growing from 50 to 450
// around 1,000 over a million bars; on it a zig-zag of 20 bars to a cycle,
// wide enough to turn against the swing (strokes every ten bars or so), and
// bars of random width. Every swing's top and bottom lie past the last ones.
PriceSeries WideningSwings(std::int32_t bars) {
    constexpr double kSwing = 400, kZigZag = 20;
    auto triangle = [](double x, double period) {
        const double phase = std::fmod(x, period) / period;
        return phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
    };
    std::mt19937_64 random(kSeed);
    PriceSeries p;
    for (std::int32_t k = 0; k < bars; ++k) {
        const double x = static_cast<double>(k);
        const double reach = 50.0 + 400.0 * x / 1e6;
        const double mid = 1000.0 + reach * triangle(x, kSwing) + 25.0 * triangle(x + kZigZag / 4, kZigZag);
        const double width = 0.2 + 0.1 * static_cast<double>(random() % 9);
        auto tick = [](double v) { return static_cast<float>(std::round(v * 100.0) / 100.0); };
        p.high.push_back(tick(mid + width));
        p.low.push_back(tick(mid - width));
        p.close.push_back(tick(mid + width * (static_cast<double>(random() % 5) / 2.0 - 1.0)));
    }
    return p;
}

PriceSeries Series(std::int64_t shape, std::int32_t bars) {
    if (shape == 0) return RandomWalk(bars, kSeed);
    if (shape == 1) return RealPricesRepeated(bars, kSeed);
    return WideningSwings(bars);
}

// The thread's own CPU time: the machine may be shared.
double ThreadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double BatchSeconds(const PriceSeries& p, const Options& options) {
    Analyzer analyzer;
    Analysis whole;
    double best = 1e300;
    for (int run = 0; run < 4; ++run) {
        const double start = ThreadMicros();
        analyzer.Analyze(p.high, p.low, p.close, options, whole);
        benchmark::DoNotOptimize(whole.bars);
        if (run > 0) best = std::min(best, (ThreadMicros() - start) / 1e6);  // run 0 only fills the memory
    }
    return best;
}

// Args: shape, zone mode (0: per segment, 1: whole range), bars. One
// iteration appends every bar.
void AppendEveryBar(benchmark::State& state) {
    const auto bars = static_cast<std::int32_t>(state.range(2));
    const PriceSeries p = Series(state.range(0), bars);
    Options options;
    options.zoneMode = state.range(1) == 0 ? ZoneMode::kPerSegment : ZoneMode::kWholeRange;
    std::vector<double> micros(static_cast<std::size_t>(bars));
    double total = 0;
    std::size_t zones = 0;
    for (auto _ : state) {
        Stream stream(options);
        const double start = ThreadMicros();
        double before = start;
        for (std::int32_t k = 0; k < bars; ++k) {
            stream.Append(p.high[static_cast<std::size_t>(k)], p.low[static_cast<std::size_t>(k)],
                          p.close[static_cast<std::size_t>(k)]);
            const double after = ThreadMicros();
            micros[static_cast<std::size_t>(k)] = after - before;
            before = after;
        }
        total = (before - start) / 1e6;
        zones = stream.Zones().size();
        benchmark::DoNotOptimize(stream.State());
    }
    // The appends at which the stretches turn over: the bar after which the
    // highest and the lowest inner bar change their order (read from the
    // prices as given; the cut itself is taken on the merged bars).
    std::vector<double> turns;
    float highest = 0, lowest = 1e9F;
    std::int32_t pHigh = 0, pLow = 0;
    for (std::int32_t k = 2; k < bars; ++k) {
        const bool highFirst = pHigh < pLow;
        const auto inner = static_cast<std::size_t>(k - 1);  // the bar that became inner with bar k
        if (p.high[inner] > highest) highest = p.high[inner], pHigh = k - 1;
        if (p.low[inner] < lowest) lowest = p.low[inner], pLow = k - 1;
        if (k > 2 && highFirst != (pHigh < pLow)) turns.push_back(micros[static_cast<std::size_t>(k)]);
    }
    std::ranges::sort(turns);
    state.counters["turns"] = static_cast<double>(turns.size());
    if (!turns.empty()) {
        state.counters["turn_median_us"] = turns[turns.size() / 2];
        state.counters["turn_worst_us"] = turns.back();
    }
    std::ranges::sort(micros);
    auto at = [&](double share) { return micros[static_cast<std::size_t>(share * static_cast<double>(bars - 1))]; };
    const double batch = BatchSeconds(p, options);
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["worst_us"] = micros.back();
    state.counters["total_s"] = total;
    state.counters["batch_s"] = batch;
    state.counters["total_per_batch"] = total / batch;
    state.counters["zones"] = static_cast<double>(zones);
}

void Figures(benchmark::internal::Benchmark* b) {
    for (std::int64_t bars : {100'000, 1'000'000}) {
        for (std::int64_t shape : {0, 1, 2}) {
            for (std::int64_t mode : {1, 0}) b->Args({shape, mode, bars});
        }
    }
}

BENCHMARK(AppendEveryBar)
    ->ArgNames({"shape", "mode", "bars"})
    ->Apply(Figures)
    ->Args({0, 1, 2'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qorb::bench

BENCHMARK_MAIN();
