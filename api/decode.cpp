#include "api/decode.h"

#include <algorithm>
#include <optional>

namespace qorb {
namespace {

struct End {
    std::size_t bar;
    Side side;
    bool provisional;
};

float PriceAt(const BarRecord& bar, Side side) { return side == Side::kTop ? bar.mergedHigh : bar.mergedLow; }

Move MoveBetween(std::span<const BarRecord> bars, const End& from, const End& to, Status status) {
    return Move{from.bar,
                to.bar,
                PriceAt(bars[from.bar], from.side),
                PriceAt(bars[to.bar], to.side),
                to.side == Side::kTop ? Direction::kUp : Direction::kDown,
                status};
}

// Moves between consecutive ends of opposite sides; an end of the same side
// as the one kept last is passed over.
template <class EndOf>
void Chain(std::span<const BarRecord> bars, EndOf endOf, std::vector<Move>& moves) {
    moves.clear();
    std::optional<End> last;
    for (std::size_t k = 0; k < bars.size(); ++k) {
        const std::optional<End> end = endOf(bars[k], k);
        if (!end) continue;
        if (last && last->side == end->side) continue;
        if (last) moves.push_back(MoveBetween(bars, *last, *end, end->provisional ? Status::kProvisional : Status::kConfirmed));
        last = end;
    }
}

std::optional<Side> SideOfMark(float value, float confirmed) {
    if (value == confirmed) return Side::kTop;
    if (value == -confirmed) return Side::kBottom;
    return std::nullopt;
}

std::optional<std::size_t> LastConfirmedEnd(std::span<const BarRecord> bars, auto isEnd) {
    for (std::size_t k = bars.size(); k-- > 0;) {
        if (isEnd(bars[k])) return k;
    }
    return std::nullopt;
}

LevelState LevelOf(std::span<const BarRecord> bars, std::span<const Move> moves, auto sideOfConfirmed) {
    LevelState level;
    // The last move of the chain; withdrawn strokes are history, not the current move.
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        if (move->status == Status::kWithdrawn) continue;
        level.direction = move->direction;
        level.startBar = move->startBar;
        level.status = move->status;
        break;
    }
    const auto end = LastConfirmedEnd(bars, [&](const BarRecord& b) { return sideOfConfirmed(b).has_value(); });
    if (end) {
        level.lastEndBar = *end;
        level.lastEndSide = sideOfConfirmed(bars[*end]);
        level.barsSinceEnd = bars.size() - 1 - *end;
    }
    return level;
}

std::optional<Side> StrokeEndSide(const BarRecord& b) { return SideOfMark(b.strokeMark, mark::kTop); }
std::optional<Side> SegmentEndSide(const BarRecord& b) {
    if (b.segmentMark == segment_mark::kTop) return Side::kTop;
    if (b.segmentMark == segment_mark::kBottom) return Side::kBottom;
    return std::nullopt;
}
std::optional<Side> MajorEndSide(const BarRecord& b) { return SideOfMark(b.majorSegmentMark, mark::kTop); }

}  // namespace

void DecodeFractals(std::span<const BarRecord> bars, std::vector<Fractal>& fractals) {
    fractals.clear();
    for (std::size_t k = 0; k < bars.size(); ++k) {
        const BarRecord& b = bars[k];
        if (b.fractalMark != 1 && b.fractalMark != -1) continue;
        const Side side = b.fractalMark == 1 ? Side::kTop : Side::kBottom;
        fractals.push_back({k, side, PriceAt(b, side), b.fractalEdge});
    }
}

void DecodeStrokes(std::span<const BarRecord> bars, bool withdrawn, std::vector<Move>& strokes) {
    Chain(bars, [](const BarRecord& b, std::size_t k) -> std::optional<End> {
        if (const auto side = SideOfMark(b.strokeMark, mark::kTop)) return End{k, *side, false};
        if (const auto side = SideOfMark(b.strokeMark, mark::kProvisionalTop)) return End{k, *side, true};
        return std::nullopt;
    }, strokes);
    if (!withdrawn) return;
    // The stroke each withdrawn end closed before it was withdrawn.
    std::optional<std::size_t> lastTop, lastBottom;  // latest bar marked +-1 or +-2 of each side
    const std::size_t chained = strokes.size();
    for (std::size_t k = 0; k < bars.size(); ++k) {
        const float m = bars[k].strokeMark;
        const bool top = m == mark::kTop || m == mark::kWithdrawnTop;
        const bool bottom = m == mark::kBottom || m == mark::kWithdrawnBottom;
        if (m == mark::kWithdrawnTop && lastBottom) {
            strokes.push_back(MoveBetween(bars, {*lastBottom, Side::kBottom, false}, {k, Side::kTop, false}, Status::kWithdrawn));
        } else if (m == mark::kWithdrawnBottom && lastTop) {
            strokes.push_back(MoveBetween(bars, {*lastTop, Side::kTop, false}, {k, Side::kBottom, false}, Status::kWithdrawn));
        }
        if (top) lastTop = k;
        if (bottom) lastBottom = k;
    }
    if (strokes.size() != chained) {
        std::stable_sort(strokes.begin(), strokes.end(), [](const Move& a, const Move& b) {
            return a.endBar != b.endBar ? a.endBar < b.endBar : a.startBar < b.startBar;
        });
    }
}

