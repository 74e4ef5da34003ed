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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/formula.h"
#include "bench/heap_meter.h"
#include "bench/price_shapes.h"
#include "plugin/function_registry.h"
#include "qorb/analysis.h"

namespace qorb::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kSizes[] = {10'000, 100'000, 1'000'000};
constexpr std::uint64_t kSeed = 20180506;
constexpr int kFormulaRepetitions = 5;

// Bars every case cycles through, whatever its size: a case on n bars runs
// on rotateBars / n different charts of its shape, one after the other.
// Repeating one small chart would let the caches hold all of it and the
// branch predictor learn its every turn, and the cost per bar at 10,000 bars
// would then say little about the cost at a million. Set by --qorb_rotate_bars.
std::int64_t rotateBars = 1'000'000;

std::size_t ChartCount(std::int32_t bars) {
    return static_cast<std::size_t>(std::max<std::int64_t>(1, rotateBars / bars));
}

// The charts of one shape and size, made once and shared by all cases.
const std::vector<PriceSeries>& Charts(std::size_t shape, std::int32_t bars) {
    static std::map<std::pair<std::size_t, std::int32_t>, std::vector<PriceSeries>> made;
    auto& charts = made[{shape, bars}];
    while (charts.size() < ChartCount(bars)) {
        charts.push_back(Shapes()[shape].make(bars, kSeed + shape + 1000 * charts.size()));
    }
    return charts;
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

// One output series per chart, as the host has one per chart and call.
std::vector<std::vector<float>> Outputs(std::size_t charts, std::int32_t bars) {
    return std::vector<std::vector<float>>(charts, std::vector<float>(static_cast<std::size_t>(bars)));
}

void RunBaseline(const PriceSeries& prices, std::vector<float>& out) {
    // The host's signature takes the inputs as float*; the pass only reads them.
    baselineEntry(prices.size(), out.data(), const_cast<float*>(prices.high.data()),
                  const_cast<float*>(prices.low.data()), const_cast<float*>(prices.close.data()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
}

// Median nanoseconds per bar of the baseline at this size, measured once per
// run whatever the filter selects, so every case has its ratio.
double BaselineNsPerBar(std::int32_t bars) {
    static std::map<std::int32_t, double> measured;
    auto found = measured.find(bars);
    if (found != measured.end()) return found->second;
    const std::vector<PriceSeries>& charts = Charts(0, bars);
    auto outs = Outputs(charts.size(), bars);
    for (std::size_t k = 0; k < charts.size(); ++k) RunBaseline(charts[k], outs[k]);  // first touch
    std::vector<double> times;
    const auto begin = Clock::now();
    for (std::size_t i = 0; times.size() < 11 || (times.size() < 1001 && Seconds(begin, Clock::now()) < 0.2); ++i) {
        const std::size_t k = i % charts.size();
        const auto start = Clock::now();
        RunBaseline(charts[k], outs[k]);
        times.push_back(Seconds(start, Clock::now()));
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double nsPerBar = times[times.size() / 2] * 1e9 / bars;
    measured[bars] = nsPerBar;
    return nsPerBar;
}

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double MedianOf(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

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
    void Time(Work&& work) {
        const double cpuStart = ThreadSeconds();
        const auto start = Clock::now();
        work();
        const auto stop = Clock::now();
        const double cpuStop = ThreadSeconds();
        benchmark::ClobberMemory();
        times_.push_back(Seconds(start, stop));
        cpuTimes_.push_back(cpuStop - cpuStart);
    }

    void Report(benchmark::State& state, std::int32_t bars) {
        if (times_.empty()) return;
        const double nsPerBar = MedianOf(times_) * 1e9 / bars;
        state.counters["ns_per_bar"] = nsPerBar;
        state.counters["cpu_ns_per_bar"] = MedianOf(cpuTimes_) * 1e9 / bars;
        state.counters["x_baseline"] = nsPerBar / BaselineNsPerBar(bars);
    }

private:
    std::vector<double> times_;
    std::vector<double> cpuTimes_;
};

// The lists of two contexts hold the same records.
template <class Record>
bool SameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Record)) == 0);
}

bool SameLegs(const std::vector<detail::LegRecord>& a, const std::vector<detail::LegRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const detail::LegRecord& x, const detail::LegRecord& y) {
        return x.seq == y.seq && x.topIndex == y.topIndex && x.bottomIndex == y.bottomIndex &&
               x.topPrice == y.topPrice && x.bottomPrice == y.bottomPrice && x.direction == y.direction &&
               std::memcmp(&x.mark, &y.mark, sizeof x.mark) == 0 && x.gap == y.gap;
    });
}

