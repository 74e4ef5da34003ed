// Zone finding: the zones of every segment, or of the three stretches around
// the overall extremes of the chart.
#include <array>
#include <cstdint>

#include "context/analysis_context.h"
#include "zones/resume.h"

namespace qorb::detail {
namespace {

constexpr std::int32_t kWholeRangeMode = 1;

// The chart cut at its highest and lowest merged bars into three stretches of
// known direction (WholeRangeCut finds the extremes). Their 0-based
// positions serve as window bounds against the 1-based bar indexes of the
// legs, as the analysis has always drawn these stretches.
void BuildWholeRangeZones(AnalysisContext& context) {
    WholeRangeCut cut;
    for (std::size_t i = 1; i + 1 < context.bars.size(); ++i) cut.Take(context.bars[i], i);
    BuildWholeRangeZonesAt(context, cut);
}

}  // namespace

std::array<WholeRangeStretch, 3> WholeRangeStretchesOf(const WholeRangeCut& cut, std::int32_t last) {
    const std::int32_t pHigh = cut.pHigh;
    const std::int32_t pLow = cut.pLow;
    if (pHigh < pLow) return {{{true, 0, pHigh}, {false, pHigh, pLow}, {true, pLow, last}}};
    return {{{false, 0, pLow}, {true, pLow, pHigh}, {false, pHigh, last}}};
}

void BuildWholeRangeZonesAt(AnalysisContext& context, const WholeRangeCut& cut) {
    const auto stretches = WholeRangeStretchesOf(cut, static_cast<std::int32_t>(context.bars.size()) - 1);
    for (std::int32_t group = 0; group < 3; ++group) {
        const WholeRangeStretch& s = stretches[static_cast<std::size_t>(group)];
        if (s.rising) {
            context.BuildUpZones(group, s.from, s.to);
        } else {
            context.BuildDownZones(group, s.from, s.to);
        }
    }
}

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
