/*
 * Builds the page's :root CSS block from the generated style tables: the font, one property per
 * colour, and two each per line and per band.
 */
#include "tools/qorb/chart/style.h"

#include <fmt/format.h>

#include "tools/qorb/chart/style_table.h"

namespace qorb::tool::style {

std::string CssVariables() {
    std::string css = ":root {\n";
    css += fmt::format("  --qorb-font: {};\n", kFont);
    for (const auto& [name, value] : kColors) css += fmt::format("  --qorb-{}: {};\n", name, value);
    for (const auto& [name, value] : kLines) {
        css += fmt::format("  --qorb-{0}-width: {1};\n  --qorb-{0}-opacity: {2};\n", name, value.width, value.opacity);
    }
    for (const auto& [name, value] : kBands) {
        // The dash is quoted, so an empty dash still gives a quoted CSS value.
        css += fmt::format("  --qorb-{0}-opacity: {1};\n  --qorb-{0}-dash: \"{2}\";\n", name, value.opacity, value.dash);
    }
    return css + "}\n";
}

}  // namespace qorb::tool::style
