// Stroke construction: one forward pass of a cursor over the fractal bars
// builds an alternating chain of top and bottom ends, under one of nine rule
// sets, and leaves it in every bar's strokeMark.
//
// The rules are written as one function per family of candidate (the first
// end, a top after a bottom end, a top after a top end, a bottom after a top
// end, a bottom after a bottom end), on top of the shared terms of StrokeRun
// (accept, raise the top, lower the bottom, restore the saved pair, long
// enough, previousEnd, highestBefore, lowestBefore, the separation test). The
// rule sets' differing settings come from the table in stroke_rules.h.
//
// The rules are full of deliberate asymmetries between tops and bottoms; each
// is kept exactly, and the order in which marks are written is the order the
// rules give, since two of the positions involved can be the same bar.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "context/analysis_context.h"
#include "strokes/resume.h"
#include "strokes/stroke_lookups.h"
#include "strokes/stroke_rules.h"

namespace qorb::detail {
namespace {

constexpr Position kFirstBar = 0;

// The working state of one run, and the shared terms of the rules.
class StrokeRun {
    std::vector<BarRecord>& bars_;

public:
    StrokeRun(std::vector<BarRecord>& bars, const StrokeRuleSet& rules, std::int32_t zoneRule)
        : bars_(bars),
          rules(rules),
          // A zoneRule outside 0 to 3 selects the full separation test, as 0 does.
          zoneTest(rules.zoneRuleSelectsTest && zoneRule >= 1 && zoneRule <= 3 ? zoneRule : 0) {
        // previousEnd stops at marks left by an earlier run on the same bars too.
        tops_.Reset(bars.size());
        bottoms_.Reset(bars.size());
        for (Position p = 0; p < bars.size(); ++p) {
            if (bars[p].strokeMark == mark::kTop) tops_.Insert(p);
            if (bars[p].strokeMark == mark::kBottom) bottoms_.Insert(p);
        }
        extremes_.Restart(bars_, lastEnd);
    }

    const StrokeRuleSet& rules;
    const std::int32_t zoneTest;  // which separation test: 0 full, 1 and 2 one half each, 3 none

    std::int32_t strokeCount = 0;
    std::int32_t topCount = 0;
    std::int32_t bottomCount = 0;
    std::int32_t barsSinceEnd = 1;
    std::int32_t mergedSinceEnd = 1;
    Position cursor = kFirstBar;
    Position lastEnd = kFirstBar;
    // Read by no rule before a rule has set them.
    Position lastTop = kNone;
    Position lastBottom = kNone;
    Position savedTop = kNone;
    Position savedBottom = kNone;
    bool topPending = false;
    bool bottomPending = false;

    [[nodiscard]] const BarRecord& Bar(Position p) const { return bars_[p]; }
    [[nodiscard]] const BarRecord& Cursor() const { return bars_[cursor]; }
    [[nodiscard]] float MarkOf(Position p) const { return bars_[p].strokeMark; }

    // Every mark the pass writes goes through here, so that previousEnd knows
    // it (and a resumed run can take it back).
    void SetMark(Position p, float value) {
        float& current = bars_[p].strokeMark;
        if (log != nullptr) log->push_back({p, current, value});
        if (current == mark::kTop) tops_.Erase(p);
        if (current == mark::kBottom) bottoms_.Erase(p);
        current = value;
        if (value == mark::kTop) tops_.Insert(p);
        if (value == mark::kBottom) bottoms_.Insert(p);
    }

    // --- Resuming ----------------------------------------------------------
    struct Write {
        Position bar;
        float before;
        float after;
    };
    std::vector<Write>* log = nullptr;  // the writes since the checkpoint, when resumed

    // Takes back one logged write, whatever the bar's mark is now (the load
    // leaves a rewritten bar unmarked).
    void Undo(const Write& w) {
        bars_[w.bar].strokeMark = w.before;
        if (w.after == mark::kTop) tops_.Erase(w.bar);
        if (w.after == mark::kBottom) bottoms_.Erase(w.bar);
        if (w.before == mark::kTop) tops_.Insert(w.bar);
        if (w.before == mark::kBottom) bottoms_.Insert(w.bar);
    }

    // The bar list may have grown since the run began.
    void Grow(std::size_t size) {
        tops_.Grow(size);
        bottoms_.Grow(size);
    }

