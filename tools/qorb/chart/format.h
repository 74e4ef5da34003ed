// The form a chart is written in, from the name it is written to.
#pragma once

#include <string>
#include <string_view>

namespace qorb::tool {

// The formats a chart is written in, found from the output's extension.
enum class ChartFormat { Svg, Html };

// The format an output name asks for: .svg, .html or .htm (the interactive
// page, chart/page.h); a name without an extension (a device such as
// /dev/stdout) gets SVG; an extension the tool does not write throws
// std::invalid_argument with a message that says which it writes.
ChartFormat ChartFormatOf(const std::string& output);

}  // namespace qorb::tool
