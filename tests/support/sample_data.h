// Series for tests: the shipped real price file, seeded random walks, and a
// context-side way to call table functions as the host does.
#pragma once

#include <cstdint>
#include <vector>

#include "context/analysis_context.h"
#include "plugin/function_registry.h"

namespace qorb::testing {

struct PriceSeries {
    std::vector<float> high, low, close;
    [[nodiscard]] std::int32_t size() const { return static_cast<std::int32_t>(high.size()); }
};

// The daily bars shipped in data/ (506 bars).
const PriceSeries& SamplePrices();

// A reproducible random walk with a tick of 0.01, highs above lows.
PriceSeries RandomWalk(std::int32_t bars, std::uint32_t seed);

// A series whose every element holds value, as the host passes parameters.
std::vector<float> ParameterSeries(std::int32_t length, float value);

// Calls table function `number` on `context` with the three series, on an
// output filled with `sentinel`; returns the output.
std::vector<float> CallFunction(detail::AnalysisContext& context, std::uint16_t number, std::int32_t dataLen,
                                const std::vector<float>& a, const std::vector<float>& b,
                                const std::vector<float>& c, float sentinel = -777.0F);

}  // namespace qorb::testing
