// Major segments: the segments taken as the legs of a larger structure, whose
// ends the segment end searches find one level up; and the segment list built
// back from the major ends they leave on the bars.
#include <cstdint>
#include <vector>

#include "context/analysis_context.h"
#include "context/limits.h"
#include "segments/turning_point_scan.h"

namespace qorb::detail {
namespace {

LegRecord SegmentLeg(std::int32_t seq, std::int32_t topIndex, std::int32_t bottomIndex, float topPrice,
                     float bottomPrice, std::int32_t direction) {
    return LegRecord{.seq = seq,
                     .topIndex = topIndex,
                     .bottomIndex = bottomIndex,
                     .topPrice = topPrice,
                     .bottomPrice = bottomPrice,
                     .direction = direction,
                     .mark = 0.0F,
                     .gap = false};
}

}  // namespace

// The segment list from the major ends, by the same scan that builds it from
// the segment ends; only exactly 1.0 and -1.0 are ends.
void AnalysisContext::BuildMajorSegmentList() {
    RebuildSegmentsFromMarks(
        bars, endBars, [](const BarRecord& b) { return TurnOfFloatMark(b.majorSegmentMark); }, segments);
}

void AnalysisContext::BuildLegListsFromSegments() {
    downLegs.clear();
    upLegs.clear();
    // The last two segments never become legs.
    const std::size_t m = segments.size();
    if (m < 3) return;
    // Each visited segment after the first that turns against the one taken
    // last becomes a leg spanning the same bars and prices.
    std::int32_t count = 0;
    Position previous = kNone;
    for (Position i = 0; i + 2 < m; ++i) {
        const SegmentRecord& p = segments[i];
        if (p.direction != +1 && p.direction != -1) continue;
        if (count == 0) {
            previous = i;
            count = 1;
            continue;
        }
        const SegmentRecord& before = segments[previous];
        if (before.direction != -p.direction) continue;
        ++count;
        if (p.direction == +1) {
            upLegs.push_back(SegmentLeg(count, p.topIndex, before.bottomIndex, p.topPrice, before.bottomPrice, +1));
        } else {
            downLegs.push_back(SegmentLeg(count, before.topIndex, p.bottomIndex, p.topPrice, p.bottomPrice, -1));
        }
        previous = i;
    }
}

void AnalysisContext::MarkMajorSegments() {
    // Fewer bars leave the major structure untouched.
    if (bars.size() < static_cast<std::size_t>(kMajorSegmentMinimumBars)) return;
    const auto n = static_cast<std::int32_t>(bars.size());

    BuildLegListsFromSegments();

    std::int32_t from = 0;
    std::int32_t accepted = 0;
    LegRecord* current = nullptr;  // the leg of the end accepted last
    auto currentIs = [&current](float mark) { return current != nullptr && current->mark == mark; };

    for (;;) {
        const Position q = FindSegmentBottom(from, false);
        const Position r = FindSegmentTop(from, false);
        LegRecord* bottom = q != kNone ? &upLegs[q] : nullptr;
        LegRecord* top = r != kNone ? &downLegs[r] : nullptr;
        // The start bars of the two candidates; the searches never move them.
        const std::int32_t up = bottom != nullptr ? bottom->bottomIndex : n;
        const std::int32_t down = top != nullptr ? top->topIndex : n;
        if (up == down) break;
        // The candidate that starts first is missing only when the other one
        // starts beyond the bar list (segments of a longer, earlier series):
        // nothing can be accepted there, and every key after it is out of reach.
        if ((up < down ? bottom : top) == nullptr) break;

        const std::int32_t before = from;
        auto accept = [&](LegRecord* leg, float mark, std::int32_t key) {
            if (leg != nullptr) leg->mark = mark;
            current = leg;
            ++accepted;
            from = key;
        };
        if (up < down) {
            if (accepted == 0 || currentIs(mark::kTop)) {
                accept(bottom, mark::kBottom, up);
            } else if (currentIs(mark::kBottom) && bottom->bottomPrice < current->bottomPrice) {
                current->mark = mark::kWithdrawnBottom;
                accept(bottom, mark::kBottom, up);
            } else if (currentIs(mark::kBottom)) {
                // A bottom no lower than the accepted one: the top between them ends the fall.
                bottom->mark = mark::kWithdrawnBottom;
                accept(top, mark::kTop, down);
            }
        } else {
            if (accepted == 0 || currentIs(mark::kBottom)) {
                accept(top, mark::kTop, down);
            } else if (currentIs(mark::kTop) && top->topPrice > current->topPrice) {
                current->mark = mark::kWithdrawnTop;
                accept(top, mark::kTop, down);
            } else if (currentIs(mark::kTop)) {
                top->mark = mark::kWithdrawnTop;
                accept(bottom, mark::kBottom, up);
            }
        }
        // On lists built from segments every iteration moves `from` forward.
        // Hand-made segment lists can break that (repeated or unordered bar
        // indexes); the scan then stops instead of repeating itself forever.
        if (from <= before) break;
    }

    for (const LegRecord& leg : upLegs) {
        if (leg.bottomIndex >= 1 && leg.bottomIndex <= n) bars[leg.bottomIndex - 1].majorSegmentMark = leg.mark;
    }
    for (const LegRecord& leg : downLegs) {
        if (leg.topIndex >= 1 && leg.topIndex <= n) bars[leg.topIndex - 1].majorSegmentMark = leg.mark;
    }
}

}  // namespace qorb::detail
