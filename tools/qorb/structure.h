// `qorb structure`: the strokes, segments, zones, major segments and major
// zones of one price file as records, with dates and prices.
//
// CSV: one long table, one row per record, its `level` column saying which
// list it comes from (stroke, segment, zone, major_segment, major_zone); the
// fields a level lacks are empty. pandas: read_csv(...).query("level == 'stroke'").
// JSON: an object with one array of records per level, each record with only
// its level's fields: jq '.strokes[] | select(.status == "confirmed")'.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "qorb/analysis.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/table.h"

namespace qorb::tool {

// The records of one level as table columns.
std::vector<Column> MoveColumns(const PriceFile& prices, const std::vector<qorb::Move>& moves);
std::vector<Column> ZoneColumns(const PriceFile& prices, const std::vector<qorb::Zone>& zones);

// The long table of every level.
std::vector<Column> StructureTable(const PriceFile& prices, const qorb::Analysis& analysis);

void WriteStructure(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis, Format format);

// The structure of one file at one timeframe.
struct TimeframeStructure {
    std::string timeframe;  // "5min"
    PriceFile prices;       // the resampled bars
    qorb::Analysis analysis;
};

// Several timeframes: CSV is one long table with a first column `timeframe`;
// JSON an object with one structure object per timeframe, in the order given.
void WriteStructures(std::ostream& out, const std::vector<TimeframeStructure>& levels, Format format);


}  // namespace qorb::tool
