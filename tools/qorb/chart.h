// The analysis drawn for a person: one self-contained SVG with candlesticks,
// the stroke, segment and major segment chains, segment zones and major zones
// as shaded bands, price and date axes and a legend.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "qorb/points.h"

#include "tools/qorb/analysis.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {

struct ChartOptions {
    std::size_t last = 0;  // draw only the most recent bars; 0 draws all
    int width = 1400;
    int height = 800;
    std::vector<qorb::Point> points;  // trading points to mark at their bars; a provisional one hollow
};

// The chart of the analysis API's records.
void WriteChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                const AnalysisOptions& analysisOptions, const ChartOptions& options);
// The same from the host path's analysis: draws the API's analysis under its options.
void WriteChart(std::ostream& out, const PriceFile& prices, const Analysis& analysis, const ChartOptions& options);

}  // namespace qorb::tool
