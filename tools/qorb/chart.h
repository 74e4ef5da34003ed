// The analysis drawn for a person: one self-contained SVG with candlesticks,
// the stroke, segment and major segment chains, segment zones and major zones
// as shaded bands, price and date axes and a legend.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "tools/qorb/analysis.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {

struct ChartOptions {
    std::size_t last = 0;  // draw only the most recent bars; 0 draws all
    int width = 1400;
    int height = 800;
    bool logarithmic = false;  // a logarithmic price axis (every price must be positive)
};

// The formats a chart is written in, found from the output's extension.
enum class ChartFormat { Svg, Html };

// The format an output name asks for: .svg, .html or .htm (the interactive
// page, html_chart.h); a name without an extension (a device such as
// /dev/stdout) gets SVG; an extension the tool does not write throws
// std::invalid_argument with a message that says which it writes.
ChartFormat ChartFormatOf(const std::string& output);

// The chart of the analysis API's records.
void WriteChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                const AnalysisOptions& analysisOptions, const ChartOptions& options);
// The same from the host path's analysis: draws the API's analysis under its options.
void WriteChart(std::ostream& out, const PriceFile& prices, const Analysis& analysis, const ChartOptions& options);

}  // namespace qorb::tool
