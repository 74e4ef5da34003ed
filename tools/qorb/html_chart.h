// The pages qorb writes: the interactive chart of one file (chart/page.h),
// with its terminal summary and file names, and the index of a scan.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "qorb/analysis.h"
#include "tools/qorb/chart/file_names.h"
#include "tools/qorb/chart/page.h"
#include "tools/qorb/chart/summary.h"
#include "tools/qorb/scan.h"

namespace qorb::tool {

// A page listing scanned files with their state at the last bar; charts[i] is
// the file name (relative to the index) of rows[i]'s chart, empty for none.
void WriteChartIndex(std::ostream& out, const std::vector<ScanRow>& rows, const std::vector<std::string>& charts,
                     const qorb::Options& options);

}  // namespace qorb::tool