bool SameContext(const detail::AnalysisContext& a, const detail::AnalysisContext& b) {
    static_assert(sizeof(detail::BarRecord) == 64 && sizeof(detail::SegmentRecord) == 24 && sizeof(detail::ZoneRecord) == 44,
                  "records without padding compare bytewise");
    return SameRecords(a.bars, b.bars) && SameLegs(a.downLegs, b.downLegs) && SameLegs(a.upLegs, b.upLegs) &&
           SameRecords(a.segments, b.segments) && SameRecords(a.zones, b.zones);
}

// What one benchmark case measures. A case prepares its charts when it is
// made; Run(k) is the timed work on chart k, and BeforeRound() what must
// happen, untimed, before chart 0 comes round again.
class Case {
public:
    virtual ~Case() = default;
    [[nodiscard]] virtual std::size_t ChartCount() const = 0;
    virtual void BeforeRound() {}
    virtual void Run(std::size_t k) = 0;
    // Untimed by the case's own figures, after each timed Run(k).
    virtual void AfterRun(std::size_t) {}
    virtual void AddCounters(benchmark::State& state) const = 0;
};

using CaseMaker = std::function<std::unique_ptr<Case>()>;

// The baseline pass on chart after chart.
class BaselineCase final : public Case {
public:
    explicit BaselineCase(std::int32_t bars) : charts_(Charts(0, bars)), outs_(Outputs(charts_.size(), bars)) {
        for (std::size_t k = 0; k < charts_.size(); ++k) Run(k);  // first touch of every output
    }
    std::size_t ChartCount() const override { return charts_.size(); }
    void Run(std::size_t k) override { RunBaseline(charts_[k], outs_[k]); }
    void AddCounters(benchmark::State&) const override {}

private:
    const std::vector<PriceSeries>& charts_;
    std::vector<std::vector<float>> outs_;
};

// The floor of a reader of the bar list: one field of every loaded bar
// copied to the output, as a bare loop without the host's frame. A bar record
// is 64 bytes, a cache line, so this pass moves four times the bytes of the
// baseline's three dense series: what it costs over the baseline is what the
// record layout costs, not the code of any table function.
class RecordFloorCase final : public Case {
public:
    explicit RecordFloorCase(std::int32_t bars)
        : charts_(Charts(0, bars)), contexts_(charts_.size()), outs_(Outputs(charts_.size(), bars)) {
        for (std::size_t k = 0; k < charts_.size(); ++k) {
            const PriceSeries& prices = charts_[k];
            contexts_[k].LoadBars(prices.size(), prices.high.data(), prices.low.data(), prices.close.data());
            Run(k);  // first touch of every output
        }
    }
    std::size_t ChartCount() const override { return charts_.size(); }
    void Run(std::size_t k) override { CopyMergedHighs(contexts_[k].bars, outs_[k]); }
    void AddCounters(benchmark::State&) const override {}

private:
    [[gnu::noinline]] static void CopyMergedHighs(const std::vector<detail::BarRecord>& bars, std::vector<float>& out) {
        for (std::size_t k = 0; k < bars.size(); ++k) out[k] = bars[k].mergedHigh;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }

    const std::vector<PriceSeries>& charts_;
    std::vector<detail::AnalysisContext> contexts_;
    std::vector<std::vector<float>> outs_;
};

// One table function on its own, on every chart of the case in turn. Each
// chart's context is prepared by the function's setup calls. When the
// function changes the context, all contexts are put back together before
// the first chart comes round again, so every call sees the state its setup
// left, and no call finds its bars freshly copied into the cache.
class FunctionCase final : public Case {
public:
    FunctionCase(const detail::FunctionInfo& function, Call call, std::size_t shape, std::int32_t bars)
        : function_(function), call_(call), bars_(bars), charts_(Charts(shape, bars)),
          hosts_(charts_.begin(), charts_.end()), outs_(Outputs(charts_.size(), bars)),
          prepared_(charts_.size()) {
        for (std::size_t k = 0; k < charts_.size(); ++k) {
            for (const Call& setup : SetupFor(function.number)) hosts_[k].Run(prepared_[k], setup, outs_[k].data());
            hosts_[k].Prepare(call);
        }
        detail::AnalysisContext trial = prepared_[0];
        const HeapPeak heap;
        hosts_[0].Run(trial, function_, call_, outs_[0].data());
        heapBytes_ = heap.PeakBytes();
        changes_ = !SameContext(trial, prepared_[0]);
        if (changes_) working_ = prepared_;
    }

