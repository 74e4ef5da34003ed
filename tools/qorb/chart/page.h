// The analysis as an interactive page: one self-contained HTML file with the
// charting library, the page's script, its styles and the data inlined, so it
// opens offline. Candles, volume, strokes, segments, major segments, zones and
// the marks that decided them are layers the reader switches; zoom, pan, a
// crosshair and a panel with the analysis at the bar under the mouse.
#pragma once

#include <ostream>
#include <string>

#include "qorb/analysis.h"
#include "tools/qorb/chart/svg.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {

// The page of the bars and their analysis; of the chart options it reads
// last, logarithmic, points (a points layer when there are any) and timeframe.
void WriteHtmlChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                    const ChartOptions& options = {});

// The head of every page qorb writes (the chart and the scan index): the
// title, the chart style table as CSS variables and the page's styles; offline
// by construction, since its content security policy lets the page load nothing.
void WritePageHead(std::ostream& out, const std::string& title);

// The analysis options in words: "stroke rule set 0 (standard) · ...".
[[nodiscard]] std::string OptionsText(const qorb::Options& options);

}  // namespace qorb::tool

namespace qorb::tool {

// The page WriteHtmlChart writes, as a server sends it to follow a growing
// file: its body names `events` (data-live), the address of the event stream
// whose updates the page's script applies, and its content security policy
// lets the page connect to its own server (and nowhere else).
void WriteServedChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                      const ChartOptions& options, const std::string& events);

}  // namespace qorb::tool
