// The history of a growing series against one batch analysis: the whole event
// log with the trading points (both levels, default options) of N bars,
// against one Analyze of the same N bars, on the random walk and the real
// prices repeated. `x_batch` is the ratio. The stream alone (appending every
// bar, no events, no points) shows how much of the log is the analysis of
// each prefix and how much the events and the points. On a machine shared with
// other work the wall times swing widely: count instructions under callgrind
// (docs/history.md has the figures and the command).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "bench/price_shapes.h"
#include "qorb/history.h"

namespace qorb::bench {
namespace {

PriceSeries Series(std::int64_t shape, std::int64_t bars) {
    static std::map<std::pair<std::int64_t, std::int64_t>, PriceSeries> made;
    auto& p = made[{shape, bars}];
    if (p.high.empty()) {
        p = shape == 0 ? RandomWalk(static_cast<std::int32_t>(bars), 20180506)
                       : RealPricesRepeated(static_cast<std::int32_t>(bars), 20180506);
    }
    return p;
}

PointOptions Both() {
    PointOptions options;
    options.levels = PointLevels::kBoth;
    return options;
}

// Seconds of one batch Analyze of the series: the best of a few runs.
double BatchSeconds(const PriceSeries& p) {
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        Analysis a = Analyze(p.high, p.low, p.close);
        benchmark::DoNotOptimize(a.bars);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Runs `body` once per iteration, timing it, and reports the ratio to one batch Analyze.
template <class Body>
void AgainstBatch(benchmark::State& state, const PriceSeries& p, Body body) {
    const double batch = BatchSeconds(p);
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["batch_ms"] = batch * 1e3;
    state.counters["x_batch"] = total / static_cast<double>(state.iterations()) / batch;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.high.size()));
}

void BatchAnalyze(benchmark::State& state) {
    const PriceSeries p = Series(state.range(0), state.range(1));
    for (auto _ : state) {
        Analysis a = Analyze(p.high, p.low, p.close);
        benchmark::DoNotOptimize(a.bars);
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void StreamAlone(benchmark::State& state) {
    const PriceSeries p = Series(state.range(0), state.range(1));
    AgainstBatch(state, p, [&] {
        Stream stream;
        for (std::size_t k = 0; k < p.high.size(); ++k) stream.Append(p.high[k], p.low[k], p.close[k]);
        benchmark::DoNotOptimize(stream.Bars());
    });
}

void EventLogWithPoints(benchmark::State& state) {
    const PriceSeries p = Series(state.range(0), state.range(1));
    std::size_t events = 0;
    AgainstBatch(state, p, [&] {
        const std::vector<Event> log = EventLog(p.high, p.low, p.close, {}, Options{}, Both());
        events = log.size();
        benchmark::DoNotOptimize(log.data());
    });
    state.counters["events"] = static_cast<double>(events);
}

// Shape (0: random walk, 1: the real prices repeated) and bars. The stream in
// this tree still passes over the segments (not the bars) on every bar, so the
// cost grows with the square of the bars: 20,000 is the most that runs in seconds.
void Sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t shape : {0, 1}) {
        for (std::int64_t bars : {500, 2'000, 5'000, 20'000}) b->Args({shape, bars});
    }
}

BENCHMARK(BatchAnalyze)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamAlone)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(EventLogWithPoints)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qorb::bench

BENCHMARK_MAIN();