    std::size_t ChartCount() const override { return charts_.size(); }

    void BeforeRound() override {
        if (!changes_) return;
        for (std::size_t k = 0; k < charts_.size(); ++k) working_[k] = prepared_[k];  // keeps the capacity
    }

    void Run(std::size_t k) override {
        hosts_[k].Run(changes_ ? working_[k] : prepared_[k], function_, call_, outs_[k].data());
        benchmark::DoNotOptimize(outs_[k].data());
    }

    void AddCounters(benchmark::State& state) const override {
        state.counters["heap_B_per_bar"] = static_cast<double>(heapBytes_) / bars_;
    }

private:
    const detail::FunctionInfo& function_;
    const Call call_;
    const std::int32_t bars_;
    const std::vector<PriceSeries>& charts_;
    std::vector<HostSeries> hosts_;
    std::vector<std::vector<float>> outs_;
    std::vector<detail::AnalysisContext> prepared_;
    std::vector<detail::AnalysisContext> working_;
    std::size_t heapBytes_ = 0;
    bool changes_ = false;
};

// The standard formula on one context, the host's, every call with its own
// output series; each run takes the next chart. The peak heap is that of a
// first run on a fresh context: the analysis' own memory, not counting the
// host's input and output series.
//
// Through the host entries (throughHost), the same calls run on the plug-in's
// own context under its lock: the difference to the plain case is what the
// lock costs a host that never overlaps its calls.
class FormulaCase final : public Case {
public:
    FormulaCase(std::size_t shape, std::int32_t bars, bool throughHost = false)
        : throughHost_(throughHost), bars_(bars), charts_(Charts(shape, bars)), hosts_(charts_.begin(), charts_.end()),
          formula_(StandardFormula()), outs_(charts_.size(), Outputs(formula_.size(), bars)) {
        for (HostSeries& host : hosts_) {
            for (const Call& call : formula_) host.Prepare(call);
        }
        {
            detail::AnalysisContext fresh;
            const HeapPeak heap;
            RunOn(fresh, 0);
            peakBytes_ = heap.PeakBytes();
        }
        for (std::size_t k = 0; k < charts_.size(); ++k) Run(k);  // first touch of every output
    }

    std::size_t ChartCount() const override { return charts_.size(); }
    void Run(std::size_t k) override { RunOn(context_, k); }

    void AddCounters(benchmark::State& state) const override {
        state.counters["peak_B_per_bar"] = static_cast<double>(peakBytes_) / bars_;
        state.counters["calls"] = static_cast<double>(formula_.size());
    }

private:
    void RunOn(detail::AnalysisContext& context, std::size_t k) {
        if (throughHost_ && &context == &context_) {
            for (std::size_t i = 0; i < formula_.size(); ++i) {
                hosts_[k].RunHostEntry(*detail::FindFunction(formula_[i].number), formula_[i], outs_[k][i].data());
            }
            return;
        }
        for (std::size_t i = 0; i < formula_.size(); ++i) hosts_[k].Run(context, formula_[i], outs_[k][i].data());
    }

    const bool throughHost_;
    const std::int32_t bars_;
    const std::vector<PriceSeries>& charts_;
    std::vector<HostSeries> hosts_;
    const std::vector<Call> formula_;
    std::vector<std::vector<std::vector<float>>> outs_;
    detail::AnalysisContext context_;
    std::size_t peakBytes_ = 0;
};

// The analysis API on the same charts: the whole Analysis (columns, records,
// state) or the state at the last bar alone, what a screen needs. Like the
// formula on the host's context, an Analyzer keeps its memory between runs,
// and the whole analysis is written into the same Analysis each time.
//
// After every run the standard formula through the host's entries runs on
// the same chart, timed on its own: `x_formula` is the ratio of the two
// medians, taken in alternation so that a machine whose speed drifts during
// the run treats both alike.
class ApiCase final : public Case {
public:
    ApiCase(std::size_t shape, std::int32_t bars, bool stateOnly)
        : bars_(bars), charts_(Charts(shape, bars)), stateOnly_(stateOnly), formula_(shape, bars, true) {
        {
            const HeapPeak heap;
            RunOnce(0);
            peakBytes_ = heap.PeakBytes();
        }
        for (std::size_t k = 0; k < charts_.size(); ++k) RunOnce(k);  // first touch of the memory kept
    }

