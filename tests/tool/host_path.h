// The host's path to the standard analysis, as an oracle for the tool's tests:
// the standard formula a chart of the whole structure would call, run through
// the table functions as the host runs them, with its outputs as named columns
// and the structures it leaves behind (bars with their marks, segment zones,
// major zones). No command runs it; the tests hold the analysis API to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/records.h"
#include "qorb/analysis.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/chart/svg.h"
#include "tools/qorb/formula.h"
#include "tools/qorb/standard_formula.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/table.h"

namespace qorb::tool {

// Which call of the standard formula a column comes from.
struct ColumnSource {
    std::uint16_t number;  // the table function
    bool majorZones;       // a range fill read after function 23 rather than after function 4
};

struct Analysis {
    AnalysisOptions options;
    std::vector<Column> columns;            // the formula's outputs, in reading order
    std::vector<ColumnSource> sources;      // where each column comes from
    std::vector<detail::BarRecord> bars;            // the bars as the formula left them
    std::vector<detail::ZoneRecord> segmentZones;   // zones of the segments (after function 4)
    std::vector<detail::ZoneRecord> majorZones;     // zones of the major segments (after function 23)
};

// The standard formula through the table functions, as the host runs it.
Analysis Analyze(const PriceFile& prices, const AnalysisOptions& options);

// The same options for the analysis API.
qorb::Options ApiOptions(const AnalysisOptions& options);
// Which way the last stroke and the last segment run, counting the
// provisional end of the unfinished one: "up", "down", or "" when none.
std::string LastStrokeDirection(const std::vector<detail::BarRecord>& bars);
std::string LastSegmentDirection(const std::vector<detail::BarRecord>& bars);

// The zone that reaches furthest to the right (the later one in the list on a
// tie), or nothing.
std::optional<detail::ZoneRecord> LatestZone(const std::vector<detail::ZoneRecord>& zones);

// "inside" when bandBottom <= price <= bandTop, else "above" or "below".
std::string PlaceAgainstBand(float price, const detail::ZoneRecord& zone);

// The chart of the host path's analysis: the API's analysis under its options.
void WriteChart(std::ostream& out, const PriceFile& prices, const Analysis& analysis, const ChartOptions& options);

}  // namespace qorb::tool
