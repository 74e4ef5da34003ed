// The analysis of one price file for the tool's commands: the analysis API on
// its prices, its per-bar outputs and the prices as table columns, and how a
// bar is named for people.
#pragma once

#include <string>
#include <vector>

#include "qorb/analysis.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/table.h"

namespace qorb::tool {

// The analysis API on a price file.
qorb::Analysis AnalyzeFile(const PriceFile& prices, const qorb::Options& options);

// The per-bar columns of the analysis API as table columns, borrowed from
// `analysis`: a position without a value is an empty cell.
std::vector<Column> AnalysisColumns(const qorb::Analysis& analysis);

// A bar for people: its date when the file has dates, else its number, from 0
// as in every output (the bar's 0-based row in the file, oldest first).
std::string BarLabel(const PriceFile& prices, std::size_t position);

// date (when the file has one), open (when present), high, low, close,
// borrowed from `prices`: as the file wrote them when the reader kept them
// (ReadOptions::writtenPrices, writtenDates), else the float prices and the
// dates printed from their times as the table is written.
std::vector<Column> PriceColumns(const PriceFile& prices);

}  // namespace qorb::tool