    // The working state between two cursor steps, apart from the marks.
    struct Snapshot {
        std::int32_t strokeCount, topCount, bottomCount, barsSinceEnd, mergedSinceEnd;
        Position cursor, lastEnd, lastTop, lastBottom, savedTop, savedBottom;
        bool topPending, bottomPending;
        ExtremesSinceEnd extremes;
    };
    [[nodiscard]] Snapshot Save() const {
        return {strokeCount, topCount, bottomCount, barsSinceEnd, mergedSinceEnd, cursor,        lastEnd,
                lastTop,     lastBottom, savedTop,  savedBottom, topPending,      bottomPending, extremes_};
    }
    void Restore(const Snapshot& s) {
        strokeCount = s.strokeCount;
        topCount = s.topCount;
        bottomCount = s.bottomCount;
        barsSinceEnd = s.barsSinceEnd;
        mergedSinceEnd = s.mergedSinceEnd;
        cursor = s.cursor;
        lastEnd = s.lastEnd;
        lastTop = s.lastTop;
        lastBottom = s.lastBottom;
        savedTop = s.savedTop;
        savedBottom = s.savedBottom;
        topPending = s.topPending;
        bottomPending = s.bottomPending;
        extremes_ = s.extremes;
    }

    // The cursor moves onto the next bar.
    void MoveCursor(Position p) {
        cursor = p;
        ++barsSinceEnd;
        const std::int32_t direction = bars_[p].direction;
        if (direction == 1 || direction == -1) ++mergedSinceEnd;  // the bar begins a merged bar
        extremes_.Advance(bars_, p);
    }

    [[nodiscard]] bool LongEnough() const {
        return barsSinceEnd >= kMinStrokeBars && mergedSinceEnd >= rules.minMerged;
    }

    // The last end is now the cursor. It never moves anywhere else.
    void EndAtCursor() {
        lastEnd = cursor;
        extremes_.Restart(bars_, cursor);
    }

    void ResetBarCounters(std::int32_t value = 1) {
        barsSinceEnd = value;
        mergedSinceEnd = value;
    }

    void AcceptTop() {
        SetMark(cursor, mark::kTop);
        ++strokeCount;
        ++topCount;
        lastTop = cursor;
        EndAtCursor();
        ResetBarCounters();
    }

    void AcceptBottom() {
        SetMark(cursor, mark::kBottom);
        ++strokeCount;
        ++bottomCount;
        lastBottom = cursor;
        EndAtCursor();
        ResetBarCounters();
    }

    // A higher top after a top end replaces it; the counts stay.
    void RaiseTop() {
        SetMark(cursor, mark::kTop);
        SetMark(lastEnd, mark::kWithdrawnTop);
        lastTop = cursor;
        EndAtCursor();
        ResetBarCounters();
    }

    void LowerBottom() {
        SetMark(cursor, mark::kBottom);
        SetMark(lastEnd, mark::kWithdrawnBottom);
        lastBottom = cursor;
        EndAtCursor();
        ResetBarCounters();
    }

    void RestoreSavedPair() {
        SetMark(savedTop, mark::kTop);
        SetMark(savedBottom, mark::kBottom);
        strokeCount += 2;
        ++topCount;
        ++bottomCount;
    }

    // The nearest bar before `from` whose mark is exactly `code`; the first bar
    // of the list when there is none, whatever its mark.
    [[nodiscard]] Position PreviousEnd(Position from, float code) const {
        const MarkPositions& marked = code == mark::kTop ? tops_ : bottoms_;
        const Position found = from == kFirstBar ? kNone : marked.Before(from);
        return found == kNone ? kFirstBar : found;
    }

    // The candidate is the extreme since the last end (rule sets with the extreme test).
    [[nodiscard]] bool HighestSinceEnd() const {
        return !rules.extremeTest || Cursor().mergedHigh >= extremes_.HighestBefore();
    }
    [[nodiscard]] bool LowestSinceEnd() const {
        return !rules.extremeTest || Cursor().mergedLow <= extremes_.LowestBefore();
    }

