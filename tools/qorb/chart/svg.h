// The analysis drawn for a person: one self-contained SVG with candlesticks,
// the stroke, segment and major segment chains, segment zones and major zones
// as shaded bands, price and date axes and a legend.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "qorb/analysis.h"
#include "qorb/history.h"
#include "qorb/points.h"

#include "tools/qorb/price_file.h"

namespace qorb::tool {

// A coarser timeframe drawn over the bars: its structure (strokes, segments,
// major segments, zones) and its bars as faint boxes, each coarse bar across
// the drawn bars it was made from.
struct CoarseLevel {
    const PriceFile* prices = nullptr;     // the coarse bars
    const qorb::Analysis* analysis = nullptr;  // their analysis
    std::vector<std::size_t> firstDrawn;   // per coarse bar, the first drawn bar inside it
    std::string name;                      // "30min"
    bool lastIncomplete = false;           // the last coarse bar is still open: its box dashed
};

// How a chart is drawn, SVG picture or interactive page alike (the page reads
// last, logarithmic, points and timeframe).
struct ChartOptions {
    // Draw only the most recent bars; 0 draws all. The page opens on them (0:
    // the whole series up to 1,500 bars, else the last 1,500) and zooms out to all.
    std::size_t last = 0;
    int width = 1400;
    int height = 800;
    bool logarithmic = false;  // a logarithmic price axis (every price must be positive)
    std::vector<qorb::Point> points;  // trading points to mark at their bars; a provisional one hollow
    qorb::MomentumOptions momentum;   // the MACD the points' strengths come from (the page's momentum pane)
    bool momentumPane = false;        // the picture: the momentum pane under the price (the page always has it)
    std::string timeframe;     // the drawn bars' timeframe when resampled ("5min"); empty: the file's own bars
    bool lastIncomplete = false;  // the last drawn bar is still open: drawn hollow
    const CoarseLevel* coarse = nullptr;  // a coarser level over the bars; its structure replaces theirs
    // The page's replay: the event log of the drawn bars (none: no replay), and
    // the bar count above which the command leaves it out (said on the page).
    // `historyFrom`: the first bar the replay reaches (the log holds the
    // records standing there as set at that bar).
    const std::vector<qorb::Event>* history = nullptr;
    std::size_t historyLimit = 0;
    std::size_t historyFrom = 0;
};

// The first bar of `fine` in each bar of `coarse`, both given as the first
// bar of the file in each of their bars (as the resampler reports them).
std::vector<std::size_t> FirstInside(const std::vector<std::size_t>& coarseFirst, const std::vector<std::size_t>& fineFirst);

// The chart of the analysis API's records, titled with the analysis's options.
void WriteChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis, const ChartOptions& options);

}  // namespace qorb::tool
