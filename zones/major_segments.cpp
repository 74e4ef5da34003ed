// Major segments: the segments taken as the legs of a larger structure, whose
// ends the segment end searches find one level up; and the segment list built
// back from the major ends they leave on the bars.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "context/analysis_context.h"
#include "context/limits.h"
#include "segments/resume.h"
#include "segments/segment_end_search.h"
#include "segments/turning_point_scan.h"
#include "zones/resume.h"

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

namespace {

// The scan that makes legs of the segments, where it stands: how many
// segments it took and the one it took last.
struct SegmentLegScan {
    std::int32_t count = 0;
    Position previous = kNone;
};

// Visits the segments from `first` to before `end`: each visited segment
// after the first that turns against the one taken last becomes a leg
// spanning the same bars and prices, handed to emit(leg, segment).
template <class Emit>
void ScanSegmentLegs(std::span<const SegmentRecord> segments, Position first, Position end, SegmentLegScan& scan,
                     Emit emit) {
    for (Position i = first; i < end; ++i) {
        const SegmentRecord& p = segments[i];
        if (p.direction != +1 && p.direction != -1) continue;
        if (scan.count == 0) {
            scan.previous = i;
            scan.count = 1;
            continue;
        }
        const SegmentRecord& before = segments[scan.previous];
        if (before.direction != -p.direction) continue;
        ++scan.count;
        if (p.direction == +1) {
            emit(SegmentLeg(scan.count, p.topIndex, before.bottomIndex, p.topPrice, before.bottomPrice, +1), i);
        } else {
            emit(SegmentLeg(scan.count, before.topIndex, p.bottomIndex, p.topPrice, p.bottomPrice, -1), i);
        }
        scan.previous = i;
    }
}

// The last two segments never become legs.
Position SegmentsForLegs(std::size_t segments) noexcept { return segments < 3 ? 0 : segments - 2; }

// The major segment marking over the legs made of the segments: at each step
// the two segment end searches from `start`, and the candidate that starts
// first is accepted, replaces the end accepted last, or gives way to the
// other one. `J` keeps the journal of a resumed run (segments/resume.h).
template <class J>
class MajorSegmentMarker {
public:
    MajorSegmentMarker(std::vector<LegRecord>& up, std::vector<LegRecord>& down, std::size_t barCount,
                       const SegmentMarkerState& from, J& journal)
        : up_(up), down_(down), n_(static_cast<std::int32_t>(barCount)), s_(from), journal_(journal) {}

    void Run() {
        for (;;) {
            journal_.BeforeStep(s_);
            const Position q = Find(false);
            const Position r = Find(true);
            // The start bars of the two candidates; the searches never move them.
            const std::int32_t up = q != kNone ? up_[q].bottomIndex : n_;
            const std::int32_t down = r != kNone ? down_[r].topIndex : n_;
            if (up == down) return;
            // The candidate that starts first is missing only when the other one
            // starts beyond the bar list (segments of a longer, earlier series):
            // nothing can be accepted there, and every key after it is out of reach.
            if ((up < down ? q : r) == kNone) return;

            const std::int32_t before = s_.start;
            if (up < down) {
                if (s_.accepted == 0 || CurrentIs(mark::kTop)) {
                    Accept(false, q, up);
                } else if (CurrentIs(mark::kBottom) && up_[q].bottomPrice < Current().bottomPrice) {
                    SetMark(s_.currentIsTop, s_.current, mark::kWithdrawnBottom);
                    Accept(false, q, up);
                } else if (CurrentIs(mark::kBottom)) {
                    // A bottom no lower than the accepted one: the top between them ends the fall.
                    SetMark(false, q, mark::kWithdrawnBottom);
                    Accept(true, r, down);
                }
            } else {
                if (s_.accepted == 0 || CurrentIs(mark::kBottom)) {
                    Accept(true, r, down);
                } else if (CurrentIs(mark::kTop) && down_[r].topPrice > Current().topPrice) {
                    SetMark(s_.currentIsTop, s_.current, mark::kWithdrawnTop);
                    Accept(true, r, down);
                } else if (CurrentIs(mark::kTop)) {
                    SetMark(true, r, mark::kWithdrawnTop);
                    Accept(false, q, up);
                }
            }
            // On lists built from segments every step moves `start` forward.
            // Hand-made segment lists can break that (repeated or unordered bar
            // indexes); the marking then stops instead of repeating itself forever.
            if (s_.start <= before) return;
        }
    }

private:
    std::vector<LegRecord>& List(bool top) noexcept { return top ? down_ : up_; }
    LegRecord& Current() noexcept { return List(s_.currentIsTop)[s_.current]; }
    bool CurrentIs(float mark) noexcept { return s_.current != kNone && Current().mark == mark; }