    // Separation of a top candidate from the bottom end before it: the top's
    // high above the edge of the bottom's fractal, and the bottom's low below
    // the edge of the top's fractal.
    [[nodiscard]] bool TopSeparated() const {
        const BarRecord& top = Cursor();
        const BarRecord& bottom = Bar(lastEnd);
        return Separated(/*cursorEdgeHalf=*/bottom.mergedLow < top.*rules.cursorEdge,
                         /*endEdgeHalf=*/top.mergedHigh > bottom.fractalEdge2);
    }

    // Mirrored for a bottom candidate after a top end.
    [[nodiscard]] bool BottomSeparated() const {
        const BarRecord& bottom = Cursor();
        const BarRecord& top = Bar(lastEnd);
        return Separated(/*cursorEdgeHalf=*/bottom.*rules.cursorEdge < top.mergedHigh,
                         /*endEdgeHalf=*/top.fractalEdge2 > bottom.mergedLow);
    }

private:
    // Test 0 asks both halves, 1 only the half that reads the candidate's
    // edge, 2 only the half that reads the last end's edge, 3 neither.
    [[nodiscard]] bool Separated(bool cursorEdgeHalf, bool endEdgeHalf) const {
        switch (zoneTest) {
            case 1: return cursorEdgeHalf;
            case 2: return endEdgeHalf;
            case 3: return true;
            default: return cursorEdgeHalf && endEdgeHalf;
        }
    }

