#include "tools/qorb/chart/file_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include <fmt/format.h>

namespace qorb::tool {

std::vector<std::string> ChartFileNames(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    std::set<std::string> taken{"index"};  // compared in lower case, for file systems that ignore case
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    for (const std::string& path : paths) {
        std::string stem = std::filesystem::path(path).stem().string();
        for (char& c : stem) {
            const auto u = static_cast<unsigned char>(c);
            if (!(std::isalnum(u) != 0 && u < 0x80) && c != '-' && c != '_' && c != '.') c = '_';
        }
        if (stem.empty() || stem.front() == '.') stem.insert(0, "chart");
        std::string name = stem;
        for (int k = 2; taken.count(lower(name)) != 0; ++k) name = fmt::format("{}-{}", stem, k);
        taken.insert(lower(name));
        names.push_back(name + ".html");
    }
    return names;
}

}  // namespace qorb::tool
