// The page `qorb scan --charts` writes beside the charts: every scanned file
// with its state at the last bar, each symbol linking to its chart.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "qorb/analysis.h"
#include "tools/qorb/scan.h"

namespace qorb::tool {

// A page listing scanned files with their state at the last bar; charts[i] is
// the file name (relative to the index) of rows[i]'s chart, empty for none.
void WriteChartIndex(std::ostream& out, const std::vector<ScanRow>& rows, const std::vector<std::string>& charts,
                     const qorb::Options& options);

// Chart file names for the scanned files, one per path: the file's stem with
// anything but letters, digits, '-', '_' and '.' replaced, made unique, ending
// in ".html"; "index.html" stays free for the index.
std::vector<std::string> ChartFileNames(const std::vector<std::string>& paths);

}  // namespace qorb::tool
