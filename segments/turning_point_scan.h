// The scan shared by every builder that turns end marks on the bars into
// moves between consecutive opposite turning points (legs, segments, major
// segments). The builders differ only in the word they read and where the
// records go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "context/records.h"

namespace qorb::detail {

// What a bar's end mark makes of it.
enum class Turn : std::int8_t { kBottom = -1, kNone = 0, kTop = 1 };

// A float end mark (strokeMark, majorSegmentMark): only exactly 1.0 and -1.0
// are turning points; withdrawn, provisional and any other values are not.
[[nodiscard]] constexpr Turn TurnOfFloatMark(float value) noexcept {
    if (value == mark::kTop) return Turn::kTop;
    if (value == mark::kBottom) return Turn::kBottom;
    return Turn::kNone;
}

// An integer segment end mark: the provisional ends (+-100) are not turning points.
[[nodiscard]] constexpr Turn TurnOfSegmentMark(std::int32_t value) noexcept {
    if (value == segment_mark::kTop) return Turn::kTop;
    if (value == segment_mark::kBottom) return Turn::kBottom;
    return Turn::kNone;
}

// One move found by the scan: `seq` is the ordinal of the turning point it
// ends at (the first move of a scan has 2), `upper` and `lower` the bars at its
// two ends, `direction` +1 for a rise (lower bar first) and -1 for a fall.
struct TurnMove {
    std::int32_t seq;
    const BarRecord& upper;
    const BarRecord& lower;
    std::int32_t direction;
};

// The scan's walk: the turning point taken last and how many were taken.
// The first turning point only opens the count; a turning point of the same
// kind as the one taken last is passed over and does not replace it.
template <class TurnOf, class Emit>
class TurningPointWalk {
public:
    TurningPointWalk(TurnOf turnOf, Emit& emit, const BarRecord* previous = nullptr, std::int32_t count = 0)
        : turnOf_(turnOf), emit_(emit), previous_(previous), count_(count) {}

