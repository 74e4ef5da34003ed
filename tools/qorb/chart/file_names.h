// The names of the chart files `qorb scan --charts` writes beside its index.
#pragma once

#include <string>
#include <vector>

namespace qorb::tool {

// Chart file names for the scanned files, one per path: the file's stem with
// anything but letters, digits, '-', '_' and '.' replaced, made unique
// (ignoring case, for file systems that do), ending in ".html"; "index.html"
// stays free for the index.
[[nodiscard]] std::vector<std::string> ChartFileNames(const std::vector<std::string>& paths);

// The same with a name per timeframe of each file ("AAPL.1h.html"), all of
// them distinct; without timeframes, one name per file as above.
[[nodiscard]] std::vector<std::vector<std::string>> ChartFileNames(const std::vector<std::string>& paths,
                                                                   const std::vector<std::string>& timeframes);

}  // namespace qorb::tool
