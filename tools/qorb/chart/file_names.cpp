/*
 * Builds the chart page file names for a scan from the input paths' stems. A shared set of taken
 * lower-case names keeps every result distinct, including across timeframes. "index" is reserved
 * before any path is seen.
 */
#include "tools/qorb/chart/file_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include <fmt/format.h>

namespace qorb::tool {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A file name's stem made safe: letters, digits, '-', '_' and '.' kept.
std::string SafeStem(const std::string& path) {
    std::string stem = std::filesystem::path(path).stem().string();
    for (char& c : stem) {
        const auto u = static_cast<unsigned char>(c);
        // Only ASCII letters and digits survive, so a byte above 0x7F never passes, whatever the
        // locale: "S&P 500" becomes "S_P_500".
        if (!(std::isalnum(u) != 0 && u < 0x80) && c != '-' && c != '_' && c != '.') c = '_';
    }
    // An empty stem, or one that starts with a dot, gets "chart" in front, so ".x" becomes
    // "chart.x". This keeps the name from being empty or a hidden dot file.
    if (stem.empty() || stem.front() == '.') stem.insert(0, "chart");
    return stem;
}

}  // namespace

std::vector<std::vector<std::string>> ChartFileNames(const std::vector<std::string>& paths,
                                                     const std::vector<std::string>& timeframes) {
    std::vector<std::vector<std::string>> names;
    std::set<std::string> taken{"index"};  // compared in lower case, for file systems that ignore case
    for (const std::string& path : paths) {
        const std::string stem = SafeStem(path);
        auto& each = names.emplace_back();
        // The loop runs once even without timeframes, so each path still gets its bare stem.
        for (std::size_t k = 0; k < std::max<std::size_t>(timeframes.size(), 1); ++k) {
            const std::string wanted = timeframes.empty() ? stem : stem + "." + timeframes[k];
            std::string name = wanted;
            // The counter is added to the wanted name, not to the last try. "aapl" then "AAPL"
            // gives "AAPL-2". If "AAPL-2" is also taken, the next try is "AAPL-3".
            for (int n = 2; taken.count(Lower(name)) != 0; ++n) name = fmt::format("{}-{}", wanted, n);
            taken.insert(Lower(name));
            each.push_back(name + ".html");
        }
    }
    return names;
}

std::vector<std::string> ChartFileNames(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    // Each inner list has exactly one name here, since no timeframes are passed.
    for (auto& each : ChartFileNames(paths, {})) names.push_back(std::move(each.front()));
    return names;
}

}  // namespace qorb::tool
