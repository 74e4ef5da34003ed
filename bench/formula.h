// The host's side of a benchmark: which table functions it calls, in which
// order and with which parameters, and the series it hands over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/price_shapes.h"
#include "context/analysis_context.h"
#include "plugin/function_registry.h"

namespace qorb::bench {

// One call of a table function. Loaders get the prices; every other function
// gets its integer parameters as series: inB filled with `b`, inC with `c`.
struct Call {
    std::uint16_t number;
    float b = 0.0F;
    float c = 0.0F;
};

// A parameter setting worth measuring separately (rule sets of function 2,
// modes of function 4); most functions have one, with an empty label.
struct Variant {
    std::string label;
    float b = 0.0F;
    float c = 0.0F;
};

std::vector<Variant> VariantsOf(std::uint16_t number);

// The calls that must run before `number` so that it finds what it reads:
// readers of the bars after a load, segments after strokes, range fills after
// zone finding, and so on, derived from the stages each row runs and reads.
// Loaders run after an earlier load, as on a chart refresh.
std::vector<Call> SetupFor(std::uint16_t number);

// The formula a host chart runs on every refresh: load and fractals, strokes,
// segments, zones with their range fills, segment candidates, major segments,
// major zones with their range fills, then the distances and stroke lines.
// Functions missing from the registry are left out.
std::vector<Call> StandardFormula();

// The series of one host call, made once and reused by every call.
class HostSeries {
public:
    explicit HostSeries(const PriceSeries& prices);

    std::int32_t length() const { return prices_.size(); }
    // Makes the parameter series of `call` now, so that Run allocates nothing.
    void Prepare(const Call& call);
    // Runs one call on `context`, writing into `out` (at least length() floats).
    void Run(detail::AnalysisContext& context, const detail::FunctionInfo& function, const Call& call, float* out);
    void Run(detail::AnalysisContext& context, const Call& call, float* out);
    // Runs one call as the host does: through the C entry, on the plug-in's
    // process-wide context, under its lock.
    void RunHostEntry(const detail::FunctionInfo& function, const Call& call, float* out);

private:
    const float* Parameter(float value);

    const PriceSeries& prices_;
    std::vector<std::pair<float, std::vector<float>>> parameters_;  // one series per value
};

}  // namespace qorb::bench
