// The text the interactive chart inlines into every page, built into the tool.
#pragma once

#include <string_view>

namespace qorb::tool::web {

// The charting library's standalone build (lightweight-charts, Apache-2.0;
// see THIRD_PARTY.md), which defines the global LightweightCharts.
std::string_view ChartLibrary();
// The page's own script, joined from web/src: decodes the embedded data and draws it.
std::string_view ChartScript();
// The styles of the chart page and of the scan index (chart.css).
std::string_view ChartStyle();

}  // namespace qorb::tool::web
