/*
 * Parses a formula into FormulaCall records and runs them in order over a price file. A formula is
 * a list of numbered table-function calls, separated by ';' or newlines, each with optional
 * numeric parameters. Parser walks the text with one cursor and throws FormulaError at the first
 * problem; Describe builds its message from a 1-based position, with the offending line and a
 * caret. RunFormula gives every call the highs, lows and closes through one shared
 * AnalysisContext, and constant parameter series can replace the closes and lows.
 * NameFormulaColumns makes column names unique, and FormulaText writes calls back as text.
 */
#include "tools/qorb/formula.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "plugin/function_registry.h"

namespace qorb::tool {
namespace {

std::string Describe(std::string_view formula, std::size_t position, const std::string& problem) {
    // One line of context: the line of the formula holding the position, and a caret under it.
    std::size_t lineStart = 0;
    std::size_t lineNumber = 1;
    for (std::size_t i = 0; i + 1 < position && i < formula.size(); ++i) {
        if (formula[i] == '\n') {
            lineStart = i + 1;
            ++lineNumber;
        }
    }
    // find gives npos on the last line, and min clamps that to the text's end.
    const std::size_t lineEnd = std::min(formula.find('\n', lineStart), formula.size());
    const std::size_t column = position - lineStart;  // 1-based within the line
    const std::string where = lineNumber == 1 ? fmt::format("position {}", position)
                                              : fmt::format("line {}, position {}", lineNumber, column);
    // At the end of the text, position is one past the last character, and the caret sits just
    // after the line.
    return fmt::format("formula, {}: {}\n  {}\n  {}^", where, problem,
                       formula.substr(lineStart, lineEnd - lineStart), std::string(column - 1, ' '));
}

// at_ is a 0-based index, and every position reported is at_ + 1.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::vector<FormulaCall> Parse() {
        std::vector<FormulaCall> calls;
        while (true) {
            SkipSpace();
            if (AtEnd()) break;
            // Separators can repeat, so "1;;2;" gives two calls.
            if (IsSeparator(Peek())) {
                ++at_;  // an empty call, as in a trailing ';'
                continue;
            }
            calls.push_back(ParseCall());
            SkipSpace();
            if (AtEnd()) break;
            // "1 2" fails here, at the 2.
            if (!IsSeparator(Peek())) Fail("expected ';' between calls");
            ++at_;
        }
        // A formula of only spaces and separators fails at its end.
        if (calls.empty()) Fail("the formula calls no function");
        return calls;
    }

private:
    FormulaCall ParseCall() {
        FormulaCall call;
        // Kept 1-based, like the error positions.
        call.position = at_ + 1;
        if (!std::isdigit(static_cast<unsigned char>(Peek()))) Fail("expected a function number");
        const std::size_t start = at_;
        while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
        unsigned long number = 0;
        const std::string_view digits = text_.substr(start, at_ - start);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // Too many digits for unsigned long fail in from_chars. A number over 65535 is refused
        // before the narrowing cast, so it cannot wrap onto another function. Either way, at_ goes
        // back to the first digit for the caret.
        if (error != std::errc() || number > 65535 || detail::FindFunction(static_cast<std::uint16_t>(number)) == nullptr) {
            at_ = start;
            Fail(fmt::format("no table function {} (qorb --help lists them)", digits));
        }
        call.number = static_cast<std::uint16_t>(number);
        SkipSpace();
        // Without '(', the call has no parameters, as in "9".
        if (AtEnd() || Peek() != '(') return call;
        ++at_;
        SkipSpace();
        // "2()" is refused, because a parameter list needs at least one number.
        if (!AtEnd() && Peek() == ')') Fail("expected a parameter");
        while (true) {
            SkipSpace();
            // Checked before each number, so kMaxParameters numbers are accepted and one more
            // fails at its start.
            if (call.parameters.size() == kMaxParameters) {
                Fail(fmt::format("too many parameters: a call passes at most {}", kMaxParameters));
            }
            call.parameters.push_back(ParseNumber());
            SkipSpace();
            if (AtEnd()) Fail("expected ')'");
            if (Peek() == ')') {
                ++at_;
                return call;
            }
            if (Peek() != ',') Fail("expected ',' or ')'");
            ++at_;
        }
    }

