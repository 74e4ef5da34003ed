// Segment marking: walks the legs forward, takes the top that ends a rising
// segment and the bottom that ends a falling one from the two searches,
// decides which becomes the next segment end and may replace or withdraw the
// end accepted last. Segment candidate marking only collects what the two
// searches find from each visited start.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "context/analysis_context.h"
#include "context/limits.h"
#include "segments/position_set.h"
#include "segments/resume.h"
#include "segments/segment_end_search.h"
#include "segments/turning_point_scan.h"

namespace qorb::detail {
namespace {

// Keeps track of the legs of one list whose mark holds one value, through
// every write of a mark during a run, so that the nearest such leg before a
// position is found without walking back over the list.
class MarkedLegs {
public:
    MarkedLegs(std::vector<LegRecord>& legs, float value, PositionSet& members)
        : legs_(legs), value_(value), members_(members) {}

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
    PositionSet& members_;
};

std::int64_t SeqDistance(const LegRecord& later, const LegRecord& earlier) noexcept {
    return static_cast<std::int64_t>(later.seq) - earlier.seq;
}

// What the two searches of one iteration found. A key is the bar where the
// candidate's leg ends as the search merged it; the bar count when not found.
struct Candidates {
    Position q;  // bottom candidate, in the rising legs
    Position r;  // top candidate, in the falling legs
    std::int32_t bottomKey;
    std::int32_t qBottom;
    std::int32_t topKey;
    std::int32_t rTop;
};

template <class J>
class SegmentMarker {
public:
    SegmentMarker(std::vector<LegRecord>& up, std::vector<LegRecord>& down, std::size_t barCount,
                  PositionSet& bottoms, PositionSet& tops, const SegmentMarkerState& from, J& journal)
        : up_(up),
          down_(down),
          n_(static_cast<std::int32_t>(barCount)),
          tops_(down, mark::kTop, tops),
          bottoms_(up, mark::kBottom, bottoms),
          s_(from),
          journal_(journal) {}

