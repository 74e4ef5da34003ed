// Segment marking: walks the legs forward, takes the top that ends a rising
// segment and the bottom that ends a falling one from the two searches,
// decides which becomes the next segment end and may replace or withdraw the
// end accepted last. Segment candidate marking only collects what the two
// searches find from each visited start.
#include <cstdint>
#include <span>
#include <vector>

#include "context/analysis_context.h"
#include "context/limits.h"
#include "segments/position_set.h"

namespace qorb {
namespace {

// Keeps track of the legs of one list whose mark holds one value, through
// every write of a mark during a run, so that the nearest such leg before a
// position is found without walking back over the list.
class MarkedLegs {
public:
    // The legs have just been built: no mark holds an end value yet.
    MarkedLegs(std::vector<LegRecord>& legs, float value)
        : legs_(legs), value_(value), members_(legs.size()) {}

    // After a search has written its price into the record it returned.
    void Refresh(Position p) noexcept {
        if (p != kNone) members_.Assign(p, legs_[p].mark == value_);
    }

    void SetMark(Position p, float mark) noexcept {
        legs_[p].mark = mark;
        Refresh(p);
    }

    // The nearest leg before position p (kNone: the end of the list) whose mark holds the value.
    [[nodiscard]] Position NearestBefore(Position p) const noexcept {
        return members_.LastBefore(p == kNone ? legs_.size() : p);
    }

private:
    std::vector<LegRecord>& legs_;
    float value_;
    PositionSet members_;
};

std::int64_t SeqDistance(const LegRecord& later, const LegRecord& earlier) noexcept {
    return static_cast<std::int64_t>(later.seq) - earlier.seq;
}

// What the two searches of one iteration found. A key is the bar where the
// candidate's leg ends as the search merged it; the bar count when not found.
struct Candidates {
    Position q;  // bottom candidate, in upLegs
    Position r;  // top candidate, in downLegs
    std::int32_t bottomKey;
    std::int32_t qBottom;
    std::int32_t topKey;
    std::int32_t rTop;
};

class SegmentMarker {
public:
    explicit SegmentMarker(AnalysisContext& context)
        : c_(context),
          n_(static_cast<std::int32_t>(context.bars.size())),
          tops_(context.downLegs, mark::kTop),
          bottoms_(context.upLegs, mark::kBottom) {}

    void Run() {
        for (;;) {
            const Candidates k = Search();
            if (k.bottomKey == k.topKey) return;  // neither search found anything
            if (accepted_ == 0) {
                if (k.bottomKey < k.topKey) {
                    AcceptBottom(k);
                } else {
                    AcceptTop(k);
                }
                continue;
            }
            // Once an acceptance has fallen on a missing candidate, start is the
            // bar count and the next searches find nothing; current is never
            // read in that state.
            const float currentMark = current_ == kNone ? 0.0F : CurrentLeg().mark;
            if (currentMark == mark::kTop) {
                AfterTop(k);
            } else if (currentMark == mark::kBottom) {
                AfterBottom(k);
            } else {
                return;
            }
        }
    }

private:
    LegRecord& Up(Position p) noexcept { return c_.upLegs[p]; }
    LegRecord& Down(Position p) noexcept { return c_.downLegs[p]; }
    LegRecord& CurrentLeg() noexcept { return currentIsTop_ ? Down(current_) : Up(current_); }

    Candidates Search() {
        Candidates k{};
        k.q = c_.FindSegmentBottom(start_, false);
        bottoms_.Refresh(k.q);
        k.r = c_.FindSegmentTop(start_, false);
        tops_.Refresh(k.r);
        // The keys as the searches left them: the merged end of the candidate's leg.
        k.bottomKey = k.q != kNone ? Up(k.q).topIndex : n_;
        k.qBottom = k.q != kNone ? Up(k.q).bottomIndex : n_;
        k.topKey = k.r != kNone ? Down(k.r).bottomIndex : n_;
        k.rTop = k.r != kNone ? Down(k.r).topIndex : n_;
        return k;
    }

