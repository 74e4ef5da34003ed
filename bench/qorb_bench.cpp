// The benchmark suite: every table function of the registry on its own, after
// the calls it depends on, and the standard formula as a host chart runs it,
// on every price shape at 10,000, 100,000 and 1,000,000 bars. Each case
// reports nanoseconds per bar and its ratio to a baseline pass (one read of
// the three input series, one written output series) measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/formula.h"
#include "bench/heap_meter.h"
#include "bench/price_shapes.h"
#include "plugin/function_registry.h"

namespace qorb::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kSizes[] = {10'000, 100'000, 1'000'000};
constexpr std::uint64_t kSeed = 20180506;
constexpr int kFormulaRepetitions = 5;

// Series are made once per shape and size and shared by all cases.
const PriceSeries& Series(std::size_t shape, std::int32_t bars) {
    static std::map<std::pair<std::size_t, std::int32_t>, std::unique_ptr<PriceSeries>> made;
    auto& slot = made[{shape, bars}];
    if (!slot) slot = std::make_unique<PriceSeries>(Shapes()[shape].make(bars, kSeed + shape));
    return *slot;
}

// The floor every per-bar function pays: a host call that reads three series
// and writes one. Called through a pointer so that it stays a real call.
void QORB_CDECL BaselinePass(std::int32_t dataLen, float* out, float* inA, float* inB, float* inC) {
    for (std::int32_t k = 0; k < dataLen; ++k) out[k] = inA[k] - inB[k] + inC[k];
}
CalcFunc volatile baselineEntry = &BaselinePass;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The host's signature takes the inputs as float*; the pass only reads them.
float* InA(const PriceSeries& prices) { return const_cast<float*>(prices.high.data()); }
float* InB(const PriceSeries& prices) { return const_cast<float*>(prices.low.data()); }
float* InC(const PriceSeries& prices) { return const_cast<float*>(prices.close.data()); }

double BaselineOnce(const PriceSeries& prices, std::vector<float>& out) {
    const auto start = Clock::now();
    baselineEntry(prices.size(), out.data(), InA(prices), InB(prices), InC(prices));
    const auto stop = Clock::now();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    return Seconds(start, stop);
}

// Median nanoseconds per bar of the baseline at this size, measured once per
// run whatever the filter selects, so every case has its ratio.
double BaselineNsPerBar(std::int32_t bars) {
    static std::map<std::int32_t, double> measured;
    auto found = measured.find(bars);
    if (found != measured.end()) return found->second;
    const PriceSeries& prices = Series(0, bars);
    std::vector<float> out(static_cast<std::size_t>(bars));
    std::vector<double> times;
    const auto start = Clock::now();
    while (times.size() < 11 || (times.size() < 1001 && Seconds(start, Clock::now()) < 0.2)) {
        times.push_back(BaselineOnce(prices, out));
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double nsPerBar = times[times.size() / 2] * 1e9 / bars;
    measured[bars] = nsPerBar;
    return nsPerBar;
}

// Timings of one case, one per iteration. The per-bar figures come from the
// median iteration: on a machine shared with other work the mean is pulled
// up by whatever else ran; the median is what a quiet run gives.
// The thread's own processor time is reported beside: where it is much
// lower than the clock, other work held the processor during the run.
class IterationTimes {
public:
    explicit IterationTimes(const benchmark::State& state) {
        const auto n = static_cast<std::size_t>(std::min<benchmark::IterationCount>(state.max_iterations, 1 << 20));
        times_.reserve(n);
        cpuTimes_.reserve(n);
    }

    // Runs `work` once, timed by the clock and by the thread's processor time.
    template <class Work>
    void Time(benchmark::State& state, Work&& work) {
        const double cpuStart = ThreadSeconds();
        const auto start = Clock::now();
        work();
        const auto stop = Clock::now();
        const double cpuStop = ThreadSeconds();
        benchmark::ClobberMemory();
        state.SetIterationTime(Seconds(start, stop));
        times_.push_back(Seconds(start, stop));
        cpuTimes_.push_back(cpuStop - cpuStart);
    }

    void Report(benchmark::State& state, std::int32_t bars) {
        if (times_.empty()) return;
        const double nsPerBar = Median(times_) * 1e9 / bars;
        state.counters["ns_per_bar"] = nsPerBar;
        state.counters["cpu_ns_per_bar"] = Median(cpuTimes_) * 1e9 / bars;
        state.counters["x_baseline"] = nsPerBar / BaselineNsPerBar(bars);
    }

private:
    static double ThreadSeconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

    static double Median(std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    }

    std::vector<double> times_;
    std::vector<double> cpuTimes_;
};

void BaselineCase(benchmark::State& state, std::int32_t bars) {
    const PriceSeries& prices = Series(0, bars);
    std::vector<float> out(static_cast<std::size_t>(bars));
    IterationTimes times(state);
    for (auto _ : state) {
        times.Time(state, [&] { baselineEntry(bars, out.data(), InA(prices), InB(prices), InC(prices)); });
        benchmark::DoNotOptimize(out.data());
    }
    times.Report(state, bars);
}

// The lists of two contexts hold the same records.
template <class Record>
bool SameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Record)) == 0);
}

