// The point finder over record lists kept by the caller, for a series that
// grows: the points at bars from a given one on are found again, the earlier
// ones stand. FindPoints is the same finder from bar 0.
//
// Which points of a level a change can reach. Let D be the least of: the
// start bar of the first of the level's legs that changed (0 when the first
// did); the start bar of every zone of every group from the group of the first
// of its zones that changed (zones come in the order of their groups); and,
// after a revision, the last bar (its momentum changed). A point at a bar
// before D reads only legs that ended before D (those are unchanged, and so
// is the momentum of their bars), zones whose group did not change (its count
// and ends are the same), and the zones ending at or before the start of its
// legs, which all ended before D; a zone that changed starts at D or later.
// So every point before D stands, with its zone index; the finder searches
// from D on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qorb/points.h"

namespace qorb::points_detail {

// A zone's group and end bar.
using GroupEnd = std::pair<std::int32_t, std::size_t>;

// One level's records and the two indexes of its zones the finder reads.
struct LevelRecords {
    std::span<const Move> legs;            // strokes without the withdrawn ones, or segments
    std::span<const Zone> zones;           // segment zones, or major zones
    std::span<const GroupEnd> groupEnds;   // of every zone, sorted
    std::span<const std::size_t> endReach; // per zone, the latest end bar of it and the zones before it;
                                           // needed only when searching from a bar above 0
};

// The finder's working lists, kept between calls so that a growing series
// allocates nothing per bar once they have grown.
struct FinderScratch {
    std::vector<Point> candidates, firsts, open, seconds;
    std::vector<std::size_t> leaving, firstLegs, openLegs, order;
    std::vector<std::uint8_t> usedBuy, usedSell;
};

// groupEnds of a zone list.
void GroupEndsOf(std::span<const Zone> zones, std::vector<GroupEnd>& out);
// endReach of a zone list, the first `from` entries of `out` kept (the zones below `from` unchanged).
void EndReachOf(std::span<const Zone> zones, std::size_t from, std::vector<std::size_t>& out);

// The points of the levels asked for at bars from the lesser of `from` on,
// into `points` (cleared first) in FindPoints' order. `from`: per level
// (indexed by Level), the first bar whose points are found again (SIZE_MAX:
// none); `shown`: the points found before (by bar): those of a level before
// its own `from` stand.
void FindPointsFrom(const LevelRecords& stroke, const LevelRecords& segment, std::span<const double> histogram,
                    const PointOptions& options, std::array<std::size_t, 2> from, std::span<const Point> shown,
                    FinderScratch& scratch, std::vector<Point>& points);

}  // namespace qorb::points_detail
