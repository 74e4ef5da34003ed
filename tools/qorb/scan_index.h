// The page `qorb scan --charts` writes beside the charts: every scanned file
// with its state at the last bar, each symbol linking to its chart.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "qorb/analysis.h"
#include "tools/qorb/chart/file_names.h"
#include "tools/qorb/scan.h"

namespace qorb::tool {

// A page listing scanned files, in the order given, with their state at the
// last bar (bars, last close, the moves, the zone, and the bars in words): a
// line per timeframe of a file scanned at several, a line otherwise.
// charts[i][k] is the file name (relative to the index) of the chart of
// rows[i] at its k-th timeframe, empty for none.
void WriteChartIndex(std::ostream& out, const std::vector<ScanRow>& rows,
                     const std::vector<std::vector<std::string>>& charts, const qorb::Options& options);

}  // namespace qorb::tool
