/*
 * Builds the call lists a benchmark host runs and supplies those calls with their input series.
 * SetupFor and StandardFormula derive their orders from the registry's stage relations: a stage's
 * chain is walked back through BuildsOn, and zone fills are placed right after the zone-finding
 * stage they read. HostSeries keeps one constant series per parameter value, made on first request
 * and reused afterwards. Loaders receive the high, low and close prices; every other function
 * receives a zero series and the series of the call's b and c.
 */
#include "bench/formula.h"

#include <algorithm>
#include <stdexcept>

namespace qorb::bench {
namespace {

// The calls that run `stage` and every stage it builds on, in order.
void AddChain(std::vector<Call>& calls, detail::Stage stage) {
    // Recursion stops at the load or fractal stage, and earlier stages are pushed first, so the
    // calls come out in the order each builds on the last.
    if (stage != detail::Stage::kMarkFractals && stage != detail::Stage::kLoadBars) AddChain(calls, detail::BuildsOn(stage));
    // The load of a chart is the call that loads the bars and marks the fractals.
    const detail::FunctionInfo* row = detail::FunctionRunning(stage == detail::Stage::kLoadBars ? detail::Stage::kMarkFractals : stage);
    // A stage with no registry row adds no call.
    if (row != nullptr) calls.push_back({row->number});
}

}  // namespace

std::vector<Variant> VariantsOf(std::uint16_t number) {
    const detail::FunctionInfo* function = detail::FindFunction(number);
    if (function != nullptr && function->series == detail::Series::kParameters) {
        if (function->third == detail::Parameter::kStrokeRule) {
            std::vector<Variant> rules;
            // Nine variants, rule0 to rule8, each passing its rule number as c.
            for (int rule = 0; rule <= 8; ++rule) {
                rules.push_back({"rule" + std::to_string(rule), 0.0F, static_cast<float>(rule)});
            }
            return rules;
        }
        // c is 0 for per_segment and 1 for whole_range.
        if (function->third == detail::Parameter::kZoneMode) return {{"per_segment", 0.0F, 0.0F}, {"whole_range", 0.0F, 1.0F}};
    }
    return {{"", 0.0F, 0.0F}};
}

std::vector<Call> SetupFor(std::uint16_t number) {
    const detail::FunctionInfo* function = detail::FindFunction(number);
    std::vector<Call> calls;
    if (function == nullptr) return calls;
    if (!function->stages.Empty()) {
        // A loader runs after an earlier load, as on a chart refresh.
        const detail::Stage first = function->stages.First();
        // For a non-loader the chain ends at the stage its first stage builds on, so the function
        // itself is not in the list.
        AddChain(calls, first == detail::Stage::kLoadBars ? detail::Stage::kLoadBars : detail::BuildsOn(first));
    } else if (const auto reads = ReadsAfter(function->output)) {
        AddChain(calls, *reads);
    }
    return calls;
}

std::vector<Call> StandardFormula() {
    // Each stage of a chart in order, each zone-building stage followed by the
    // fills that read its zones, then the readers of the stroke and segment marks.
    std::vector<Call> formula;
    auto fillsAfter = [&formula](detail::Stage stage) {
        for (const detail::FunctionInfo& f : detail::Functions()) {
            // Only the zone fills reading after this stage are added, in registry order.
            if (f.stages.Empty() && ZoneFillOf(f.output) != nullptr && ReadsAfter(f.output) == stage) {
                formula.push_back({f.number});
            }
        }
    };
    for (const detail::Stage stage : {detail::Stage::kMarkFractals, detail::Stage::kMarkStrokes, detail::Stage::kMarkSegments, detail::Stage::kFindZones,
                              detail::Stage::kMarkSegmentCandidates, detail::Stage::kMarkMajorSegments, detail::Stage::kFindMajorZones}) {
        if (const detail::FunctionInfo* row = detail::FunctionRunning(stage)) formula.push_back({row->number});
        if (stage == detail::Stage::kFindZones || stage == detail::Stage::kFindMajorZones) fillsAfter(stage);
    }
    for (const detail::FunctionInfo& f : detail::Functions()) {
        const auto reads = ReadsAfter(f.output);
        // The last group is the non-stage functions that are not zone fills and that read after
        // strokes or segments.
        if (f.stages.Empty() && ZoneFillOf(f.output) == nullptr &&
            (reads == detail::Stage::kMarkStrokes || reads == detail::Stage::kMarkSegments)) {
            formula.push_back({f.number});
        }
    }
    return formula;
}

HostSeries::HostSeries(const PriceSeries& prices) : prices_(prices) {}

const float* HostSeries::Parameter(float value) {
    // Values are matched by exact float equality.
    for (const auto& [v, series] : parameters_) {
        if (v == value) return series.data();
    }
    // The length is at least 1, so data() is never null for an empty price series. A moved vector
    // keeps its buffer, so pointers handed out earlier stay valid when the outer list grows.
    parameters_.emplace_back(value, std::vector<float>(static_cast<std::size_t>(std::max(length(), 1)), value));
    return parameters_.back().second.data();
}

void HostSeries::Prepare(const Call& call) {
    // The zero series is made as well because Run passes it as inA.
    Parameter(0.0F);
    Parameter(call.b);
    Parameter(call.c);
}

void HostSeries::Run(detail::AnalysisContext& context, const detail::FunctionInfo& function, const Call& call, float* out) {
    detail::HostCall host{length(), out, prices_.high.data(), prices_.low.data(), prices_.close.data()};
    if (!detail::TakesPrices(function)) {
        host.inA = Parameter(0.0F);
        host.inB = Parameter(call.b);
        host.inC = Parameter(call.c);
    }
    function.run(context, host);
}

void HostSeries::RunHostEntry(const detail::FunctionInfo& function, const Call& call, float* out) {
    const float* a = prices_.high.data();
    const float* b = prices_.low.data();
    const float* c = prices_.close.data();
    if (!detail::TakesPrices(function)) {
        a = Parameter(0.0F);
        b = Parameter(call.b);
        c = Parameter(call.c);
    }
    // The host's signature takes the inputs as float*; the entries only read them.
    function.hostEntry(length(), out, const_cast<float*>(a), const_cast<float*>(b), const_cast<float*>(c));
}

void HostSeries::Run(detail::AnalysisContext& context, const Call& call, float* out) {
    const detail::FunctionInfo* function = detail::FindFunction(call.number);
    if (function == nullptr) throw std::invalid_argument("no table function " + std::to_string(call.number));
    Run(context, *function, call, out);
}

}  // namespace qorb::bench