    Position Find(bool top) {
        const auto n = static_cast<std::size_t>(n_);
        const Position p =
            top ? FindSegmentTopIn(down_, n, s_.start, false, WalkStart::kFirstRelevantLeg, journal_.Trace())
                : FindSegmentBottomIn(up_, n, s_.start, false, WalkStart::kFirstRelevantLeg, journal_.Trace());
        journal_.Searched(top, p);
        return p;
    }

    void SetMark(bool top, Position p, float mark) {
        journal_.BeforeWrite(top, p, List(top)[p]);
        List(top)[p].mark = mark;
    }

    // A missing candidate (kNone) is not marked, and becomes the end accepted last.
    void Accept(bool top, Position p, std::int32_t key) {
        if (p != kNone) SetMark(top, p, top ? mark::kTop : mark::kBottom);
        s_.current = p;
        s_.currentIsTop = top;
        ++s_.accepted;
        s_.start = key;
    }

    std::vector<LegRecord>& up_;
    std::vector<LegRecord>& down_;
    std::int32_t n_;
    SegmentMarkerState s_;
    J& journal_;
};

// Each leg's mark on the bar it gives the mark to: the bottom of a rising
// leg, the top of a falling one (the searches never move these ends).
template <class OnBar>
void TransferMajorMarks(std::span<const LegRecord> up, std::span<const LegRecord> down, std::vector<BarRecord>& bars,
                        OnBar onBar) {
    const auto n = static_cast<std::int32_t>(bars.size());
    for (const LegRecord& leg : up) {
        if (leg.bottomIndex >= 1 && leg.bottomIndex <= n) {
            bars[leg.bottomIndex - 1].majorSegmentMark = leg.mark;
            onBar(static_cast<std::size_t>(leg.bottomIndex) - 1);
        }
    }
    for (const LegRecord& leg : down) {
        if (leg.topIndex >= 1 && leg.topIndex <= n) {
            bars[leg.topIndex - 1].majorSegmentMark = leg.mark;
            onBar(static_cast<std::size_t>(leg.topIndex) - 1);
        }
    }
}

}  // namespace

void AnalysisContext::BuildLegListsFromSegments() {
    downLegs.clear();
    upLegs.clear();
    SegmentLegScan scan;
    ScanSegmentLegs(segments, 0, SegmentsForLegs(segments.size()), scan, [this](const LegRecord& leg, Position) {
        (leg.direction > 0 ? upLegs : downLegs).push_back(leg);
    });
}

void AnalysisContext::MarkMajorSegments() {
    // Fewer bars leave the major structure untouched.
    if (bars.size() < static_cast<std::size_t>(kMajorSegmentMinimumBars)) return;
    BuildLegListsFromSegments();
    NoJournal none;
    MajorSegmentMarker(upLegs, downLegs, bars.size(), SegmentMarkerState{}, none).Run();
    TransferMajorMarks(upLegs, downLegs, bars, [](std::size_t) {});
}


