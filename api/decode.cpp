/*
 * Turns what the stages leave into public records and builds the state at the last bar.
 * DecodeZones copies each zone record with its one-based bar indices made zero-based, and finds
 * the move of its group among the decoded moves of that level. StateAtLastBar scans back over the
 * bars once per level for the latest confirmed end, then hands those ends to StateFromEnds.
 * StateFromEnds uses LevelAt for each of the three levels and picks the zone of the last segment.
 * Output vectors are cleared and refilled.
 */
#include "api/decode.h"

#include <algorithm>
#include <optional>

#include "api/record_walks.h"

namespace qorb::detail {
namespace {

// Scans from the last bar backwards, so the first match is the latest end. `k-- > 0` also handles
// an empty span, which gives nullopt.
std::optional<std::size_t> LastConfirmedEnd(std::span<const BarRecord> bars, auto isEnd) {
    for (std::size_t k = bars.size(); k-- > 0;) {
        if (isEnd(bars[k])) return k;
    }
    return std::nullopt;
}

// One level of the state: the last move that is not withdrawn (withdrawn
// strokes are history, not the current move), and the latest confirmed end.
LevelState LevelAt(std::span<const BarRecord> bars, std::span<const Move> moves, std::optional<std::size_t> lastEnd,
                   std::optional<Side> (*sideOfConfirmed)(const BarRecord&)) {
    LevelState level;
    // Walks the moves from the last one back and stops at the first that is not withdrawn. If
    // every move is withdrawn or there are none, the level keeps its default direction, start and
    // status.
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        if (move->status == Status::kWithdrawn) continue;
        level.direction = move->direction;
        level.startBar = move->startBar;
        level.status = move->status;
        break;
    }
    if (lastEnd) {
        level.lastEndBar = *lastEnd;
        level.lastEndSide = sideOfConfirmed(bars[*lastEnd]);
        // Counts bars after the end. With 10 bars and the last end at bar 7: 10 - 1 - 7 = 2.
        level.barsSinceEnd = bars.size() - 1 - *lastEnd;
    }
    return level;
}

}  // namespace

// Only ±mark::kTop counts as a confirmed stroke end. Provisional and withdrawn marks give none.
std::optional<Side> StrokeEndSide(const BarRecord& b) { return record_walk::SideOfMark(b.strokeMark, mark::kTop); }
std::optional<Side> SegmentEndSide(const BarRecord& b) {
    // Provisional segment marks are not confirmed ends, so they fall through to none.
    if (b.segmentMark == segment_mark::kTop) return Side::kTop;
    if (b.segmentMark == segment_mark::kBottom) return Side::kBottom;
    return std::nullopt;
}
std::optional<Side> MajorEndSide(const BarRecord& b) { return record_walk::SideOfMark(b.majorSegmentMark, mark::kTop); }

void DecodeZones(std::span<const ZoneRecord> zones, std::span<const SegmentRecord> list, std::span<const Move> moves,
                 bool perSegment, std::vector<Zone>& records) {
    // One pass to check the order, so the other overload can use a binary search per zone.
    const bool sortedByStart = std::is_sorted(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
        return a.startBar < b.startBar;
    });
    DecodeZones(zones, list, moves, perSegment, sortedByStart, records);
}