    void Run() {
        for (;;) {
            journal_.BeforeStep(s_);
            const Candidates k = Search();
            if (k.bottomKey == k.topKey) return;  // neither search found anything
            if (s_.accepted == 0) {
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
            const float currentMark = s_.current == kNone ? 0.0F : CurrentLeg().mark;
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
    LegRecord& Up(Position p) noexcept { return up_[p]; }
    LegRecord& Down(Position p) noexcept { return down_[p]; }
    LegRecord& CurrentLeg() noexcept { return s_.currentIsTop ? Down(s_.current) : Up(s_.current); }

    Position FindBottom(bool mergeFirst) {
        const Position p =
            FindSegmentBottomIn(up_, static_cast<std::size_t>(n_), s_.start, mergeFirst, WalkStart::kFirstRelevantLeg,
                                journal_.Trace());
        journal_.Searched(false, p);
        bottoms_.Refresh(p);
        return p;
    }

    Position FindTop(bool mergeFirst) {
        const Position p = FindSegmentTopIn(down_, static_cast<std::size_t>(n_), s_.start, mergeFirst,
                                            WalkStart::kFirstRelevantLeg, journal_.Trace());
        journal_.Searched(true, p);
        tops_.Refresh(p);
        return p;
    }

    void SetTopMark(Position p, float mark) {
        journal_.BeforeWrite(true, p, Down(p));
        tops_.SetMark(p, mark);
    }

    void SetBottomMark(Position p, float mark) {
        journal_.BeforeWrite(false, p, Up(p));
        bottoms_.SetMark(p, mark);
    }

    Candidates Search() {
        Candidates k{};
        k.q = FindBottom(false);
        k.r = FindTop(false);
        // The keys as the searches left them: the merged end of the candidate's leg.
        k.bottomKey = k.q != kNone ? Up(k.q).topIndex : n_;
        k.qBottom = k.q != kNone ? Up(k.q).bottomIndex : n_;
        k.topKey = k.r != kNone ? Down(k.r).bottomIndex : n_;
        k.rTop = k.r != kNone ? Down(k.r).topIndex : n_;
        return k;
    }

    // A missing candidate is not marked; its key, the bar count, ends the scan.
    void AcceptBottom(const Candidates& k) {
        if (k.q != kNone) SetBottomMark(k.q, mark::kBottom);
        s_.current = k.q;
        s_.currentIsTop = false;
        ++s_.accepted;
        s_.start = k.bottomKey;
    }

    void AcceptTop(const Candidates& k) {
        if (k.r != kNone) SetTopMark(k.r, mark::kTop);
        s_.current = k.r;
        s_.currentIsTop = true;
        ++s_.accepted;
        s_.start = k.topKey;
    }

    void WithdrawCurrent() {
        if (s_.currentIsTop) {
            SetTopMark(s_.current, mark::kWithdrawnTop);
        } else {
            SetBottomMark(s_.current, mark::kWithdrawnBottom);
        }
    }

    void MakeCurrent(Position p, bool isTop) noexcept {
        s_.current = p;
        s_.currentIsTop = isTop;
    }

    // The last accepted end is a top: is the next end a bottom, a higher top,
    // or does the top give way to an earlier bottom?
    void AfterTop(const Candidates& k) {
        const LegRecord& top = Down(s_.current);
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
        const Position p = FindBottom(true);
        // A comparison that reads a candidate the searches did not find does not hold.
        if (k.q != kNone && SeqDistance(Up(k.q), top) > 3) {
            if (Up(k.q).bottomPrice < top.topPrice) {
                AcceptBottom(k);
            } else {
                s_.start = k.bottomKey;
            }
            return;
        }
        if (p != kNone && Up(p).mark < top.topPrice) {
            AcceptBottom(k);
            return;
        }
        if (k.r != kNone && k.q != kNone && SeqDistance(Down(k.r), Up(k.q)) == 1) {
            WithdrawCurrent();
            SetTopMark(k.r, mark::kTop);
            MakeCurrent(k.r, true);
            s_.start = k.topKey;
            return;
        }
        if (s_.accepted > 1) {
            const Position earlier = bottoms_.NearestBefore(k.q);
            if (earlier != kNone) {
                WithdrawCurrent();
                MakeCurrent(earlier, false);
            }
        }
        s_.start = k.bottomKey;
    }

    // The mirror after a bottom, except that a top found within three legs
    // also needs the search with merging to have found that same top.
    void AfterBottom(const Candidates& k) {
        const LegRecord& bottom = Up(s_.current);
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
        const Position p = FindTop(true);
        if (k.r != kNone && SeqDistance(Down(k.r), bottom) > 3) {
            if (Down(k.r).topPrice > bottom.bottomPrice) {
                AcceptTop(k);
            } else {
                s_.start = k.topKey;
            }
            return;
        }
        if (p != kNone && Down(p).mark > bottom.bottomPrice && Down(p).topIndex == k.rTop) {
            AcceptTop(k);
            return;
        }
        if (k.q != kNone && k.r != kNone && SeqDistance(Up(k.q), Down(k.r)) == 1) {
            WithdrawCurrent();
            SetBottomMark(k.q, mark::kBottom);
            MakeCurrent(k.q, false);
            s_.start = k.bottomKey;
            return;
        }
        if (s_.accepted > 1) {
            const Position earlier = tops_.NearestBefore(k.r);
            if (earlier != kNone) {
                WithdrawCurrent();
                MakeCurrent(earlier, true);
            }
        }
        s_.start = k.topKey;
    }

    std::vector<LegRecord>& up_;
    std::vector<LegRecord>& down_;
    std::int32_t n_;
    MarkedLegs tops_;     // falling legs marked as accepted tops
    MarkedLegs bottoms_;  // rising legs marked as accepted bottoms
    SegmentMarkerState s_;
    J& journal_;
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

// The segment marks on the bars, and the segment list, from the marked legs.
void FinishMarks(AnalysisContext& c) {
    TransferEnds(c, &BarRecord::segmentMark);
    MarkProvisionalEnd(c.bars);
    c.BuildSegmentList();
}

// The segment marking once the leg lists are built.
void MarkOnLegs(AnalysisContext& c) {
    PositionSet bottoms(c.upLegs.size());
    PositionSet tops(c.downLegs.size());
    NoJournal none;
    SegmentMarker(c.upLegs, c.downLegs, c.bars.size(), bottoms, tops, SegmentMarkerState{}, none).Run();
    FinishMarks(c);
}

}  // namespace

void AnalysisContext::MarkSegments(std::int32_t /*variant: every value behaves alike*/) {
    // With fewer bars the segment stages leave everything as it is.
    if (static_cast<std::int64_t>(bars.size()) < kSegmentMinimumBars) return;
    BuildLegLists();
    MarkOnLegs(*this);
}

void ResumableSegments::Update(std::size_t barCount, const ResumableLegs& legs) {
    const std::optional<MarkingJournal::Checkpoint> from =
        marking_.Rewind(legs.Up(), legs.Down(), legs.KeptUp(), legs.KeptDown(), [this](const MarkingJournal::Undo& u) {
            (u.top ? tops_ : bottoms_).Assign(u.at, u.before.mark == (u.top ? mark::kTop : mark::kBottom));
        });
    if (!from) return;
    bottoms_.Resize(marking_.Up().size());
    tops_.Resize(marking_.Down().size());
    Journal journal(marking_, *from);
    SegmentMarker(marking_.Up(), marking_.Down(), barCount, bottoms_, tops_, from->state, journal).Run();
    marking_.Finish(*from, journal.Steps());
}

void ResumableSegments::MarkBars(std::vector<BarRecord>& bars, std::size_t changedFrom) {
    // From the first bar whose mark may differ: a leg's mark changed, a bar
    // was rewritten, the provisional end of the last call (which may have
    // covered an end's mark) or the bar that was last (the scan for the
    // segment list leaves the last bar out).
    std::size_t from = std::min({marking_.MarksFrom(), changedFrom, provisional_, bars_ == 0 ? 0 : bars_ - 1});
    bars_ = bars.size();
    const auto cut = std::ranges::lower_bound(markedBars_, from);
    for (auto k = cut; k != markedBars_.end(); ++k) {
        if (*k < bars.size()) bars[*k].segmentMark = 0;
    }
    markedBars_.erase(cut, markedBars_.end());
    // The ends of the legs whose mark bar lies at or after `from`, as
    // TransferEnds writes them: the lists are in the order of those bars.
    const std::size_t firstNew = markedBars_.size();
    auto transfer = [&](const std::vector<LegRecord>& legs, bool top) {
        const auto first = std::ranges::partition_point(
            legs, [from, top](const LegRecord& leg) { return MarkingJournal::MarkBarOf(leg, top) < from; });
        const float wanted = top ? mark::kTop : mark::kBottom;
        for (auto leg = first; leg != legs.end(); ++leg) {
            const std::int32_t index = top ? leg->topIndex : leg->bottomIndex;
            if (leg->mark != wanted || index < 1 || static_cast<std::size_t>(index) > bars.size()) continue;
            bars[static_cast<std::size_t>(index) - 1].segmentMark = top ? 1 : -1;
            markedBars_.push_back(static_cast<std::size_t>(index) - 1);
        }
    };
    transfer(marking_.Up(), false);
    transfer(marking_.Down(), true);
    std::sort(markedBars_.begin() + static_cast<std::ptrdiff_t>(firstNew), markedBars_.end());
    // The provisional end, as MarkProvisionalEnd places it: after the last
    // confirmed end, which is the last marked bar now.
    provisional_ = kNone;
    if (!markedBars_.empty()) {
        const bool endsOnTop = bars[markedBars_.back()].segmentMark == segment_mark::kTop;
        const float wanted = endsOnTop ? mark::kBottom : mark::kTop;
        std::size_t k = bars.size() - 1;
        while (k > 0 && bars[k].strokeMark != wanted) --k;
        if (bars[k].segmentMark == 0) markedBars_.insert(std::ranges::upper_bound(markedBars_, k), k);
        bars[k].segmentMark = endsOnTop ? segment_mark::kProvisionalBottom : segment_mark::kProvisionalTop;
        provisional_ = k;
        from = std::min(from, k);
    }
    barsFrom_ = from;
    // The segment list: the segments that end before `from` are kept, and
    // the scan takes up again at the end of the last one kept.
    keptSegments_ = listScan_.Update(
        bars, markedBars_, from, [](const BarRecord& b) { return TurnOfSegmentMark(b.segmentMark); }, list_);
}

void AnalysisContext::MarkSegments(ResumableSegments& resumed, const ResumableLegs& legs, std::size_t changedFrom) {
    // Lent on every call, so that every call takes them back alike.
    if (static_cast<std::int64_t>(bars.size()) >= kSegmentMinimumBars) {
        resumed.Update(bars.size(), legs);
        resumed.MarkBars(bars, changedFrom);
    }
    resumed.SwapLegs(upLegs, downLegs);
    resumed.SwapList(segments);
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

}  // namespace qorb::detail