    void Visit(const BarRecord& bar) {
        const Turn turn = turnOf_(bar);
        if (turn == Turn::kNone) return;
        if (count_ == 0) {
            previous_ = &bar;
            count_ = 1;
            return;
        }
        const Turn opposite = turn == Turn::kTop ? Turn::kBottom : Turn::kTop;
        if (turnOf_(*previous_) != opposite) return;
        ++count_;
        if (turn == Turn::kTop) {
            emit_(TurnMove{count_, bar, *previous_, +1});
        } else {
            emit_(TurnMove{count_, *previous_, bar, -1});
        }
        previous_ = &bar;
    }

private:
    TurnOf turnOf_;
    Emit& emit_;
    const BarRecord* previous_;
    std::int32_t count_;
};

// Visits the bars in `endBars` between the first and the last bar (those two
// never count) with `walk`.
template <class Walk>
void VisitEndBars(std::span<const BarRecord> bars, std::span<const std::size_t> endBars, Walk& walk) {
    for (const std::size_t k : endBars) {
        if (k >= 1 && k + 1 < bars.size()) walk.Visit(bars[k]);
    }
}

// Visits the bars between the first and the last one (those two never count)
// and hands `emit` every move from one turning point to the next opposite one.
// turnOf(const BarRecord&) -> Turn; emit(const TurnMove&).
//
// `endBars`, when not empty, lists in bar order every bar that may be a
// turning point; the scan then visits those bars alone.
template <class TurnOf, class Emit>
void ScanTurningPoints(std::span<const BarRecord> bars, std::span<const std::size_t> endBars, TurnOf turnOf,
                       Emit emit) {
    if (bars.size() < 3) return;
    TurningPointWalk<TurnOf, Emit> walk(turnOf, emit);
    if (endBars.empty()) {
        for (std::size_t k = 1; k + 1 < bars.size(); ++k) walk.Visit(bars[k]);
        return;
    }
    VisitEndBars(bars, endBars, walk);
}

// The same scan taken up again just after the turning point at bar `taken`,
// the `count`th it took, where the move to it was the last one handed over:
// `endBars` lists every bar after `taken` that may be a turning point.
template <class TurnOf, class Emit>
void ScanTurningPointsFrom(std::span<const BarRecord> bars, std::span<const std::size_t> endBars, std::size_t taken,
                           std::int32_t count, TurnOf turnOf, Emit emit) {
    if (bars.size() < 3) return;
    TurningPointWalk<TurnOf, Emit> walk(turnOf, emit, &bars[taken], count);
    VisitEndBars(bars, endBars, walk);
}

template <class TurnOf, class Emit>
void ScanTurningPoints(std::span<const BarRecord> bars, TurnOf turnOf, Emit emit) {
    ScanTurningPoints(bars, {}, turnOf, emit);
}

[[nodiscard]] inline SegmentRecord SegmentRecordOf(const TurnMove& move) noexcept {
    return SegmentRecord{move.seq,
                         move.upper.index,
                         move.lower.index,
                         move.upper.mergedHigh,
                         move.lower.mergedLow,
                         move.direction};
}

// Replaces `segments` with the moves between the turning points that turnOf reads.
// `endBars` as ScanTurningPoints reads it.
template <class TurnOf>
void RebuildSegmentsFromMarks(std::span<const BarRecord> bars, std::span<const std::size_t> endBars, TurnOf turnOf,
                              std::vector<SegmentRecord>& segments) {
    segments.clear();
    ScanTurningPoints(bars, endBars, turnOf,
                      [&segments](const TurnMove& move) { segments.push_back(SegmentRecordOf(move)); });
}

// The same list kept for a growing series, brought up to date on every call.
class ResumedSegmentScan {
public:
    // `segments` holds the list of the last call, and no bar before `from`
    // changed its mark or prices, joined `endBars` or left it since (the bar
    // that was last then counts as changed: the scan leaves the last bar
    // out). The moves that end before `from` are kept and the scan takes up
    // again at the end of the last one kept; with none kept, at `from`, after
    // the first turning point if one lies before it (every turning point
    // between the two is then of the same kind as the first, and passed
    // over). Returns how many moves were kept. An empty `endBars` means no bar.
    template <class TurnOf>
    std::size_t Update(std::span<const BarRecord> bars, std::span<const std::size_t> endBars, std::size_t from,
                       TurnOf turnOf, std::vector<SegmentRecord>& segments) {
        auto endBarOf = [](const SegmentRecord& s) {
            return static_cast<std::size_t>(s.direction > 0 ? s.topIndex : s.bottomIndex) - 1;
        };
        while (!segments.empty() && endBarOf(segments.back()) >= from) segments.pop_back();
        const std::size_t kept = segments.size();
        const auto emit = [&segments](const TurnMove& move) { segments.push_back(SegmentRecordOf(move)); };
        if (bars.size() < 3) return kept;
        if (!segments.empty()) {
            const std::size_t lastEnd = endBarOf(segments.back());
            const auto after = std::ranges::upper_bound(endBars, lastEnd);
            ScanTurningPointsFrom(bars, std::span(after, endBars.end()), lastEnd, segments.back().seq, turnOf, emit);
            return kept;
        }
        if (firstTurn_ >= from) firstTurn_ = kNoBar;  // none before `from`
        const auto rest = std::span(std::ranges::lower_bound(endBars, from), endBars.end());
        if (firstTurn_ == kNoBar) {
            for (const std::size_t k : rest) {
                if (k >= 1 && k + 1 < bars.size() && turnOf(bars[k]) != Turn::kNone) {
                    firstTurn_ = k;
                    break;
                }
            }
            if (firstTurn_ == kNoBar) return kept;
            ScanTurningPoints(bars, rest.subspan(static_cast<std::size_t>(
                                        std::ranges::lower_bound(rest, firstTurn_) - rest.begin())),
                              turnOf, emit);
            return kept;
        }
        ScanTurningPointsFrom(bars, rest, firstTurn_, 1, turnOf, emit);
        return kept;
    }

private:
    static constexpr std::size_t kNoBar = static_cast<std::size_t>(-1);
    std::size_t firstTurn_ = kNoBar;  // the first turning point the scan took
};

template <class TurnOf>
void RebuildSegmentsFromMarks(std::span<const BarRecord> bars, TurnOf turnOf,
                              std::vector<SegmentRecord>& segments) {
    RebuildSegmentsFromMarks(bars, {}, turnOf, segments);
}

}  // namespace qorb::detail
