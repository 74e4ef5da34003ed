// The standard analysis of one price file: the formula a chart of the whole
// structure would call, its outputs as named columns, and the structures it
// leaves behind (bars with their marks, segment zones, major zones).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/records.h"
#include "qorb/analysis.h"
#include "tools/qorb/formula.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/table.h"

namespace qorb::tool {

struct AnalysisOptions {
    std::int32_t strokeRule = 0;      // rule set of function 2, 0 to 8
    std::int32_t separation = 0;      // separation test of function 2 (the host's zoneRule), 0 to 3
    std::int32_t zoneMode = 0;        // function 4: 1 whole range, otherwise per segment
};

// The standard formula in call order: load and fractals (1), strokes (2),
// segments (3), zones (4) and the range fills that read them right away,
// segment candidates (98), major segments (22), major zones (23) and the range
// fills that read those, then the readers of the bar marks. Function 4 and
// function 23 each rebuild the zone list, so each group of fills comes right
// after the call that built its zones. Functions the table lacks are left out.
std::vector<FormulaCall> StandardFormula(const AnalysisOptions& options);

// Which call of the standard formula a column comes from.
struct ColumnSource {
    std::uint16_t number;  // the table function
    bool majorZones;       // a range fill read after function 23 rather than after function 4
};

struct Analysis {
    AnalysisOptions options;
    std::vector<Column> columns;            // the formula's outputs, in reading order
    std::vector<ColumnSource> sources;      // where each column comes from
    std::vector<BarRecord> bars;            // the bars as the formula left them
    std::vector<ZoneRecord> segmentZones;   // zones of the segments (after function 4)
    std::vector<ZoneRecord> majorZones;     // zones of the major segments (after function 23)
};

// The standard formula through the table functions, as the host runs it.
Analysis Analyze(const PriceFile& prices, const AnalysisOptions& options);

// The same options for the analysis API.
qorb::Options ApiOptions(const AnalysisOptions& options);

// The analysis API on a price file.
qorb::Analysis AnalyzeFile(const PriceFile& prices, const qorb::Options& options);

// The per-bar columns of the analysis API as table columns, borrowed from
// `analysis`: a position without a value is an empty cell.
std::vector<Column> AnalysisColumns(const qorb::Analysis& analysis);

// A bar for people: its date when the file has dates, else its number, from 0
// as in every output (the bar's 0-based row in the file, oldest first).
std::string BarLabel(const PriceFile& prices, std::size_t position);

// date (when the file has one), open (when present), high, low, close,
// borrowed from `prices`; dates are printed from their times as the table is written.
std::vector<Column> PriceColumns(const PriceFile& prices);

// Which way the last stroke and the last segment run, counting the
// provisional end of the unfinished one: "up", "down", or "" when none.
std::string LastStrokeDirection(const std::vector<BarRecord>& bars);
std::string LastSegmentDirection(const std::vector<BarRecord>& bars);

// The zone that reaches furthest to the right (the later one in the list on a
// tie), or nothing.
std::optional<ZoneRecord> LatestZone(const std::vector<ZoneRecord>& zones);

// "inside" when bandBottom <= price <= bandTop, else "above" or "below".
std::string PlaceAgainstBand(float price, const ZoneRecord& zone);

}  // namespace qorb::tool