    MarkPositions tops_;     // bars marked exactly 1.0
    MarkPositions bottoms_;  // bars marked exactly -1.0
    ExtremesSinceEnd extremes_;
};

// --- The first end ------------------------------------------------------

void FirstEnd(StrokeRun& run) {
    const std::int32_t fractal = run.Cursor().fractalMark;
    if (fractal != 1 && fractal != -1) return;
    const bool top = fractal == 1;
    const FirstEndStyle style = run.rules.firstEnd;
    run.SetMark(run.cursor, top ? mark::kTop : mark::kBottom);
    if (style != FirstEndStyle::kCursorOnly) {
        // The chain starts at the first bar, as the opposite end.
        run.SetMark(kFirstBar, top ? mark::kBottom : mark::kTop);
    }
    ++run.strokeCount;
    ++(top ? run.topCount : run.bottomCount);
    std::int32_t& opposite = top ? run.bottomCount : run.topCount;
    switch (style) {
        case FirstEndStyle::kCursorOnly: break;
        case FirstEndStyle::kMarkFirstBar: opposite += 1; break;
        case FirstEndStyle::kFirstBarIsOppositeEnd:
            opposite += 2;
            (top ? run.lastBottom : run.lastTop) = kFirstBar;
            break;
    }
    (top ? run.lastTop : run.lastBottom) = run.cursor;
    run.EndAtCursor();
    run.ResetBarCounters();
}

// --- Withdrawing rule sets (0 to 5) -------------------------------------

// A short stroke up to a new high: withdraw the last top and bottom ends and
// extend the chain from the bottom before them up to the cursor.
void WithdrawAndExtendUp(StrokeRun& run) {
    if (run.rules.pending != Pending::kNever) {
        run.topPending = true;
        run.savedTop = run.lastTop;
        run.savedBottom = run.lastBottom;
    }
    run.SetMark(run.cursor, mark::kTop);
    run.SetMark(run.lastTop, mark::kWithdrawnTop);
    run.SetMark(run.lastBottom, mark::kWithdrawnBottom);
    run.lastBottom = run.PreviousEnd(run.lastBottom, mark::kBottom);
    --run.strokeCount;
    --run.bottomCount;
    run.lastTop = run.cursor;
    run.EndAtCursor();
    run.ResetBarCounters();
}

// A short stroke down to a new low: withdraw the last bottom and top ends and
// extend the chain from the top before them down to the cursor.
void WithdrawAndExtendDown(StrokeRun& run) {
    if (run.rules.pending != Pending::kNever) {
        run.bottomPending = true;
        run.savedTop = run.lastTop;
        run.savedBottom = run.lastBottom;
    }
    run.SetMark(run.cursor, mark::kBottom);
    run.SetMark(run.lastBottom, mark::kWithdrawnBottom);
    run.SetMark(run.lastTop, mark::kWithdrawnTop);
    run.lastTop = run.PreviousEnd(run.lastTop, mark::kTop);
    --run.strokeCount;
    --run.topCount;
    run.lastBottom = run.cursor;
    run.EndAtCursor();
    run.ResetBarCounters();
}

// The last bottom end lies above the bottom end before it.
bool LastBottomInsideTheOneBefore(const StrokeRun& run) {
    const Position before = run.PreviousEnd(run.lastBottom, mark::kBottom);
    return run.Bar(run.lastBottom).mergedLow > run.Bar(before).mergedLow;
}

// The last top end lies below the top end before it.
bool LastTopInsideTheOneBefore(const StrokeRun& run) {
    const Position before = run.PreviousEnd(run.lastTop, mark::kTop);
    return run.Bar(run.lastTop).mergedHigh < run.Bar(before).mergedHigh;
}

void WithdrawingTopAfterBottom(StrokeRun& run) {
    const StrokeRuleSet& rules = run.rules;
    if (run.LongEnough()) {
        if (rules.pending == Pending::kClearWhenLong) run.bottomPending = false;
        if (run.HighestSinceEnd() && run.TopSeparated()) {
            if (rules.pending == Pending::kTakeBackOnAccept && run.bottomPending) {
                // The extension's bottom gives way to the bottom it replaced;
                // lastBottom stays on the bar just withdrawn.
                run.SetMark(run.lastBottom, mark::kWithdrawnBottom);
                run.SetMark(run.savedBottom, mark::kBottom);
                run.bottomPending = false;
            }
            run.AcceptTop();
        }
        return;
    }
    // Too short: only a new high over the last top, with two bottoms counted, matters.
    if (!(run.bottomCount >= 2 && run.Cursor().mergedHigh > run.Bar(run.lastTop).mergedHigh)) return;
    switch (rules.shortStroke) {
        case ShortStroke::kWithdraw: WithdrawAndExtendUp(run); break;
        case ShortStroke::kWithdrawIfInsideElseAccept:
        case ShortStroke::kWithdrawIfInside:
            if (LastBottomInsideTheOneBefore(run)) {
                WithdrawAndExtendUp(run);
            } else if (rules.shortStroke == ShortStroke::kWithdrawIfInsideElseAccept) {
                run.AcceptTop();
            }
            break;
        case ShortStroke::kAcceptTentatively: break;
    }
}

void WithdrawingBottomAfterTop(StrokeRun& run) {
    const StrokeRuleSet& rules = run.rules;
    if (run.LongEnough()) {
        if (rules.pending == Pending::kClearWhenLong) run.topPending = false;
        if (run.LowestSinceEnd() && run.BottomSeparated()) {
            if (rules.pending == Pending::kTakeBackOnAccept && run.topPending) {
                // The extension's top gives way to the top it replaced;
                // lastTop stays on the bar just withdrawn.
                run.SetMark(run.lastTop, mark::kWithdrawnTop);
                run.SetMark(run.savedTop, mark::kTop);
                run.topPending = false;
            }
            run.AcceptBottom();
        }
        return;
    }
    // Too short: a new low needs three tops counted, where a new high needs two bottoms.
    if (!(run.topCount >= 3 && run.Cursor().mergedLow < run.Bar(run.lastBottom).mergedLow)) return;
    switch (rules.shortStroke) {
        case ShortStroke::kWithdraw: WithdrawAndExtendDown(run); break;
        case ShortStroke::kWithdrawIfInsideElseAccept:
        case ShortStroke::kWithdrawIfInside:
            if (LastTopInsideTheOneBefore(run)) {
                WithdrawAndExtendDown(run);
            } else if (rules.shortStroke == ShortStroke::kWithdrawIfInsideElseAccept) {
                run.AcceptBottom();
            }
            break;
        case ShortStroke::kAcceptTentatively: break;
    }
}

// --- Tentative rule sets (7 and 8) --------------------------------------

// Withdraws the saved pair and, pair by pair going back, the earlier tops and
// bottoms that lie inside the range from the last bottom's low to the last
// top's high. Each pass needs strokeCount > 2 and lowers it by 2.
void CleanUp(StrokeRun& run, Position& r, Position& s) {
    while (run.Bar(run.lastTop).mergedHigh >= run.Bar(r).mergedHigh &&
           run.Bar(run.lastBottom).mergedLow <= run.Bar(s).mergedLow && run.strokeCount > 2) {
        run.SetMark(r, mark::kWithdrawnTop);
        run.SetMark(s, mark::kWithdrawnBottom);
        --run.topCount;
        --run.bottomCount;
        run.strokeCount -= 2;
        r = run.PreviousEnd(r, mark::kTop);
        s = run.PreviousEnd(s, mark::kBottom);
    }
}

// A confirmed top after a bottom end: decides whether a tentative bottom stands.
void ConfirmTop(StrokeRun& run) {
    if (!run.bottomPending) {
        run.AcceptTop();
        return;
    }
    const BarRecord& cursor = run.Cursor();
    const Position topBefore = run.PreviousEnd(run.savedTop, mark::kTop);
    if (!(run.Bar(run.savedTop).mergedHigh > run.Bar(topBefore).mergedHigh)) {
        // The saved top was no new high: the short swing and its top are withdrawn.
        if (cursor.mergedHigh > run.Bar(run.lastTop).mergedHigh) {
            run.SetMark(run.cursor, mark::kTop);
            run.SetMark(run.savedTop, mark::kWithdrawnTop);
            run.SetMark(run.savedBottom, mark::kWithdrawnBottom);
            run.lastTop = run.cursor;
            run.EndAtCursor();
            --run.bottomCount;
            --run.strokeCount;
            run.ResetBarCounters(0);  // the next stroke needs one bar more
            run.bottomPending = false;
        }
        return;
    }
    if (!(cursor.mergedHigh > run.Bar(run.lastTop).mergedHigh)) return;
    Position r = run.savedTop;
    Position s = run.savedBottom;
    CleanUp(run, r, s);
    if (cursor.mergedHigh > run.Bar(r).mergedHigh && run.Bar(run.lastBottom).mergedLow > run.Bar(s).mergedLow &&
        run.Bar(run.lastTop).mergedHigh > run.Bar(r).mergedHigh) {
        run.SetMark(run.cursor, mark::kTop);
        run.SetMark(run.lastBottom, mark::kWithdrawnBottom);
        run.SetMark(r, mark::kWithdrawnTop);
        run.lastTop = run.cursor;
        run.EndAtCursor();
        run.lastBottom = s;
        --run.bottomCount;
        --run.strokeCount;
        run.ResetBarCounters();
    } else {
        run.AcceptTop();
    }
    run.topPending = false;
    run.bottomPending = false;
}

// A confirmed bottom after a top end: decides whether a tentative top stands.
void ConfirmBottom(StrokeRun& run) {
    if (!run.topPending) {
        run.AcceptBottom();
        return;
    }
    const BarRecord& cursor = run.Cursor();
    const Position bottomBefore = run.PreviousEnd(run.savedBottom, mark::kBottom);
    if (!(run.Bar(run.savedBottom).mergedLow < run.Bar(bottomBefore).mergedLow)) {
        // The saved bottom was no new low: the short swing and its top are withdrawn.
        if (cursor.mergedLow < run.Bar(run.lastBottom).mergedLow) {
            run.SetMark(run.cursor, mark::kBottom);
            run.SetMark(run.savedTop, mark::kWithdrawnTop);
            run.SetMark(run.savedBottom, mark::kWithdrawnBottom);
            run.lastBottom = run.cursor;
            run.EndAtCursor();
            --run.topCount;
            --run.strokeCount;
            run.ResetBarCounters();
            run.topPending = false;
        }
        return;
    }
    if (!(cursor.mergedLow < run.Bar(run.lastBottom).mergedLow)) return;
    Position r = run.savedTop;
    Position s = run.savedBottom;
    CleanUp(run, r, s);
    if (run.Bar(r).mergedHigh > run.Bar(run.lastTop).mergedHigh && run.Bar(s).mergedLow > cursor.mergedLow &&
        run.Bar(s).mergedLow > run.Bar(run.lastBottom).mergedLow) {
        run.SetMark(run.lastTop, mark::kWithdrawnTop);
        run.SetMark(s, mark::kWithdrawnBottom);
        run.SetMark(run.cursor, mark::kBottom);
        run.lastTop = r;
        run.lastBottom = run.cursor;
        run.EndAtCursor();
        --run.topCount;
        --run.strokeCount;
        run.ResetBarCounters();
    } else {
        run.AcceptBottom();
    }
    run.topPending = false;
    run.bottomPending = false;
}

// A new high on a stroke that is short, not the extreme, or not separated.
void AcceptTopTentatively(StrokeRun& run) {
    if (run.bottomPending) {
        const Position topBefore = run.PreviousEnd(run.savedTop, mark::kTop);
        if (run.Bar(run.lastTop).mergedHigh < run.Bar(topBefore).mergedHigh) {
            run.SetMark(run.savedTop, mark::kWithdrawnTop);
            run.SetMark(run.savedBottom, mark::kWithdrawnBottom);
            run.lastTop = topBefore;
            --run.topCount;
            --run.bottomCount;
            run.strokeCount -= 2;
            run.bottomPending = false;
        }
    }
    if (run.Cursor().mergedHigh > run.Bar(run.lastTop).mergedHigh) {
        run.topPending = true;
        run.bottomPending = false;
        run.savedTop = run.lastTop;
        run.savedBottom = run.lastBottom;
        run.AcceptTop();
    }
}

// A new low on a stroke that is short, not the extreme, or not separated.
// Unlike the top, the earlier pair is withdrawn only once more than four
// strokes are counted, and it is the saved bottom that is compared.
void AcceptBottomTentatively(StrokeRun& run) {
    if (run.topPending && run.strokeCount > 4) {
        const Position bottomBefore = run.PreviousEnd(run.savedBottom, mark::kBottom);
        if (run.Bar(run.savedBottom).mergedLow > run.Bar(bottomBefore).mergedLow) {
            run.SetMark(run.savedTop, mark::kWithdrawnTop);
            run.SetMark(run.savedBottom, mark::kWithdrawnBottom);
            run.lastBottom = bottomBefore;
            --run.topCount;
            --run.bottomCount;
            run.strokeCount -= 2;
            run.topPending = false;
        }
    }
    if (run.Cursor().mergedLow < run.Bar(run.lastBottom).mergedLow) {
        run.bottomPending = true;
        run.topPending = false;
        run.savedTop = run.lastTop;
        run.savedBottom = run.lastBottom;
        run.AcceptBottom();
    }
}

void TentativeTopAfterBottom(StrokeRun& run) {
    const BarRecord& cursor = run.Cursor();
    // Gap: the cursor's whole merged bar lies above the last top.
    if (run.mergedSinceEnd == 2 && cursor.mergedLow > run.Bar(run.lastTop).mergedHigh) {
        run.AcceptTop();
        return;
    }
    if (run.LongEnough() && run.HighestSinceEnd() && run.TopSeparated()) {
        ConfirmTop(run);
        return;
    }
    if (run.bottomCount >= 2 && cursor.mergedHigh > run.Bar(run.lastTop).mergedHigh) {
        AcceptTopTentatively(run);
    }
}

void TentativeBottomAfterTop(StrokeRun& run) {
    const BarRecord& cursor = run.Cursor();
    // Gap: the cursor's whole merged bar lies below the last bottom, once more
    // than five strokes are counted (a top gap needs no such count).
    if (run.mergedSinceEnd == 2 && cursor.mergedHigh < run.Bar(run.lastBottom).mergedLow && run.strokeCount > 5) {
        run.AcceptBottom();
        return;
    }
    if (run.LongEnough() && run.LowestSinceEnd() && run.BottomSeparated()) {
        ConfirmBottom(run);
        return;
    }
    if (run.topCount >= 3 && cursor.mergedLow < run.Bar(run.lastBottom).mergedLow) {
        AcceptBottomTentatively(run);
    }
}

// --- The four candidate families ----------------------------------------

void TopAfterBottom(StrokeRun& run) {
    if (run.rules.family == StrokeFamily::kTentative) {
        TentativeTopAfterBottom(run);
    } else {
        WithdrawingTopAfterBottom(run);
    }
}

void BottomAfterTop(StrokeRun& run) {
    if (run.rules.family == StrokeFamily::kTentative) {
        TentativeBottomAfterTop(run);
    } else {
        WithdrawingBottomAfterTop(run);
    }
}

void TopAfterTop(StrokeRun& run) {
    if (!(run.Cursor().mergedHigh > run.Bar(run.lastEnd).mergedHigh)) return;
    if (run.topPending) {
        // A withdrawal pushed further brings back the pair it withdrew; a
        // tentative top pushed further simply stands.
        if (run.rules.pending != Pending::kTentative) run.RestoreSavedPair();
        run.topPending = false;
    }
    run.RaiseTop();
}

// The same in every rule set: here even a tentative bottom restores the pair.
void BottomAfterBottom(StrokeRun& run) {
    if (!(run.Cursor().mergedLow < run.Bar(run.lastEnd).mergedLow)) return;
    if (run.bottomPending) {
        run.RestoreSavedPair();
        run.bottomPending = false;
    }
    run.LowerBottom();
}

// One cursor step; the first and the last bar are never candidates.
void Step(StrokeRun& run, Position p) {
    run.MoveCursor(p);
    if (run.strokeCount <= 0) {
        FirstEnd(run);
        return;
    }
    const std::int32_t fractal = run.Cursor().fractalMark;
    const float endMark = run.MarkOf(run.lastEnd);
    if (fractal == 1) {
        if (endMark == mark::kBottom) TopAfterBottom(run);
        else if (endMark == mark::kTop) TopAfterTop(run);
    } else if (fractal == -1) {
        if (endMark == mark::kTop) BottomAfterTop(run);
        else if (endMark == mark::kBottom) BottomAfterBottom(run);
    }
}

// Writes a stroke mark after the pass: `write(position, value)`.
inline void Assign(std::vector<BarRecord>& bars, Position p, float value) { bars[p].strokeMark = value; }

// The last bar beyond the last end withdraws that end.
template <class Write>
void CloseLastEnd(std::vector<BarRecord>& bars, Position lastEnd, Write write) {
    const BarRecord& end = bars[lastEnd];
    const BarRecord& last = bars.back();
    if (end.strokeMark == mark::kTop && last.mergedHigh > end.mergedHigh) {
        write(lastEnd, mark::kWithdrawnTop);
    } else if (end.strokeMark == mark::kBottom && last.mergedLow < end.mergedLow) {
        write(lastEnd, mark::kWithdrawnBottom);
    }
}

// The unfinished last stroke: the extreme since the last end, walking back
// from the last bar, gets a provisional mark once it lies more than two bars
// after that end. On equal prices the later bar keeps the extreme.
template <class Write>
void MarkProvisionalExtreme(std::vector<BarRecord>& bars, Write write) {
    Position x = bars.size() - 1;
    Position hiBar = x;
    Position loBar = x;
    float hi = bars[x].mergedHigh;
    float lo = bars[x].mergedLow;
    while (x != kFirstBar && bars[x].strokeMark != mark::kTop && bars[x].strokeMark != mark::kBottom) {
        if (bars[x].mergedHigh > hi) {
            hi = bars[x].mergedHigh;
            hiBar = x;
        }
        if (bars[x].mergedLow < lo) {
            lo = bars[x].mergedLow;
            loBar = x;
        }
        --x;
    }
    const BarRecord& stop = bars[x];
    if (stop.strokeMark == mark::kTop && bars[loBar].index - stop.index > 2) {
        write(loBar, mark::kProvisionalBottom);
    }
    if (stop.strokeMark == mark::kBottom && bars[hiBar].index - stop.index > 2) {
        write(hiBar, mark::kProvisionalTop);
    }
}

// Rule set 6: the first bar is a top, every fractal bar its fractal mark.
void CopyFractalMarks(std::vector<BarRecord>& bars) {
    bars.front().strokeMark = mark::kTop;
    for (Position p = 1; p < bars.size(); ++p) {
        const std::int32_t fractal = bars[p].fractalMark;
        if (fractal == 1) bars[p].strokeMark = mark::kTop;
        else if (fractal == -1) bars[p].strokeMark = mark::kBottom;
    }
}

}  // namespace

void AnalysisContext::MarkStrokes(std::int32_t strokeRule, std::int32_t zoneRule) {
    if (bars.empty()) return;  // no last bar to close or to walk back from
    const StrokeRuleSet& rules = StrokeRuleSetFor(strokeRule);
    if (bars.size() > 5) {
        if (rules.family == StrokeFamily::kFractalCopy) {
            CopyFractalMarks(bars);
            return;
        }
        StrokeRun run(bars, rules, zoneRule);
        for (Position p = 1; p + 1 < bars.size(); ++p) {
            Step(run, p);
        }
        CloseLastEnd(bars, run.lastEnd, [this](Position p, float value) { Assign(bars, p, value); });
    }
    MarkProvisionalExtreme(bars, [this](Position p, float value) { Assign(bars, p, value); });
}

// --- Resumed ------------------------------------------------------------

struct ResumableStrokes::Run {
    const StrokeRuleSet& rules;
    std::int32_t zoneRule;
    std::unique_ptr<StrokeRun> run;  // none before the first run, and while the checkpoint is the start
    StrokeRun::Snapshot checkpoint{};
    Position checkpointBar = 1;  // the cursor step the checkpoint stands before
    std::vector<StrokeRun::Write> log;
    std::vector<StrokeRun::Write>* Log() { return &log; }
    std::size_t changedFrom = 0;  // the first bar written in the last update
    void Written(const std::vector<StrokeRun::Write>& writes) {
        for (const StrokeRun::Write& w : writes) changedFrom = std::min(changedFrom, w.bar);
    }
};

ResumableStrokes::ResumableStrokes(std::int32_t strokeRule, std::int32_t zoneRule)
    : run_(std::make_unique<Run>(Run{StrokeRuleSetFor(strokeRule), zoneRule, nullptr, {}, 1, {}, 0})) {}
ResumableStrokes::~ResumableStrokes() = default;
ResumableStrokes::ResumableStrokes(ResumableStrokes&&) noexcept = default;
ResumableStrokes& ResumableStrokes::operator=(ResumableStrokes&&) noexcept = default;

std::size_t ResumableStrokes::ChangedFrom() const noexcept { return run_->changedFrom; }

void ResumableStrokes::Update(std::vector<BarRecord>& bars, std::size_t settledBefore) {
    Run& r = *run_;
    const std::size_t n = bars.size();
    r.changedFrom = n;
    if (r.rules.family == StrokeFamily::kFractalCopy) {
        // Each mark is its bar's fractal mark: copied again from the first bar that may have changed.
        if (n > 5) {
            r.changedFrom = bars.front().strokeMark == mark::kTop ? r.checkpointBar : 0;
            for (Position p = r.checkpointBar; p < n; ++p) bars[p].strokeMark = 0.0F;
            bars.front().strokeMark = mark::kTop;
            for (Position p = std::max<Position>(r.checkpointBar, 1); p < n; ++p) {
                const std::int32_t fractal = bars[p].fractalMark;
                if (fractal == 1) bars[p].strokeMark = mark::kTop;
                else if (fractal == -1) bars[p].strokeMark = mark::kBottom;
            }
            r.checkpointBar = std::max<Position>(r.checkpointBar, std::min(settledBefore, n));
        }
        return;
    }
    // Back to the checkpoint: the marks written since, newest first, then the working state.
    if (r.run) {
        for (auto w = r.log.rbegin(); w != r.log.rend(); ++w) r.run->Undo(*w);
    }
    r.Written(r.log);
    r.log.clear();
    if (n <= 5) return;  // too few bars for any stroke, as MarkStrokes has it
    if (r.checkpointBar == 1) {
        // The start: the run's first state reads the first bar, which may have changed.
        r.run = std::make_unique<StrokeRun>(bars, r.rules, r.zoneRule);
        // Room for as many bars again: the run's sets of marked bars are
        // made for the bars there are, and the bars after a chunk would
        // otherwise rebuild them at once.
        r.run->Grow(2 * n);
    } else {
        r.run->Grow(n);
        r.run->Restore(r.checkpoint);
    }
    StrokeRun& run = *r.run;
    run.log = r.Log();
    for (Position p = r.checkpointBar; p + 1 < n; ++p) {
        // Every step so far read only bars before p, and those are settled.
        if (p > r.checkpointBar && p <= settledBefore) {
            r.checkpoint = run.Save();
            r.checkpointBar = p;
            r.Written(r.log);
            r.log.clear();
        }
        Step(run, p);
    }
    auto write = [&run](Position p, float value) { run.SetMark(p, value); };
    CloseLastEnd(bars, run.lastEnd, write);
    MarkProvisionalExtreme(bars, write);
    r.Written(r.log);
}

}  // namespace qorb::detail