void DecodeSegments(std::span<const BarRecord> bars, std::vector<Move>& segments) {
    Chain(bars, [](const BarRecord& b, std::size_t k) -> std::optional<End> {
        if (b.segmentMark == segment_mark::kTop) return End{k, Side::kTop, false};
        if (b.segmentMark == segment_mark::kBottom) return End{k, Side::kBottom, false};
        if (b.segmentMark == segment_mark::kProvisionalTop) return End{k, Side::kTop, true};
        if (b.segmentMark == segment_mark::kProvisionalBottom) return End{k, Side::kBottom, true};
        return std::nullopt;
    }, segments);
}

void DecodeMajorSegments(std::span<const BarRecord> bars, std::vector<Move>& moves) {
    Chain(bars, [](const BarRecord& b, std::size_t k) -> std::optional<End> {
        if (const auto side = MajorEndSide(b)) return End{k, *side, false};
        return std::nullopt;
    }, moves);
    // The unfinished move after the last end: to the extreme reached since.
    std::optional<End> last;
    if (!moves.empty()) {
        const Move& m = moves.back();
        last = End{m.endBar, m.direction == Direction::kUp ? Side::kTop : Side::kBottom, false};
    } else if (const auto k = LastConfirmedEnd(bars, [](const BarRecord& b) { return MajorEndSide(b).has_value(); })) {
        last = End{*k, *MajorEndSide(bars[*k]), false};
    }
    if (last && last->bar + 1 < bars.size()) {
        const Side toward = last->side == Side::kTop ? Side::kBottom : Side::kTop;
        std::size_t extreme = bars.size() - 1;
        for (std::size_t k = bars.size() - 1; k-- > last->bar + 1;) {
            const bool further = toward == Side::kTop ? bars[k].mergedHigh > bars[extreme].mergedHigh
                                                      : bars[k].mergedLow < bars[extreme].mergedLow;
            if (further) extreme = k;
        }
        moves.push_back(MoveBetween(bars, *last, {extreme, toward, true}, Status::kProvisional));
    }
}

void DecodeZones(std::span<const ZoneRecord> zones, std::span<const SegmentRecord> list, std::span<const Move> moves,
                 bool perSegment, std::vector<Zone>& records) {
    const bool sortedByStart = std::is_sorted(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
        return a.startBar < b.startBar;
    });
    // The move of each group: the k-th record of the list, matched to a decoded
    // move by its bars; one past the last, the move that starts where the list ends.
    auto moveOfGroup = [&](std::int32_t group) -> std::optional<std::size_t> {
        if (!perSegment || list.empty() || group < 1) return std::nullopt;
        const auto g = static_cast<std::size_t>(group);
        std::size_t start = 0, end = 0;
        bool tail = false;
        if (g <= list.size()) {
            const SegmentRecord& s = list[g - 1];
            const std::int32_t from = s.direction > 0 ? s.bottomIndex : s.topIndex;
            const std::int32_t to = s.direction > 0 ? s.topIndex : s.bottomIndex;
            if (from < 1 || to < 1) return std::nullopt;
            start = static_cast<std::size_t>(from - 1);
            end = static_cast<std::size_t>(to - 1);
        } else if (g == list.size() + 1) {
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
        records.push_back(Zone{static_cast<std::size_t>(std::max(z.startIndex, 1) - 1),
                               static_cast<std::size_t>(std::max(z.endIndex, 1) - 1),
                               z.bandTop, z.bandBottom, z.bandMid, z.rangeHigh, z.rangeLow, z.legCount, z.kind,
                               z.group, z.number, moveOfGroup(z.group)});
    }
}

State StateAtLastBar(std::span<const BarRecord> bars, std::span<const float> close, std::span<const Move> strokes,
                     std::span<const Move> segments, std::span<const Move> majorSegments,
                     std::span<const Zone> zones, bool perSegment) {
    State state;
    state.bars = bars.size();
    if (bars.empty()) return state;
    state.lastClose = close.back();
    state.stroke = LevelOf(bars, strokes, &StrokeEndSide);
    state.segment = LevelOf(bars, segments, &SegmentEndSide);
    state.majorSegment = LevelOf(bars, majorSegments, &MajorEndSide);
    if (perSegment && !segments.empty()) {
        const std::size_t current = segments.size() - 1;
        for (const Zone& zone : zones) {
            if (zone.move == current && (!state.zone || zone.endBar >= state.zone->endBar)) state.zone = zone;
        }
        if (state.zone) state.closeVsZone = PlaceAgainst(state.lastClose, *state.zone);
    }
    return state;
}

}  // namespace qorb
