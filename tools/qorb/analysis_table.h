// Runs table functions over a price file the way the host does and collects
// each call's output as a named column.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "context/analysis_context.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {

// One call of a table function. Loaders get highs, lows and closes; a
// parameter is passed as a series whose every element holds it.
struct FormulaCall {
    std::uint16_t number;
    std::vector<float> parameters;  // for inC, inB (in that order) where the function takes them
    std::string column;             // column name; the function's own name when empty
};

struct Column {
    std::string name;
    std::vector<float> values;
};

// Calls each function in order on `context` and returns their outputs.
std::vector<Column> RunFormula(AnalysisContext& context, const PriceFile& prices,
                               std::span<const FormulaCall> calls);

// The first-cut analysis: load and fractals, then every reader of the bars.
std::vector<FormulaCall> StandardFormula();

// One CSV row per bar: date (when known), high, low, close, then the columns.
void WriteCsv(std::ostream& out, const PriceFile& prices, std::span<const Column> columns);

}  // namespace qorb::tool