bool SameLegs(const std::vector<LegRecord>& a, const std::vector<LegRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LegRecord& x, const LegRecord& y) {
        return x.seq == y.seq && x.topIndex == y.topIndex && x.bottomIndex == y.bottomIndex &&
               x.topPrice == y.topPrice && x.bottomPrice == y.bottomPrice && x.direction == y.direction &&
               std::memcmp(&x.mark, &y.mark, sizeof x.mark) == 0 && x.gap == y.gap;
    });
}

bool SameContext(const AnalysisContext& a, const AnalysisContext& b) {
    static_assert(sizeof(BarRecord) == 64 && sizeof(SegmentRecord) == 24 && sizeof(ZoneRecord) == 44,
                  "records without padding compare bytewise");
    return SameRecords(a.bars, b.bars) && SameLegs(a.downLegs, b.downLegs) && SameLegs(a.upLegs, b.upLegs) &&
           SameRecords(a.segments, b.segments) && SameRecords(a.zones, b.zones);
}

// One table function on its own. The context is prepared by the function's
// setup calls; when the function changes the context, it is put back before
// every timed call (outside the timing), so every call sees the same state.
void FunctionCase(benchmark::State& state, const FunctionInfo* function, Call call, std::size_t shape,
                  std::int32_t bars) {
    const PriceSeries& prices = Series(shape, bars);
    HostSeries host(prices);
    std::vector<float> out(static_cast<std::size_t>(bars));

    AnalysisContext prepared;
    for (const Call& setup : SetupFor(function->number)) host.Run(prepared, setup, out.data());

    AnalysisContext context = prepared;
    host.Prepare(call);
    const HeapPeak heap;
    host.Run(context, *function, call, out.data());
    const double heapBytesPerBar = static_cast<double>(heap.PeakBytes()) / bars;
    const bool changes = !SameContext(context, prepared);

    IterationTimes times(state);
    for (auto _ : state) {
        if (changes) context = prepared;  // keeps the capacity, like a chart refresh
        times.Time(state, [&] { host.Run(context, *function, call, out.data()); });
        benchmark::DoNotOptimize(out.data());
    }
    times.Report(state, bars);
    state.counters["heap_B_per_bar"] = heapBytesPerBar;
}

// The standard formula, every call with its own output series as the host
// gives it. The peak heap is that of a first run on a fresh context: the
// analysis' own memory, not counting the host's input and output series.
void FormulaCase(benchmark::State& state, std::size_t shape, std::int32_t bars) {
    const PriceSeries& prices = Series(shape, bars);
    HostSeries host(prices);
    const std::vector<Call> formula = StandardFormula();
    std::vector<std::vector<float>> outs(formula.size(), std::vector<float>(static_cast<std::size_t>(bars)));

    auto runFormula = [&](AnalysisContext& context) {
        for (std::size_t i = 0; i < formula.size(); ++i) host.Run(context, formula[i], outs[i].data());
    };
    for (const Call& call : formula) host.Prepare(call);
    double peakBytesPerBar = 0;
    {
        AnalysisContext fresh;
        const HeapPeak heap;
        runFormula(fresh);
        peakBytesPerBar = static_cast<double>(heap.PeakBytes()) / bars;
    }

    AnalysisContext context;
    runFormula(context);  // the chart as the previous refresh left it
    IterationTimes times(state);
    for (auto _ : state) {
        times.Time(state, [&] { runFormula(context); });
    }
    times.Report(state, bars);
    state.counters["peak_B_per_bar"] = peakBytesPerBar;
    state.counters["calls"] = static_cast<double>(formula.size());
}

benchmark::TimeUnit UnitFor(std::int32_t bars) {
    return bars >= 1'000'000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
}

std::string TwoDigits(std::uint16_t number) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(number));
    return text;
}

void RegisterAll() {
    for (std::int32_t bars : kSizes) {
        benchmark::RegisterBenchmark(("baseline/any/" + std::to_string(bars)).c_str(), BaselineCase, bars)
            ->UseManualTime()
            ->Unit(UnitFor(bars));
    }
    for (const FunctionInfo& function : Functions()) {
        for (const Variant& variant : VariantsOf(function.number)) {
            std::string name = "fn" + TwoDigits(function.number) + "_" + function.name;
            if (!variant.label.empty()) name += ":" + variant.label;
            const Call call{function.number, variant.b, variant.c};
            for (std::size_t shape = 0; shape < Shapes().size(); ++shape) {
                for (std::int32_t bars : kSizes) {
                    const std::string full = name + "/" + Shapes()[shape].name + "/" + std::to_string(bars);
                    benchmark::RegisterBenchmark(full.c_str(), FunctionCase, &function, call, shape, bars)
                        ->UseManualTime()
                        ->Unit(UnitFor(bars));
                }
            }
        }
    }
    for (std::size_t shape = 0; shape < Shapes().size(); ++shape) {
        for (std::int32_t bars : kSizes) {
            const std::string full = std::string("formula/") + Shapes()[shape].name + "/" + std::to_string(bars);
            benchmark::RegisterBenchmark(full.c_str(), FormulaCase, shape, bars)
                ->UseManualTime()
                ->Unit(UnitFor(bars))
                ->Repetitions(kFormulaRepetitions)
                ->DisplayAggregatesOnly(true);
        }
    }
}

}  // namespace
}  // namespace qorb::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qorb::bench::RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