    // Takes a run of letters, digits and dots, plus a sign only right after e or E, then requires
    // from_chars to read all of it as a finite float. "1e-3" passes; "7x", "inf" and an
    // overflowing "1e99" fail. A leading '+' is dropped because from_chars does not accept one.
    float ParseNumber() {
        const std::size_t start = at_;
        if (!AtEnd() && (Peek() == '-' || Peek() == '+')) ++at_;
        while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '.' ||
                            ((Peek() == '-' || Peek() == '+') && (text_[at_ - 1] == 'e' || text_[at_ - 1] == 'E')))) {
            ++at_;
        }
        std::string_view literal = text_.substr(start, at_ - start);
        if (!literal.empty() && literal.front() == '+') literal.remove_prefix(1);
        float value = 0;
        const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        if (literal.empty() || error != std::errc() || end != literal.data() + literal.size() || !std::isfinite(value)) {
            at_ = start;
            Fail("expected a number");
        }
        return value;
    }

    [[noreturn]] void Fail(const std::string& problem) const { throw FormulaError(text_, at_ + 1, problem); }
    // Newlines are not skipped, because they separate calls.
    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r')) ++at_;
    }
    static bool IsSeparator(char c) { return c == ';' || c == '\n'; }
    [[nodiscard]] bool AtEnd() const { return at_ >= text_.size(); }
    [[nodiscard]] char Peek() const { return text_[at_]; }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

FormulaError::FormulaError(std::string_view formula, std::size_t position, const std::string& problem)
    : std::runtime_error(Describe(formula, position, problem)), position_(position) {}

std::vector<FormulaCall> ParseFormula(std::string_view formula) { return Parser(formula).Parse(); }

std::vector<Column> RunFormula(detail::AnalysisContext& context, const PriceFile& prices,
                               const std::vector<FormulaCall>& calls, const AfterCall& after, bool compact) {
    const auto n = static_cast<std::int32_t>(prices.size());
    std::vector<Column> columns;
    std::vector<float> parameterC, parameterB;
    for (const FormulaCall& call : calls) {
        const detail::FunctionInfo* function = detail::FindFunction(call.number);
        // Calls that did not come from ParseFormula can name a missing function; they fail with
        // std::invalid_argument, not FormulaError.
        if (function == nullptr) {
            throw std::invalid_argument(fmt::format("no table function {}", call.number));
        }
        const float* inB = prices.low.data();
        const float* inC = prices.close.data();
        // The first parameter becomes a constant series replacing the closes, and the second one
        // replacing the lows. Parameters past two are not passed to the function.
        if (!call.parameters.empty()) {
            parameterC.assign(prices.size(), call.parameters[0]);
            inC = parameterC.data();
        }
        if (call.parameters.size() > 1) {
            parameterB.assign(prices.size(), call.parameters[1]);
            inB = parameterB.data();
        }
        // The column starts as all NaN, so a position the function leaves untouched stays NaN.
        Column column = Column::Numbers(call.column.empty() ? function->name : call.column,
                                        std::vector<float>(prices.size(), std::numeric_limits<float>::quiet_NaN()));
        function->run(context, detail::HostCall{n, column.values.data(), prices.high.data(), inB, inC});
        if (compact) column.Compact();
        columns.push_back(std::move(column));
        // Parameter series are the length of the prices; a formula passes
        // parameters to a few calls near its start, so they are let go at once
        // and their memory serves the columns of the calls after.
        std::vector<float>().swap(parameterC);
        std::vector<float>().swap(parameterB);
        // The hook runs after the column is stored and sees the context as this call left it.
        if (after) after(call, context);
    }
    return columns;
}

// Names are "number:function name", with "#2", "#3" and so on added for repeats. Calls 1, 1, 2
// give "1:NAME", "1:NAME#2" and "2:OTHER"; a number with no function gets "unknown" as its name.
void NameFormulaColumns(std::vector<FormulaCall>& calls) {
    std::map<std::string, int> seen;
    for (FormulaCall& call : calls) {
        const detail::FunctionInfo* function = detail::FindFunction(call.number);
        std::string name = fmt::format("{}:{}", call.number, function != nullptr ? function->name : "unknown");
        const int count = ++seen[name];
        call.column = count == 1 ? name : fmt::format("{}#{}", name, count);
    }
}

// Calls are joined with "; " and parameters with commas and no spaces. Call 1 followed by call 2
// with 7 and 1 gives "1; 2(7,1)"; column names and positions are left out.
std::string FormulaText(const std::vector<FormulaCall>& calls) {
    std::string text;
    for (const FormulaCall& call : calls) {
        if (!text.empty()) text += "; ";
        text += std::to_string(call.number);
        if (!call.parameters.empty()) text += fmt::format("({})", fmt::join(call.parameters, ","));
    }
    return text;
}

}  // namespace qorb::tool
