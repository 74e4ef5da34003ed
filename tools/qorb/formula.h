// Host formulas: a list of table-function calls, parsed from text such as
// "1; 2(7,1); 3; 4(0); 9" and run on a context the way the host runs them.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "context/analysis_context.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/table.h"

namespace qorb::tool {

// One call of a table function. The host passes highs, lows and closes as
// the three series; a parameter replaces one of them by a series whose every
// element holds it: the first replaces the third series (inC), the second the
// second series (inB), which is where the functions that take parameters
// read them (stroke rule set and separation rule, zone mode).
struct FormulaCall {
    std::uint16_t number = 0;
    std::vector<float> parameters;  // at most kMaxParameters
    std::string column;             // column name; the function's own name when empty
    std::size_t position = 0;       // 1-based offset of the call in the formula text
};

inline constexpr std::size_t kMaxParameters = 2;

// A formula that does not parse or names a function the table lacks. what()
// names the position and shows it under the text.
class FormulaError : public std::runtime_error {
public:
    FormulaError(std::string_view formula, std::size_t position, const std::string& problem);
    [[nodiscard]] std::size_t position() const { return position_; }

private:
    std::size_t position_;
};

// Calls separated by ';' or line breaks; each call a function number with an
// optional parenthesised, comma-separated list of numbers.
std::vector<FormulaCall> ParseFormula(std::string_view formula);

// Called after each call with the context as the call left it.
using AfterCall = std::function<void(const FormulaCall& call, const detail::AnalysisContext& context)>;

// Runs the calls in order on `context`, each with an output series that starts
// as NaN (so positions a function leaves untouched stay visible), and returns
// one column per call. Numbers the table lacks throw std::invalid_argument.
// With `compact`, each column is compacted (Column::Compact) right after its
// call, so a long formula on a long series holds a byte a bar for each output
// of marks and codes; read the cells with Column::Number.
std::vector<Column> RunFormula(detail::AnalysisContext& context, const PriceFile& prices,
                               const std::vector<FormulaCall>& calls, const AfterCall& after = {},
                               bool compact = false);

// Names each call's column "number:name" ("2:stroke_mark"); a name that
// repeats gets "#2", "#3", ... from its second call on.
void NameFormulaColumns(std::vector<FormulaCall>& calls);

// The calls as formula text: "1; 2(7,1); 3".
std::string FormulaText(const std::vector<FormulaCall>& calls);

}  // namespace qorb::tool
