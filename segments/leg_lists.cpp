// The leg lists from the stroke ends, and the segment list from the segment ends.
#include <algorithm>

#include "context/analysis_context.h"
#include "segments/resume.h"
#include "segments/turning_point_scan.h"

namespace qorb::detail {
namespace {

LegRecord LegOf(const TurnMove& move) noexcept {
    return LegRecord{move.seq,
                     move.upper.index,
                     move.lower.index,
                     move.upper.mergedHigh,
                     move.lower.mergedLow,
                     move.direction,
                     0.0F,
                     false};
}

// The bar (from 0) at which a leg ends: the top of a rise, the bottom of a fall.
std::size_t EndBarOf(const LegRecord& leg) noexcept {
    return static_cast<std::size_t>(leg.direction > 0 ? leg.topIndex : leg.bottomIndex) - 1;
}

}  // namespace

void AnalysisContext::BuildLegLists() {
    downLegs.clear();
    upLegs.clear();
    ScanTurningPoints(bars, endBars, [](const BarRecord& b) { return TurnOfFloatMark(b.strokeMark); },
                      [this](const TurnMove& move) { (move.direction > 0 ? upLegs : downLegs).push_back(LegOf(move)); });
}

void AnalysisContext::BuildSegmentList() {
    RebuildSegmentsFromMarks(
        bars, endBars, [](const BarRecord& b) { return TurnOfSegmentMark(b.segmentMark); }, segments);
}

void ResumableLegs::Update(std::span<const BarRecord> bars, std::span<const std::size_t> endBars,
                           std::size_t changedFrom) {
    // The scan leaves out the last bar, so the bar that was last joins it now.
    const std::size_t from = std::min(changedFrom, bars_ == 0 ? 0 : bars_ - 1);
    bars_ = bars.size();
    // From the back: only the legs taken out are visited.
    auto keep = [from](std::vector<LegRecord>& legs) {
        while (!legs.empty() && EndBarOf(legs.back()) >= from) legs.pop_back();
    };
    keep(up_);
    keep(down_);
    keptUp_ = up_.size();
    keptDown_ = down_.size();
    if (endBars.empty()) return;  // no stroke end, no leg: both lists are empty by now
    const auto turnOf = [](const BarRecord& b) { return TurnOfFloatMark(b.strokeMark); };
    const auto emit = [this](const TurnMove& move) { (move.direction > 0 ? up_ : down_).push_back(LegOf(move)); };
    const LegRecord* last = nullptr;
    if (!up_.empty()) last = &up_.back();
    if (!down_.empty() && (last == nullptr || down_.back().seq > last->seq)) last = &down_.back();
    if (last == nullptr) {
        ScanTurningPoints(bars, endBars, turnOf, emit);  // no leg is kept: from the first bar
        return;
    }
    // The scan as it stood after the end of the last leg kept: that end taken
    // last, with the leg's ordinal; the stroke ends after it are visited.
    const std::size_t lastEnd = EndBarOf(*last);
    const std::int32_t count = last->seq;
    const auto afterLast = static_cast<std::size_t>(std::ranges::upper_bound(endBars, lastEnd) - endBars.begin());
    ScanTurningPointsFrom(bars, endBars.subspan(afterLast), lastEnd, count, turnOf, emit);
}

}  // namespace qorb::detail
