// A plain reference of the point finder: reads the per-bar marks and merged
// prices, and judges every end against every zone by brute force. Slow and
// written apart from points/, for the agreement test only.
#pragma once

#include <span>
#include <vector>

#include "qorb/points.h"

namespace qorb::reference {

std::vector<double> Histogram(std::span<const float> close, int fast, int slow, int signal);

std::vector<Point> Points(const Analysis& analysis, std::span<const float> close, const PointOptions& options);

}  // namespace qorb::reference