void ResumableMajorSegments::UpdateLegs(std::span<const SegmentRecord> segments, std::size_t keptSegments) {
    // A leg made of segment i reads the segments up to i alone, and is made
    // while i is not one of the last two.
    const Position limit = std::min(keptSegments, SegmentsForLegs(segments.size()));
    auto keep = [limit](std::vector<LegRecord>& legs, std::vector<Position>& from) {
        while (!from.empty() && from.back() >= limit) {
            from.pop_back();
            legs.pop_back();
        }
    };
    keep(up_, upFrom_);
    keep(down_, downFrom_);
    keptUp_ = up_.size();
    keptDown_ = down_.size();
    // The scan as it stood once it had made the last leg kept.
    SegmentLegScan scan;
    Position first = 0;
    const bool upLast = !up_.empty() && (down_.empty() || upFrom_.back() > downFrom_.back());
    if (upLast || !down_.empty()) {
        const Position source = upLast ? upFrom_.back() : downFrom_.back();
        scan = {upLast ? up_.back().seq : down_.back().seq, source};
        first = source + 1;
    }
    ScanSegmentLegs(segments, first, SegmentsForLegs(segments.size()), scan, [this](const LegRecord& leg, Position i) {
        (leg.direction > 0 ? up_ : down_).push_back(leg);
        (leg.direction > 0 ? upFrom_ : downFrom_).push_back(i);
    });
}

void ResumableMajorSegments::MarkBars(std::vector<BarRecord>& bars, std::size_t changedFrom) {
    const std::size_t from = std::min(marking_.MarksFrom(), changedFrom);
    marksFrom_ = from;
    const auto cut = std::ranges::lower_bound(markedBars_, from);
    for (auto k = cut; k != markedBars_.end(); ++k) {
        if (*k < bars.size()) bars[*k].majorSegmentMark = 0.0F;
    }
    markedBars_.erase(cut, markedBars_.end());
    // The legs whose mark bar lies at or after `from`: the lists are in the order of those bars.
    auto after = [from](const std::vector<LegRecord>& legs, bool top) {
        const auto first = std::ranges::partition_point(
            legs, [from, top](const LegRecord& leg) { return MarkingJournal::MarkBarOf(leg, top) < from; });
        return std::span(first, legs.end());
    };
    const std::size_t firstNew = markedBars_.size();
    TransferMajorMarks(after(marking_.Up(), false), after(marking_.Down(), true), bars,
                       [this](std::size_t k) { markedBars_.push_back(k); });
    std::sort(markedBars_.begin() + static_cast<std::ptrdiff_t>(firstNew), markedBars_.end());
    // The last confirmed end: among the bars written again, or else the last
    // one before them, which is the last one of the call before (or none)
    // when that one lies before them.
    const bool keptEnd = !lastEnd_ || *lastEnd_ < from;
    std::optional<std::size_t> last;
    for (auto k = markedBars_.rbegin(); k != markedBars_.rend() && !(keptEnd && *k < from); ++k) {
        if (TurnOfFloatMark(bars[*k].majorSegmentMark) != Turn::kNone) {
            last = *k;
            break;
        }
    }
    lastEnd_ = last ? last : (keptEnd ? lastEnd_ : std::nullopt);
}

void ResumableMajorSegments::Update(std::vector<BarRecord>& bars, std::span<const SegmentRecord> segments,
                                    std::size_t keptSegments, std::span<const std::size_t> segmentEnds,
                                    std::size_t changedFrom) {
    UpdateLegs(segments, keptSegments);
    if (const auto from = marking_.Rewind(up_, down_, keptUp_, keptDown_, [](const MarkingJournal::Undo&) {})) {
        Journal journal(marking_, *from);
        MajorSegmentMarker(marking_.Up(), marking_.Down(), bars.size(), from->state, journal).Run();
        marking_.Finish(*from, journal.Steps());
    }
    MarkBars(bars, changedFrom);
    // The major segment list, by the scan of the bars with a segment mark
    // (the major ends fall on segment ends alone), from the first bar whose
    // major mark or segment mark may differ, or the bar that was last (the
    // scan leaves the last bar out).
    const std::size_t listFrom = std::min({marking_.MarksFrom(), changedFrom, bars_ == 0 ? 0 : bars_ - 1});
    bars_ = bars.size();
    keptSegments_ = listScan_.Update(
        bars, segmentEnds, listFrom, [](const BarRecord& b) { return TurnOfFloatMark(b.majorSegmentMark); }, list_);
}

}  // namespace qorb::detail
