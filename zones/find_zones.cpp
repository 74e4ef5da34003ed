// Zone finding: the zones of every segment, or of the three stretches around
// the overall extremes of the chart.
#include <algorithm>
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

// The three stretches around a cut: their direction and bounds.
struct Stretch {
    bool rising;
    std::int32_t from, to;
};
std::array<Stretch, 3> StretchesOf(const WholeRangeCut& cut, std::int32_t last) {
    const std::int32_t pHigh = cut.pHigh;
    const std::int32_t pLow = cut.pLow;
    if (pHigh < pLow) return {{{true, 0, pHigh}, {false, pHigh, pLow}, {true, pLow, last}}};
    return {{{false, 0, pLow}, {true, pLow, pHigh}, {false, pHigh, last}}};
}

void BuildWholeRangeZonesAt(AnalysisContext& context, const WholeRangeCut& cut) {
    const auto stretches = StretchesOf(cut, static_cast<std::int32_t>(context.bars.size()) - 1);
    for (std::int32_t group = 0; group < 3; ++group) {
        const Stretch& s = stretches[static_cast<std::size_t>(group)];
        if (s.rising) {
            context.BuildUpZones(group, s.from, s.to);
        } else {
            context.BuildDownZones(group, s.from, s.to);
        }
    }
}

void ResumableWholeRangeZones::Update(AnalysisContext& context, const WholeRangeCut& cut, std::size_t changedUp,
                                      std::size_t changedDown) {
    const auto stretches = StretchesOf(cut, static_cast<std::int32_t>(context.bars.size()) - 1);
    // The first two stretches end at the cut: while it stays and no leg
    // their walks read changed, their zones stay. The last one runs to the
    // last bar and is built again every time.
    std::size_t keep = 0;
    if (valid_ && cut.pHigh == cut_.pHigh && cut.pLow == cut_.pLow) {
        while (keep < 2 && kept_[keep].readUp <= changedUp && kept_[keep].readDown <= changedDown) ++keep;
    }
    valid_ = true;
    cut_ = cut;
    zones_.resize(keep == 0 ? 0 : kept_[keep - 1].zonesEnd);
    keptZones_ = zones_.size();
    context.zones.swap(zones_);
    std::size_t readUp = keep == 0 ? 0 : kept_[keep - 1].readUp;
    std::size_t readDown = keep == 0 ? 0 : kept_[keep - 1].readDown;
    for (std::size_t group = keep; group < 3; ++group) {
        const Stretch& s = stretches[group];
        Position read = 0;
        BuildStretchZones(context, s.rising, static_cast<std::int32_t>(group), s.from, s.to, read);
        // Rising stretches are made of the falling legs.
        (s.rising ? readDown : readUp) = std::max(s.rising ? readDown : readUp, read);
        if (group < 2) kept_[group] = {context.zones.size(), readUp, readDown};
    }
    context.zones.swap(zones_);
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