    // A missing candidate is not marked; its key, the bar count, ends the scan.
    void AcceptBottom(const Candidates& k) noexcept {
        if (k.q != kNone) bottoms_.SetMark(k.q, mark::kBottom);
        current_ = k.q;
        currentIsTop_ = false;
        ++accepted_;
        start_ = k.bottomKey;
    }

    void AcceptTop(const Candidates& k) noexcept {
        if (k.r != kNone) tops_.SetMark(k.r, mark::kTop);
        current_ = k.r;
        currentIsTop_ = true;
        ++accepted_;
        start_ = k.topKey;
    }

    void WithdrawCurrent() noexcept {
        if (currentIsTop_) {
            tops_.SetMark(current_, mark::kWithdrawnTop);
        } else {
            bottoms_.SetMark(current_, mark::kWithdrawnBottom);
        }
    }

    void MakeCurrent(Position p, bool isTop) noexcept {
        current_ = p;
        currentIsTop_ = isTop;
    }

    // The last accepted end is a top: is the next end a bottom, a higher top,
    // or does the top give way to an earlier bottom?
    void AfterTop(const Candidates& k) {
        const LegRecord& top = Down(current_);
        if (!top.gap) {
            AcceptBottom(k);
            return;
        }
        if (k.rTop < k.qBottom) {  // r is found: its key is below the bar count
            if (Down(k.r).topPrice > top.topPrice) {
                WithdrawCurrent();
                AcceptTop(k);
            } else {
                AcceptBottom(k);
            }
            return;
        }
        // May rewrite q's record; the keys above were read before.
        const Position p = c_.FindSegmentBottom(start_, true);
        bottoms_.Refresh(p);
        // A comparison that reads a candidate the searches did not find does not hold.
        if (k.q != kNone && SeqDistance(Up(k.q), top) > 3) {
            if (Up(k.q).bottomPrice < top.topPrice) {
                AcceptBottom(k);
            } else {
                start_ = k.bottomKey;
            }
            return;
        }
        if (p != kNone && Up(p).mark < top.topPrice) {
            AcceptBottom(k);
            return;
        }
        if (k.r != kNone && k.q != kNone && SeqDistance(Down(k.r), Up(k.q)) == 1) {
            WithdrawCurrent();
            tops_.SetMark(k.r, mark::kTop);
            MakeCurrent(k.r, true);
            start_ = k.topKey;
            return;
        }
        if (accepted_ > 1) {
            const Position earlier = bottoms_.NearestBefore(k.q);
            if (earlier != kNone) {
                WithdrawCurrent();
                MakeCurrent(earlier, false);
            }
        }
        start_ = k.bottomKey;
    }

    // The mirror after a bottom, except that a top found within three legs
    // also needs the search with merging to have found that same top.
    void AfterBottom(const Candidates& k) {
        const LegRecord& bottom = Up(current_);
        if (!bottom.gap) {
            AcceptTop(k);
            return;
        }
        if (k.qBottom < k.rTop) {  // q is found: its key is below the bar count
            if (Up(k.q).bottomPrice < bottom.bottomPrice) {
                WithdrawCurrent();
                AcceptBottom(k);
            } else {
                AcceptTop(k);
            }
            return;
        }
        // May rewrite r's record; the keys above were read before.
        const Position p = c_.FindSegmentTop(start_, true);
        tops_.Refresh(p);
        if (k.r != kNone && SeqDistance(Down(k.r), bottom) > 3) {
            if (Down(k.r).topPrice > bottom.bottomPrice) {
                AcceptTop(k);
            } else {
                start_ = k.topKey;
            }
            return;
        }
        if (p != kNone && Down(p).mark > bottom.bottomPrice && Down(p).topIndex == k.rTop) {
            AcceptTop(k);
            return;
        }
        if (k.q != kNone && k.r != kNone && SeqDistance(Up(k.q), Down(k.r)) == 1) {
            WithdrawCurrent();
            bottoms_.SetMark(k.q, mark::kBottom);
            MakeCurrent(k.q, false);
            start_ = k.bottomKey;
            return;
        }
        if (accepted_ > 1) {
            const Position earlier = tops_.NearestBefore(k.r);
            if (earlier != kNone) {
                WithdrawCurrent();
                MakeCurrent(earlier, true);
            }
        }
        start_ = k.topKey;
    }

