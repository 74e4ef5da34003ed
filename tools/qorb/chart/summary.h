// What a person takes in at a glance, for the terminal, beside a chart.
#pragma once

#include <string>

#include "qorb/analysis.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {

// The file, the options, the state at the last bar (stroke, segment, major
// segment, the zone of the current segment and the last close against it)
// and counts of the structure.
[[nodiscard]] std::string ChartSummary(const PriceFile& prices, const qorb::Analysis& analysis);

}  // namespace qorb::tool
