// A plain reference of the point finder: reads the per-bar marks and merged
// prices, and judges every end against every zone by brute force. Slow and
// written apart from points/, for the agreement test only.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "qorb/points.h"

namespace qorb::reference {

std::vector<double> Histogram(std::span<const float> close, int fast, int slow, int signal);

// The analysis of the first `bars` bars of the series.
using PrefixAnalysis = std::function<const Analysis&(std::size_t bars)>;

// Without `prefix`, a B1/S1's minimum zones are counted in `analysis`; with it,
// in the analysis of the bars up to its leaving leg's end, in the group of the
// zone of its zone's kind and start bar there.
std::vector<Point> Points(const Analysis& analysis, std::span<const float> close, const PointOptions& options,
                          const PrefixAnalysis& prefix = {});

// The size of a zone's group at a bar for FindPoints, read off the analysis of
// the prefix: the plain counterpart of the history's log of group sizes.
GroupSizeAt GroupSizes(const PrefixAnalysis& prefix);

}  // namespace qorb::reference