    std::size_t ChartCount() const override { return charts_.size(); }
    void Run(std::size_t k) override { RunOnce(k); }
    void AfterRun(std::size_t k) override {
        const double start = ThreadSeconds();
        formula_.Run(k);
        formulaTimes_.push_back(ThreadSeconds() - start);
    }

    void AddCounters(benchmark::State& state) const override {
        state.counters["peak_B_per_bar"] = static_cast<double>(peakBytes_) / bars_;
        if (formulaTimes_.empty()) return;
        const double formulaNsPerBar = MedianOf(formulaTimes_) * 1e9 / bars_;
        state.counters["formula_cpu_ns_per_bar"] = formulaNsPerBar;
        state.counters["x_formula"] = state.counters["cpu_ns_per_bar"] / formulaNsPerBar;
    }

private:
    void RunOnce(std::size_t k) {
        const PriceSeries& p = charts_[k];
        if (stateOnly_) {
            benchmark::DoNotOptimize(analyzer_.AnalyzeState(p.high, p.low, p.close));
        } else {
            analyzer_.Analyze(p.high, p.low, p.close, {}, analysis_);
            benchmark::DoNotOptimize(analysis_.state);
        }
    }

    const std::int32_t bars_;
    const std::vector<PriceSeries>& charts_;
    const bool stateOnly_;
    qorb::Analyzer analyzer_;
    qorb::Analysis analysis_;
    FormulaCase formula_;
    std::vector<double> formulaTimes_;
    std::size_t peakBytes_ = 0;
};

void RunCase(benchmark::State& state, const CaseMaker& make, std::int32_t bars) {
    const std::unique_ptr<Case> measured = make();
    IterationTimes times(state);
    std::size_t k = 0;
    for (auto _ : state) {
        const auto iterationStart = Clock::now();
        if (k == 0) measured->BeforeRound();
        times.Time([&] { measured->Run(k); });
        measured->AfterRun(k);
        k = (k + 1) % measured->ChartCount();
        // The framework sizes the run by what an iteration really costs, the
        // untimed preparation and the clock readings included: a function that
        // has next to nothing to do on a shape would otherwise be run millions
        // of times. The figures reported are the counters, from the timed work
        // alone; the framework's own time column is this wall time.
        state.SetIterationTime(Seconds(iterationStart, Clock::now()));
    }
    times.Report(state, bars);
    measured->AddCounters(state);
    state.counters["charts"] = static_cast<double>(measured->ChartCount());
}

// One run of a case, the unit that --qorb_once measures; kept out of line
// so that a profiler can collect exactly this call (callgrind's
// --toggle-collect=*MeasuredRun*).
[[gnu::noinline]] void MeasuredRun(Case& measured) { measured.Run(0); }

benchmark::TimeUnit UnitFor(std::int32_t bars) {
    return bars >= 1'000'000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
}

std::string TwoDigits(std::uint16_t number) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(number));
    return text;
}

// "fnNN_name[:variant]": the family of a table function's cases.
std::string FamilyName(const detail::FunctionInfo& function, const Variant& variant) {
    std::string name = "fn" + TwoDigits(function.number) + "_" + function.name;
    if (!variant.label.empty()) name += ":" + variant.label;
    return name;
}

// The families of the standard formula's calls, in call order, for the
// report's "where the time goes" (scripts/bench_report.py reads it from the
// run's context).
std::string StandardFormulaFamilies() {
    std::string families;
    for (const Call& call : StandardFormula()) {
        const detail::FunctionInfo& function = *detail::FindFunction(call.number);
        for (const Variant& variant : VariantsOf(call.number)) {
            if (variant.b != call.b || variant.c != call.c) continue;
            if (!families.empty()) families += ",";
            families += FamilyName(function, variant);
            break;
        }
    }
    return families;
}

