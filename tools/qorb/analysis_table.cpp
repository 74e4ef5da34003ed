/*
 * Runs table functions over a price file in the host's calling shape and writes the prices and
 * results as CSV. RunFormula looks up each call's number in the function registry and builds the
 * three input series. It hands one shared context to every call in order, so any state a call
 * leaves there is seen by the calls after it. StandardFormula fixes that order for the usual
 * analysis, and WriteCsv prints one row per bar using the shortest round-trip float text.
 */
#include "tools/qorb/analysis_table.h"

#include <charconv>
#include <stdexcept>

#include "plugin/function_registry.h"

namespace qorb::tool {

std::vector<Column> RunFormula(AnalysisContext& context, const PriceFile& prices,
                               std::span<const FormulaCall> calls) {
    const auto n = static_cast<std::int32_t>(prices.size());
    std::vector<Column> columns;
    for (const FormulaCall& call : calls) {
        // An unknown number aborts the whole run with an exception such as "no table function 99".
        // Columns from earlier calls are discarded.
        const FunctionInfo* function = FindFunction(call.number);
        if (function == nullptr) {
            throw std::invalid_argument("no table function " + std::to_string(call.number));
        }
        // Copies, so that a parameter can overwrite a whole series without touching the price
        // file.
        std::vector<float> inB = prices.low;
        std::vector<float> inC = prices.close;
        // Parameters fill inC first, then inB, while inA is always the highs. For example,
        // parameters {3, 5} make inC all 3 and inB all 5.
        if (!call.parameters.empty()) inC.assign(prices.size(), call.parameters[0]);
        if (call.parameters.size() > 1) inB.assign(prices.size(), call.parameters[1]);
        // The host passes a fresh series; show untouched positions as 0.
        Column column{call.column.empty() ? function->name : call.column,
                      std::vector<float>(prices.size(), 0.0F)};
        // The host-style call receives raw pointers that are valid only for this call. The output
        // buffer has one element per bar.
        function->run(context, HostCall{n, column.values.data(), prices.high.data(), inB.data(), inC.data()});
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<FormulaCall> StandardFormula() {
    // Number 1 runs first, followed by the listed numbers in this exact order. None takes
    // parameters, and each column gets the function's own name.
    std::vector<FormulaCall> calls{{1, {}, ""}};
    for (std::uint16_t number : {16, 17, 15, 20, 21, 19, 93, 12, 13, 31, 32}) {
        calls.push_back({number, {}, ""});
    }
    return calls;
}

namespace {
std::string Format(float value) {
    char buffer[32];
    // Shortest text that reads back as the same float.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}
}  // namespace

void WriteCsv(std::ostream& out, const PriceFile& prices, std::span<const Column> columns) {
    const bool dated = !prices.dates.empty();
    if (dated) out << "date,";
    out << "high,low,close";
    for (const Column& column : columns) out << ',' << column.name;
    out << '\n';
    // Every column must hold at least one value per bar, which RunFormula guarantees. When dates
    // exist, they must be as many as the bars.
    for (std::size_t i = 0; i < prices.size(); ++i) {
        if (dated) out << prices.dates[i] << ',';
        out << Format(prices.high[i]) << ',' << Format(prices.low[i]) << ',' << Format(prices.close[i]);
        for (const Column& column : columns) out << ',' << Format(column.values[i]);
        out << '\n';
    }
}

}  // namespace qorb::tool
