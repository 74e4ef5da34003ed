// Zone finding: the zones of every segment, or of the three stretches around
// the overall extremes of the chart.
#include <cstdint>

#include "context/analysis_context.h"

namespace qorb::detail {
namespace {

constexpr std::int32_t kWholeRangeMode = 1;

// The chart cut at its highest and lowest merged bars into three stretches of
// known direction. The extremes are found among the inner bars (never the
// first or the last), ties keeping the earliest bar. Their 0-based positions
// serve as window bounds against the 1-based bar indexes of the legs, as the
// analysis has always drawn these stretches.
void BuildWholeRangeZones(AnalysisContext& context) {
    const std::size_t n = context.bars.size();
    float highest = 0.0F;
    float lowest = 1000000000.0F;
    std::int32_t pHigh = 0;
    std::int32_t pLow = 0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const BarRecord& bar = context.bars[i];
        if (bar.mergedHigh > highest) {
            highest = bar.mergedHigh;
            pHigh = static_cast<std::int32_t>(i);
        }
        if (bar.mergedLow < lowest) {
            lowest = bar.mergedLow;
            pLow = static_cast<std::int32_t>(i);
        }
    }
    const std::int32_t last = static_cast<std::int32_t>(n) - 1;
    if (pHigh < pLow) {
        context.BuildUpZones(0, 0, pHigh);
        context.BuildDownZones(1, pHigh, pLow);
        context.BuildUpZones(2, pLow, last);
    } else {
        context.BuildDownZones(0, 0, pLow);
        context.BuildUpZones(1, pLow, pHigh);
        context.BuildDownZones(2, pHigh, last);
    }
}

}  // namespace

void AnalysisContext::FindZones(std::int32_t mode) {
    zones.clear();
    if (mode == kWholeRangeMode) {
        BuildWholeRangeZones(*this);
        return;
    }
    BuildSegmentList();
    BuildSegmentZones();
}

void AnalysisContext::FindMajorZones() {
    zones.clear();
    BuildMajorSegmentList();
    BuildSegmentZones();
}

}  // namespace qorb::detail
