// The point finder over the record lists themselves, for callers that keep
// the lists and the histogram as a series grows (FindPoints builds both from
// an Analysis and its closes).
#pragma once

#include <span>
#include <vector>

#include "qorb/points.h"

namespace qorb::points_detail {

// The points of the levels asked for, into `points` (cleared first), in
// FindPoints' order. `strokeLegs`: the strokes without the withdrawn ones.
void FindPointsIn(std::span<const Move> strokeLegs, std::span<const Move> segments, std::span<const Zone> zones,
                  std::span<const Zone> majorZones, std::span<const double> histogram, const PointOptions& options,
                  std::vector<Point>& points);

}  // namespace qorb::points_detail
