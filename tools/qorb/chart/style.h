// The look of the charts, said once in style.json and read by the SVG
// writer, written into the page as CSS variables and read by Python's plot.
// The table itself is generated into style_table.h; this header gives its shapes.
#pragma once

#include <string>
#include <string_view>

namespace qorb::tool::style {

// A line of a chain (strokes, segments, ...): its width in pixels and opacity.
struct Line {
    double width;
    double opacity;
};

// A shaded band (zones, coarse bars): its fill opacity and the dash of its edge ("" solid).
struct Band {
    double opacity;
    const char* dash;
};

template <class T>
struct Named {
    std::string_view name;
    T value;
};

// The table as CSS custom properties on :root, for the page: --qorb-NAME for
// each colour, --qorb-NAME-width and --qorb-NAME-opacity for each line,
// --qorb-NAME-opacity and --qorb-NAME-dash for each band, --qorb-font.
std::string CssVariables();

}  // namespace qorb::tool::style
