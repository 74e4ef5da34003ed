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
// So every point before D stands, with its zone index, except a divergence
// point still open at D (no end before D decided its pullback): a later end
// may void it. The finder searches from D or from the earliest open one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "qorb/points.h"

namespace qorb::detail {

// std::partition_point(first, last, pred), searched from the end in steps
// that double: the finder's searches fall near the end of its lists (a
// growing series changes its tail), so a search costs the log of the distance
// from the end, not of the list's length.
template <class It, class Pred>
It PartitionPointFromEnd(It first, It last, Pred pred) {
    // Every element from `last` on is past the point.
    std::ptrdiff_t step = 1;
    while (last != first) {
        const It probe = last - std::min(step, last - first);
        if (pred(*probe)) return std::partition_point(probe + 1, last, pred);
        last = probe;
        step *= 2;
    }
    return first;
}

// A zone's group and end bar.
using GroupEnd = std::pair<std::int32_t, std::size_t>;

// One level's records and the two indexes of its zones the finder reads.
struct LevelRecords {
    std::span<const Move> legs;            // strokes without the withdrawn ones, or segments
    std::span<const Zone> zones;           // segment zones, or major zones
    std::span<const GroupEnd> groupEnds;   // of every zone, sorted
    std::span<const std::size_t> endReach; // per zone, the latest end bar of it and the zones before it;
                                           // needed only when searching from a bar above 0
    // The size of a zone's group as it stood at a bar; null: its size in `zones`.
    const GroupSizeAt* groupSizeAt = nullptr;
    std::span<const double> strengths = {};  // per leg, its LegStrength under the options' measure, kept by
                                             // the caller; empty: summed over the leg's bars when read
};

// The strength of `leg` whose strength over its bars up to `through` (included)
// is `sofar`, extended over the bars after it: the same sum in the same order
// as LegStrength, so extending a leg whose end moved on is exact. With
// through == leg.startBar and sofar 0 it is LegStrength.
double ExtendStrength(std::span<const double> histogram, const Move& leg, std::size_t through, double sofar,
                      StrengthMeasure measure) noexcept;

// The finder's working lists, kept between calls so that a growing series
// allocates nothing per bar once they have grown.
struct FinderScratch {
    std::vector<Point> candidates, firsts, open, seconds;
    std::vector<std::size_t> leaving, firstLegs, openLegs, openFirsts, order;
    std::vector<std::uint8_t> usedBuy, usedSell;
};

// groupEnds of a zone list.
void GroupEndsOf(std::span<const Zone> zones, std::vector<GroupEnd>& out);
// endReach of a zone list, the first `from` entries of `out` kept (the zones below `from` unchanged).
void EndReachOf(std::span<const Zone> zones, std::size_t from, std::vector<std::size_t>& out);

// The points of the levels asked for, found again from the bars `from`
// (per level, indexed by Level; SIZE_MAX: none) or from an earlier divergence
// point still open there (a later end may yet void it), into `points`
// (cleared first) in FindPoints' order, from the first bar found again on;
// returns that bar. `shown`: the points found before (by bar): those before
// the bar returned stand.
std::size_t FindPointsFrom(const LevelRecords& stroke, const LevelRecords& segment, std::span<const double> histogram,
                           const PointOptions& options, std::array<std::size_t, 2> from, std::span<const Point> shown,
                           FinderScratch& scratch, std::vector<Point>& points);

}  // namespace qorb::detail
