// The history of a growing series against one batch analysis: the whole event
// log with the trading points (both levels, default options) of N bars,
// against one Analyze of the same N bars, on the random walk and the real
// prices repeated. `x_batch` is the ratio. The stream alone (appending every
// bar, no events, no points) shows how much of the log is the analysis of
// each prefix and how much the events and the points. On a machine shared with
// other work the wall times swing widely: count instructions under callgrind
// (docs/history.md has the figures and the command).
//
// The full-length figures (1,000,000 bars, each zone mode; minutes each, run
// them by name): WholeLog, the whole event log; QuietStart, the history
// brought to the last bar without events (how watch and replay --from start);
// and at 20,000 bars EveryPrefix, the analysis and points of every prefix
// from the first bar, which the history replaces.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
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

// Seconds of this thread's own work: on a machine shared with other work the
// wall clock counts the waits too.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Options InZoneMode(std::int64_t mode) {
    Options options;
    options.zoneMode = static_cast<ZoneMode>(mode);
    return options;
}

// Seconds of one batch Analyze of the series: the best of a few runs.
double BatchSeconds(const PriceSeries& p, const Options& options = {}) {
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const double start = ThreadSeconds();
        Analysis a = Analyze(p.high, p.low, p.close, options);
        benchmark::DoNotOptimize(a.bars);
        best = std::min(best, ThreadSeconds() - start);
    }
    return best;
}

// Runs `body` once per iteration, timing it (this thread's time), and reports the ratio to one batch Analyze.
template <class Body>
void AgainstBatch(benchmark::State& state, const PriceSeries& p, Body body, const Options& options = {}) {
    const double batch = BatchSeconds(p, options);
    double total = 0.0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        body();
        total += ThreadSeconds() - start;
    }
    state.counters["batch_ms"] = batch * 1e3;
    state.counters["cpu_s"] = total / static_cast<double>(state.iterations());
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

// The figures at full length: shape, bars, zone mode (0: per segment, 1:
// whole range). Each runs once; the long ones take minutes (the stream's
// work per bar grows with the segments: docs/history.md).
void WholeLog(benchmark::State& state) {
    const PriceSeries p = Series(state.range(0), state.range(1));
    const Options options = InZoneMode(state.range(2));
    std::size_t events = 0;
    AgainstBatch(
        state, p,
        [&] {
            const std::vector<Event> log = EventLog(p.high, p.low, p.close, {}, options, Both());
            events = log.size();
            benchmark::DoNotOptimize(log.data());
        },
        options);
    state.counters["events"] = static_cast<double>(events);
}

// The history brought to the last bar with no events written (how watch and
// replay --from start on a long file), against one batch Analyze.
void QuietStart(benchmark::State& state) {
    const PriceSeries p = Series(state.range(0), state.range(1));
    const Options options = InZoneMode(state.range(2));
    AgainstBatch(
        state, p,
        [&] {
            History history(options, Both());
            history.Append(p.high, p.low, p.close, {}, p.high.size());
            benchmark::DoNotOptimize(history.Points().data());
        },
        options);
}

// What the history replaces: the analysis and the points of every prefix,
// each from the first bar.
void EveryPrefix(benchmark::State& state) {
    const PriceSeries p = Series(state.range(0), state.range(1));
    const Options options = InZoneMode(state.range(2));
    AgainstBatch(
        state, p,
        [&] {
            Analysis a;
            Analyzer analyzer;
            for (std::size_t k = 1; k <= p.high.size(); ++k) {
                const std::span<const float> close = std::span(p.close).first(k);
                analyzer.Analyze(std::span(p.high).first(k), std::span(p.low).first(k), close, options, a);
                const std::vector<Point> points = FindPoints(a, close, Both());
                benchmark::DoNotOptimize(points.data());
            }
        },
        options);
}

void Figures(benchmark::internal::Benchmark* b) {
    for (std::int64_t bars : {100'000, 1'000'000}) {
        for (std::int64_t shape : {0, 1}) {
            for (std::int64_t mode : {0, 1}) b->Args({shape, bars, mode});
        }
    }
}
void FullLength(benchmark::internal::Benchmark* b) {
    for (std::int64_t shape : {0, 1}) b->Args({shape, 1'000'000});
}
void PrefixSizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t shape : {0, 1}) {
        for (std::int64_t mode : {0, 1}) b->Args({shape, 20'000, mode});
    }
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
BENCHMARK(QuietStart)->Apply(Figures)->Apply(PrefixSizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(WholeLog)->Apply(PrefixSizes)->Apply(Figures)->Unit(benchmark::kMillisecond)->Iterations(1);
// The stream alone at full length, beside WholeLog: the log less this is the history's own work.
BENCHMARK(StreamAlone)->Apply(FullLength)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(EveryPrefix)->Apply(PrefixSizes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qorb::bench

BENCHMARK_MAIN();