void DecodeZones(std::span<const ZoneRecord> zones, std::span<const SegmentRecord> list, std::span<const Move> moves,
                 bool perSegment, bool sortedByStart, std::vector<Zone>& records) {
    // The move of each group: the k-th record of the list, matched to a decoded
    // move by its bars; one past the last, the move that starts where the list ends.
    auto moveOfGroup = [&](std::int32_t group) -> std::optional<std::size_t> {
        // Groups are one-based. Group 0 or below, whole-range zones, or an empty list have no
        // move.
        if (!perSegment || list.empty() || group < 1) return std::nullopt;
        const auto g = static_cast<std::size_t>(group);
        std::size_t start = 0, end = 0;
        bool tail = false;
        if (g <= list.size()) {
            const SegmentRecord& s = list[g - 1];
            // An up segment (direction > 0) runs from its bottom to its top. List indices are
            // one-based, so bottomIndex 5 gives bar 4.
            const std::int32_t from = s.direction > 0 ? s.bottomIndex : s.topIndex;
            const std::int32_t to = s.direction > 0 ? s.topIndex : s.bottomIndex;
            // An index below 1 names no bar.
            if (from < 1 || to < 1) return std::nullopt;
            start = static_cast<std::size_t>(from - 1);
            end = static_cast<std::size_t>(to - 1);
        } else if (g == list.size() + 1) {
            // The group one past the list is the unfinished move that starts at the last segment's
            // far end. Only its start is matched (`tail`).
            const SegmentRecord& s = list.back();
            const std::int32_t from = s.direction > 0 ? s.topIndex : s.bottomIndex;
            if (from < 1) return std::nullopt;
            start = static_cast<std::size_t>(from - 1);
            tail = true;
        } else {
            return std::nullopt;
        }
        // Moves decoded in bar order are found by a search on their first
        // bar; the first match among equal starts is the one a scan finds.
        std::size_t i = 0;
        // Jumps to the first move starting at `start`. The loop below then stops at the first move
        // with another start. Unsorted moves are scanned in full.
        if (sortedByStart) {
            i = static_cast<std::size_t>(
                std::lower_bound(moves.begin(), moves.end(), start,
                                 [](const Move& m, std::size_t bar) { return m.startBar < bar; }) -
                moves.begin());
        }
        for (; i < moves.size(); ++i) {
            if (sortedByStart && moves[i].startBar != start) break;
            if (moves[i].startBar == start && (tail || moves[i].endBar == end)) return i;
        }
        return std::nullopt;
    };
    records.clear();
    for (const ZoneRecord& z : zones) {
        // Indices are clamped to at least 1 before the minus one, so 0 or a negative index maps to
        // bar 0.
        records.push_back(Zone{static_cast<std::size_t>(std::max(z.startIndex, 1) - 1),
                               static_cast<std::size_t>(std::max(z.endIndex, 1) - 1),
                               z.bandTop, z.bandBottom, z.bandMid, z.rangeHigh, z.rangeLow, z.legCount, z.kind,
                               z.group, z.number, moveOfGroup(z.group)});
    }
}

State StateFromEnds(std::span<const BarRecord> bars, std::span<const float> close, std::span<const Move> strokes,
                    std::span<const Move> segments, std::span<const Move> majorSegments, std::span<const Zone> zones,
                    bool perSegment, const LastEnds& ends) {
    State state;
    state.bars = bars.size();
    // With no bars, only `bars` (0) is set and `close` is not read.
    if (bars.empty()) return state;
    state.lastClose = close.back();
    state.stroke = LevelAt(bars, strokes, ends.stroke, &StrokeEndSide);
    state.segment = LevelAt(bars, segments, ends.segment, &SegmentEndSide);
    state.majorSegment = LevelAt(bars, majorSegments, ends.majorSegment, &MajorEndSide);
    // Only zones of the last segment qualify. Among them the one with the latest end bar wins, and
    // `>=` lets a later zone win a tie.
    if (perSegment && !segments.empty()) {
        const std::size_t current = segments.size() - 1;
        for (const Zone& zone : zones) {
            if (zone.move == current && (!state.zone || zone.endBar >= state.zone->endBar)) state.zone = zone;
        }
        // closeVsZone is set only when such a zone exists.
        if (state.zone) state.closeVsZone = PlaceAgainst(state.lastClose, *state.zone);
    }
    return state;
}

State StateAtLastBar(std::span<const BarRecord> bars, std::span<const float> close, std::span<const Move> strokes,
                     std::span<const Move> segments, std::span<const Move> majorSegments,
                     std::span<const Zone> zones, bool perSegment) {
    auto lastEnd = [&](std::optional<Side> (*sideOf)(const BarRecord&)) {
        return LastConfirmedEnd(bars, [&](const BarRecord& b) { return sideOf(b).has_value(); });
    };
    // Three backward scans, one per level, each stopping at that level's latest end.
    const LastEnds ends{lastEnd(&StrokeEndSide), lastEnd(&SegmentEndSide), lastEnd(&MajorEndSide)};
    return StateFromEnds(bars, close, strokes, segments, majorSegments, zones, perSegment, ends);
}

}  // namespace qorb::detail
