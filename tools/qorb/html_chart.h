// The analysis as an interactive page: one self-contained HTML file with the
// charting library, the page's script and the data inlined, so it opens
// offline. Candles, volume, strokes, segments, major segments, zones and the
// marks that decided them are layers the reader switches; zoom, pan, a
// crosshair and a panel with the analysis at the bar under the mouse.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qorb/analysis.h"
#include "qorb/points.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/chart.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {

// The page of the bars and their analysis; of the chart options it reads
// last, logarithmic, points (a points layer when there are any) and timeframe.
void WriteHtmlChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                    const ChartOptions& options = {});


// What a person takes in at a glance, for the terminal: the file, the options,
// the state at the last bar (stroke, segment, major segment, the zone of the
// current segment and the last close against it) and counts of the structure.
std::string ChartSummary(const PriceFile& prices, const qorb::Analysis& analysis);

// The head of every page the tool writes (up to its <body>), titled `title`.
void WriteHead(std::ostream& out, const std::string& title);

// The analysis options in one line, as the pages show them.
std::string OptionsText(const qorb::Options& options);

// Text made safe to embed: as a JSON string literal (quotes included) that
// also stays inside a <script> element, and as HTML text or attribute value.
// Invalid UTF-8 becomes U+FFFD and control characters are escaped (JSON) or
// dropped (HTML).
std::string ScriptJsonString(std::string_view text);
std::string HtmlText(std::string_view text);

std::string Base64(const void* data, std::size_t size);

}  // namespace qorb::tool