// Every case by name: "baseline/any/N", "record_floor/any/N", "fnNN_name[:variant]/shape/N", "formula/shape/N",
// "formula_host_entry/shape/N", "api_analyze/shape/N", "api_state/shape/N".
std::vector<std::tuple<std::string, CaseMaker, std::int32_t>> AllCases() {
    std::vector<std::tuple<std::string, CaseMaker, std::int32_t>> cases;
    for (std::int32_t bars : kSizes) {
        cases.emplace_back("baseline/any/" + std::to_string(bars),
                           [bars] { return std::make_unique<BaselineCase>(bars); }, bars);
        cases.emplace_back("record_floor/any/" + std::to_string(bars),
                           [bars] { return std::make_unique<RecordFloorCase>(bars); }, bars);
    }
    for (const detail::FunctionInfo& function : detail::Functions()) {
        for (const Variant& variant : VariantsOf(function.number)) {
            const std::string name = FamilyName(function, variant);
            const Call call{function.number, variant.b, variant.c};
            for (std::size_t shape = 0; shape < Shapes().size(); ++shape) {
                for (std::int32_t bars : kSizes) {
                    cases.emplace_back(name + "/" + Shapes()[shape].name + "/" + std::to_string(bars),
                                       [&function, call, shape, bars] {
                                           return std::make_unique<FunctionCase>(function, call, shape, bars);
                                       },
                                       bars);
                }
            }
        }
    }
    for (std::size_t shape = 0; shape < Shapes().size(); ++shape) {
        for (std::int32_t bars : kSizes) {
            cases.emplace_back(std::string("formula/") + Shapes()[shape].name + "/" + std::to_string(bars),
                               [shape, bars] { return std::make_unique<FormulaCase>(shape, bars); }, bars);
            cases.emplace_back(std::string("formula_host_entry/") + Shapes()[shape].name + "/" + std::to_string(bars),
                               [shape, bars] { return std::make_unique<FormulaCase>(shape, bars, true); }, bars);
            cases.emplace_back(std::string("api_analyze/") + Shapes()[shape].name + "/" + std::to_string(bars),
                               [shape, bars] { return std::make_unique<ApiCase>(shape, bars, false); }, bars);
            cases.emplace_back(std::string("api_state/") + Shapes()[shape].name + "/" + std::to_string(bars),
                               [shape, bars] { return std::make_unique<ApiCase>(shape, bars, true); }, bars);
        }
    }
    return cases;
}

void RegisterAll() {
    for (auto& [name, make, bars] : AllCases()) {
        auto* registered = benchmark::RegisterBenchmark(name.c_str(), RunCase, make, bars)
                               ->UseManualTime()
                               ->Unit(UnitFor(bars));
        if (name.starts_with("formula/") || name.starts_with("formula_host_entry/") || name.starts_with("api_")) {
            registered->Repetitions(kFormulaRepetitions)->DisplayAggregatesOnly(true);
        }
    }
}

// --qorb_once=NAME: makes the named case on one chart, runs it once to warm
// up and once more through MeasuredRun, without any timing. For counting
// instructions per bar under callgrind, which no cache or neighbour disturbs.
int RunOnce(const std::string& wanted) {
    rotateBars = 0;
    for (auto& [name, make, bars] : AllCases()) {
        if (name != wanted) continue;
        const std::unique_ptr<Case> measured = make();
        measured->BeforeRound();
        measured->Run(0);
        measured->BeforeRound();
        MeasuredRun(*measured);
        std::printf("%s: ran once on %d bars\n", name.c_str(), bars);
        return 0;
    }
    std::fprintf(stderr, "no case named %s\n", wanted.c_str());
    return 1;
}

int ListCases() {
    for (const auto& entry : AllCases()) std::printf("%s\n", std::get<0>(entry).c_str());
    return 0;
}

}  // namespace
}  // namespace qorb::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Our own flags: --qorb_rotate_bars=N, the bars each case cycles through;
    // --qorb_once=NAME, run one case once instead of benchmarking;
    // --qorb_list, print the name of every case.
    constexpr std::string_view kRotate = "--qorb_rotate_bars=";
    constexpr std::string_view kOnce = "--qorb_once=";
    std::string once;
    bool list = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(kRotate)) {
            qorb::bench::rotateBars = std::stoll(std::string(argument.substr(kRotate.size())));
        } else if (argument.starts_with(kOnce)) {
            once = argument.substr(kOnce.size());
        } else if (argument == "--qorb_list") {
            list = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!once.empty()) return qorb::bench::RunOnce(once);
    if (list) return qorb::bench::ListCases();
    qorb::bench::RegisterAll();
    benchmark::AddCustomContext("standard_formula", qorb::bench::StandardFormulaFamilies());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