    AnalysisContext& c_;
    std::int32_t n_;
    MarkedLegs tops_;     // down legs marked as accepted tops
    MarkedLegs bottoms_;  // up legs marked as accepted bottoms
    std::int32_t start_ = 0;
    std::int32_t accepted_ = 0;
    Position current_ = kNone;
    bool currentIsTop_ = false;
};

void SetBarWord(AnalysisContext& c, std::int32_t index, std::int32_t BarRecord::*word, std::int32_t value) {
    if (index >= 1 && static_cast<std::size_t>(index) <= c.bars.size()) {
        c.bars[static_cast<std::size_t>(index) - 1].*word = value;
    }
}

// Bottoms from the up legs marked -1.0, then tops from the down legs marked 1.0.
void TransferEnds(AnalysisContext& c, std::int32_t BarRecord::*word) {
    for (const LegRecord& leg : c.upLegs) {
        if (leg.mark == mark::kBottom) SetBarWord(c, leg.bottomIndex, word, -1);
    }
    for (const LegRecord& leg : c.downLegs) {
        if (leg.mark == mark::kTop) SetBarWord(c, leg.topIndex, word, 1);
    }
}

// The unfinished last segment ends provisionally at the last stroke end of
// the kind opposite to the last confirmed segment end.
void MarkProvisionalEnd(std::vector<BarRecord>& bars) {
    std::size_t last = bars.size();
    while (last > 0 && bars[last - 1].segmentMark != segment_mark::kTop &&
           bars[last - 1].segmentMark != segment_mark::kBottom) {
        --last;
    }
    if (last == 0) return;
    const bool endsOnTop = bars[last - 1].segmentMark == segment_mark::kTop;
    const float wanted = endsOnTop ? mark::kBottom : mark::kTop;
    // From the last bar of the series back; the first bar when no later one has the mark.
    std::size_t k = bars.size() - 1;
    while (k > 0 && bars[k].strokeMark != wanted) --k;
    bars[k].segmentMark = endsOnTop ? segment_mark::kProvisionalBottom : segment_mark::kProvisionalTop;
}

// The segment marking once the leg lists are built.
void MarkOnLegs(AnalysisContext& c) {
    SegmentMarker(c).Run();
    TransferEnds(c, &BarRecord::segmentMark);
    MarkProvisionalEnd(c.bars);
    c.BuildSegmentList();
}

}  // namespace

void AnalysisContext::MarkSegments(std::int32_t /*variant: every value behaves alike*/) {
    // With fewer bars the segment stages leave everything as it is.
    if (static_cast<std::int64_t>(bars.size()) < kSegmentMinimumBars) return;
    BuildLegLists();
    MarkOnLegs(*this);
}

void AnalysisContext::MarkSegments(std::span<const LegRecord> up, std::span<const LegRecord> down) {
    if (static_cast<std::int64_t>(bars.size()) < kSegmentMinimumBars) return;
    upLegs.assign(up.begin(), up.end());
    downLegs.assign(down.begin(), down.end());
    MarkOnLegs(*this);
}

void AnalysisContext::MarkSegmentCandidates() {
    if (static_cast<std::int64_t>(bars.size()) < kSegmentMinimumBars) return;
    const auto n = static_cast<std::int32_t>(bars.size());
    BuildLegLists();
    std::int32_t start = 0;
    for (;;) {
        const Position q = FindSegmentBottom(start, false);
        const Position r = FindSegmentTop(start, false);
        if (q != kNone) upLegs[q].mark = mark::kBottom;
        if (r != kNone) downLegs[r].mark = mark::kTop;
        // The ends themselves, which the searches do not move.
        const std::int32_t bottomPos = q != kNone ? upLegs[q].bottomIndex : n;
        const std::int32_t topPos = r != kNone ? downLegs[r].topIndex : n;
        if (bottomPos < topPos) {
            start = bottomPos;
        } else if (topPos < bottomPos) {
            start = topPos;
        } else {
            break;  // neither search found anything
        }
    }
    TransferEnds(*this, &BarRecord::segmentCandidate);
}

}  // namespace qorb
