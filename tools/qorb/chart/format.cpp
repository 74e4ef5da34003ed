/*
 * Picks the chart's output format from the output name's extension, ignoring case. Only the
 * entries of kChartExtensions are accepted. A name without an extension means SVG, and anything
 * else throws with the list of formats that are written.
 */
#include "tools/qorb/chart/format.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

namespace qorb::tool {
namespace {

struct ChartExtension {
    std::string_view extension;  // lower case, with the dot
    ChartFormat format;
};

// Every format the chart is written in, by extension.
constexpr ChartExtension kChartExtensions[] = {
    {".svg", ChartFormat::Svg},
    {".html", ChartFormat::Html},
    {".htm", ChartFormat::Html},
};

}  // namespace

ChartFormat ChartFormatOf(const std::string& output) {
    std::string extension = std::filesystem::path(output).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A name ending in a bare dot ("chart.") has the extension ".", not an empty one, so it
    // throws.
    if (extension.empty()) return ChartFormat::Svg;
    std::string known;
    for (const ChartExtension& entry : kChartExtensions) {
        if (entry.extension == extension) return entry.format;
        // The list fills only while entries fail to match. By the time the loop ends without a
        // match, it reads ".svg, .html, .htm".
        known += (known.empty() ? "" : ", ") + std::string(entry.extension);
    }
    throw std::invalid_argument(fmt::format("{}: the chart cannot be written as {}; the formats written are: {}",
                                            output, extension, known));
}


}  // namespace qorb::tool
