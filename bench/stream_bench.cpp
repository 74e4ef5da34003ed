// The analysis of a growing series: the whole series appended bar by bar to
// a qorb::Stream, each append timed (median, 99th percentile and worst), the
// total against one batch Analyze of the full series, and the heap the
// stream holds per bar; beside it, the plain way of following a series
// (a batch Analyze of every prefix) on 20,000 bars, for the ratio. In memory:
// nothing is read or written. The shapes are the random walk (0) and the
// shipped daily prices repeated (1); default options, per-segment or
// whole-range zones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "bench/heap_meter.h"
#include "bench/price_shapes.h"
#include "qorb/stream.h"

namespace qorb::bench {
namespace {

constexpr std::uint64_t kSeed = 20180506;

PriceSeries Series(std::int64_t shape, std::int32_t bars) {
    return shape == 0 ? RandomWalk(bars, kSeed) : RealPricesRepeated(bars, kSeed);
}

Options OptionsFor(std::int64_t mode) {
    Options options;
    options.zoneMode = mode == 0 ? ZoneMode::kPerSegment : ZoneMode::kWholeRange;
    return options;
}

double Percentile(std::vector<double>& sorted, double share) {
    const auto at = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

// The thread's own CPU time: the machine is shared, and a wall clock would
// count the time another process held the core.
double ThreadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void ReportAppends(benchmark::State& state, std::vector<double>& micros) {
    // The first append after a chunk is given apart (it grew the stream's
    // per-bar lists, a copy of each, while they were filled exactly), and the
    // worst of the others beside it.
    if (!micros.empty()) state.counters["first_us"] = micros.front();
    if (micros.size() > 1) state.counters["worst_after_first_us"] = *std::max_element(micros.begin() + 1, micros.end());
    std::ranges::sort(micros);
    state.counters["median_us"] = Percentile(micros, 0.5);
    state.counters["p99_us"] = Percentile(micros, 0.99);
    state.counters["worst_us"] = micros.back();
}

// One batch Analyze of the whole series: the best of five runs, in memory
// kept from the run before (as the stream keeps its own), so that no run pays
// for the pages of a fresh allocation; and the first run, which does (as a
// caller that analyses a file once pays).
struct BatchTimes {
    double best = 0, first = 0;
};
BatchTimes BatchSeconds(const PriceSeries& p, const Options& options) {
    Analyzer analyzer;
    Analysis whole;
    BatchTimes times;
    for (int run = 0; run < 6; ++run) {
        const double start = ThreadMicros();
        analyzer.Analyze(p.high, p.low, p.close, options, whole);
        benchmark::DoNotOptimize(whole.bars);
        const double seconds = (ThreadMicros() - start) / 1e6;
        if (run == 0) times.first = seconds;
        if (run == 1 || (run > 1 && seconds < times.best)) times.best = seconds;
    }
    return times;
}

void ReportBatch(benchmark::State& state, const BatchTimes& batch) {
    state.counters["batch_s"] = batch.best;
    state.counters["batch_first_s"] = batch.first;
}

// Args: shape, zone mode, bars. One iteration appends every bar.
void AppendEveryBar(benchmark::State& state) {
    const auto bars = static_cast<std::int32_t>(state.range(2));
    const PriceSeries p = Series(state.range(0), bars);
    const Options options = OptionsFor(state.range(1));
    std::vector<double> micros(static_cast<std::size_t>(bars));
    double totalSeconds = 0;
    std::size_t heapPerBar = 0;
    for (auto _ : state) {
        const HeapPeak heap;
        Stream stream(options);
        const double start = ThreadMicros();
        double before = start;
        for (std::int32_t k = 0; k < bars; ++k) {
            stream.Append(p.high[k], p.low[k], p.close[k]);
            const double after = ThreadMicros();
            micros[static_cast<std::size_t>(k)] = after - before;
            before = after;
        }
        totalSeconds = (before - start) / 1e6;
        heapPerBar = heap.PeakBytes() / static_cast<std::size_t>(bars);
        benchmark::DoNotOptimize(stream.State());
    }
    const BatchTimes batch = BatchSeconds(p, options);
    ReportAppends(state, micros);
    state.counters["total_s"] = totalSeconds;
    ReportBatch(state, batch);
    state.counters["total_per_batch"] = totalSeconds / batch.best;
    state.counters["heap_bytes_per_bar"] = static_cast<double>(heapPerBar);
}

// Args: shape, zone mode, bars, appends. All bars but the last `appends`
// arrive as one chunk; each of the rest is appended alone and timed: the
// cost of one append at that length.
void AppendAfterChunk(benchmark::State& state) {
    const auto bars = static_cast<std::int32_t>(state.range(2));
    const auto appends = static_cast<std::int32_t>(state.range(3));
    const PriceSeries p = Series(state.range(0), bars);
    const Options options = OptionsFor(state.range(1));
    const auto chunk = static_cast<std::size_t>(bars - appends);
    std::vector<double> micros(static_cast<std::size_t>(appends));
    std::size_t heapPerBar = 0;
    for (auto _ : state) {
        const HeapPeak heap;
        Stream stream(options);
        stream.Append(std::span(p.high).first(chunk), std::span(p.low).first(chunk), std::span(p.close).first(chunk));
        for (std::int32_t k = 0; k < appends; ++k) {
            const auto at = chunk + static_cast<std::size_t>(k);
            const double before = ThreadMicros();
            stream.Append(p.high[at], p.low[at], p.close[at]);
            micros[static_cast<std::size_t>(k)] = ThreadMicros() - before;
        }
        heapPerBar = heap.PeakBytes() / static_cast<std::size_t>(bars);
        benchmark::DoNotOptimize(stream.State());
    }
    ReportAppends(state, micros);
    ReportBatch(state, BatchSeconds(p, options));
    state.counters["heap_bytes_per_bar"] = static_cast<double>(heapPerBar);
}

// Args: shape, zone mode, bars. A batch Analyze of every prefix, memory reused.
void AnalyzeEveryPrefix(benchmark::State& state) {
    const auto bars = static_cast<std::int32_t>(state.range(2));
    const PriceSeries p = Series(state.range(0), bars);
    const Options options = OptionsFor(state.range(1));
    Analyzer analyzer;
    Analysis analysis;
    for (auto _ : state) {
        for (std::int32_t k = 1; k <= bars; ++k) {
            const auto n = static_cast<std::size_t>(k);
            analyzer.Analyze(std::span(p.high).first(n), std::span(p.low).first(n), std::span(p.close).first(n),
                             options, analysis);
            benchmark::DoNotOptimize(analysis.state);
        }
    }
}

void Register() {
    for (std::int64_t shape : {0, 1}) {
        for (std::int64_t mode : {0, 1}) {
            // 20,000 bars beside the batch Analyze of every prefix; 100,000
            // and 1,000,000 for the stream's own cost per bar at length.
            for (std::int64_t bars : {20'000, 100'000, 1'000'000}) {
                benchmark::RegisterBenchmark("stream/append_every_bar", AppendEveryBar)
                    ->Args({shape, mode, bars})
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
            benchmark::RegisterBenchmark("stream/append_after_chunk", AppendAfterChunk)
                ->Args({shape, mode, 1'000'000, 2'000})
                ->ArgNames({"shape", "mode", "bars", "appends"})
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("stream/analyze_every_prefix", AnalyzeEveryPrefix)
            ->Args({shape, 0, 20'000})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace
}  // namespace qorb::bench

int main(int argc, char** argv) {
    qorb::bench::Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
