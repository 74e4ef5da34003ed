// Host formulas: the text form, its errors, and running calls with the
// series the host passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "plugin/function_registry.h"
#include "tests/support/sample_data.h"
#include "tools/qorb/formula.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {
namespace {

// The input mixes in leading spaces, a newline used as a separator, an empty call between ";;", a
// space before "(" and an exponent parameter. It parses to four calls, with the empty one dropped
// and 2e1 read as 20.
TEST(Formula, ParsesCallsAndParameters) {
    const auto calls = ParseFormula(" 1; 99(7, -1.5)\n16;;17 ( 2e1 ) ;");
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[0].number, 1);
    EXPECT_TRUE(calls[0].parameters.empty());
    EXPECT_EQ(calls[1].number, 99);
    EXPECT_EQ(calls[1].parameters, (std::vector<float>{7.0F, -1.5F}));
    // Positions count from 1. The first '9' of "99" comes after " 1; ", so it is character 5.
    EXPECT_EQ(calls[1].position, 5U);
    EXPECT_EQ(calls[2].number, 16);
    EXPECT_EQ(calls[3].parameters, std::vector<float>{20.0F});
    // The text form joins calls with "; ", removes spaces inside parentheses and writes each
    // parameter in its shortest form, so 2e1 comes back as 20.
    EXPECT_EQ(FormulaText(calls), "1; 99(7,-1.5); 16; 17(20)");
}

TEST(Formula, ErrorsPointAtTheirPosition) {
    struct Case {
        const char* formula;
        std::size_t position;
        const char* problem;
    };
    // Positions count from 1 over the whole text, with newlines included: in "1\n16(\n" the second
    // newline is character 6. An error at the end of the text points one past its last character,
    // as in " ; " at 4 and "1(7" at 4. A function number too large to be valid reports as an
    // unknown function, and a parameter that overflows a float, such as 1e99, reports as "expected
    // a number".
    const Case cases[] = {
        {"", 1, "the formula calls no function"},
        {" ; ", 4, "the formula calls no function"},
        {"1; 35", 4, "no table function 35"},
        {"1; 99999999999", 4, "no table function 99999999999"},
        {"1; x", 4, "expected a function number"},
        {"1; 16 17", 7, "expected ';' between calls"},
        {"1(", 3, "expected a number"},
        {"1()", 3, "expected a parameter"},
        {"1(7 1)", 5, "expected ',' or ')'"},
        {"1(7,", 5, "expected a number"},
        {"1(7", 4, "expected ')'"},
        {"1(a)", 3, "expected a number"},
        {"1(1e99)", 3, "expected a number"},
        {"1(1,2,3)", 7, "too many parameters"},
        {"1\n16(\n", 6, "expected a number"},
    };
    for (const Case& c : cases) {
        try {
            (void)ParseFormula(c.formula);
            // ADD_FAILURE instead of FAIL lets the loop go on to the remaining cases.
            ADD_FAILURE() << "no error for: " << c.formula;
        } catch (const FormulaError& error) {
            EXPECT_EQ(error.position(), c.position) << c.formula << "\n" << error.what();
            // The problem is matched by search because the message also carries the position and
            // the caret block.
            EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
        }
    }
}

TEST(Formula, ErrorMessageShowsTheTextWithACaret) {
    try {
        (void)ParseFormula("1; 99(7 1); 3");
        FAIL();
    } catch (const FormulaError& error) {
        // The message has the header, then the text indented two spaces, then a caret under
        // position 9: two spaces of indent plus eight spaces give the ten spaces before '^'.
        EXPECT_STREQ(error.what(), "formula, position 9: expected ',' or ')'\n  1; 99(7 1); 3\n          ^");
    }
    try {
        (void)ParseFormula("1;\n 35");
        FAIL();
    } catch (const FormulaError& error) {
        EXPECT_NE(std::string(error.what()).find("line 2, position 2"), std::string::npos) << error.what();
    }
}

TEST(Formula, ColumnsAreNamedByNumberAndName) {
    auto calls = ParseFormula("1; 16; 16(3)");
    // A column is named "number:name", and a repeated function gets "#2" on its second call.
    NameFormulaColumns(calls);
    EXPECT_EQ(calls[0].column, "1:fractal_mark");
    EXPECT_EQ(calls[1].column, "16:merged_high");
    EXPECT_EQ(calls[2].column, "16:merged_high#2");
}

PriceFile SampleFile() {
    PriceFile file;
    const auto& sample = testing::SamplePrices();
    file.high = sample.high;
    file.low = sample.low;
    file.close = sample.close;
    return file;
}

TEST(Formula, PassesSeriesAsTheHostDoes) {
    // A first parameter replaces the closes (third series), a second the lows
    // (second series); a loader then reads them as prices.
    const PriceFile file = SampleFile();
    const std::int32_t n = static_cast<std::int32_t>(file.size());
    detail::AnalysisContext context;
    const auto columns = RunFormula(context, file, ParseFormula("1(60, 120); 17; 19; 99; 19"));
    ASSERT_EQ(columns.size(), 5U);

    detail::AnalysisContext expected;
    const auto sixty = testing::ParameterSeries(n, 60.0F);
    const auto hundredTwenty = testing::ParameterSeries(n, 120.0F);
    const auto& none = file.close;
    // Each call runs on the same reference context in formula order, so state carries from one
    // call to the next just as it does in RunFormula. The highs always go first, and the last
    // argument is NaN.
    auto call = [&](std::uint16_t number, const std::vector<float>& b, const std::vector<float>& c) {
        return testing::CallFunction(expected, number, n, file.high, b, c, std::nanf(""));
    };
    // In 1(60, 120) the first parameter, 60, replaces the closes and the second, 120, replaces the
    // lows, which is why function 1 gets 120 then 60.
    const std::vector<std::vector<float>> want = {
        call(1, hundredTwenty, sixty), call(17, file.low, none), call(19, file.low, none),
        call(99, file.low, file.close), call(19, file.low, none)};
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(columns[i].values.size(), want[i].size());
        for (std::size_t k = 0; k < want[i].size(); ++k) {
            // NaN is checked on its own because NaN never compares equal to itself.
            EXPECT_EQ(std::isnan(columns[i].values[k]), std::isnan(want[i][k])) << i << " " << k;
            if (!std::isnan(want[i][k])) EXPECT_EQ(columns[i].values[k], want[i][k]) << i << " " << k;
        }
    }
    // The lows replaced by 120 show in the merged lows; the second load restores them.
    EXPECT_EQ(columns[1].values[10], 120.0F);
    // The two calls of 19 produce different columns, so its result depends on what ran before it.
    EXPECT_NE(columns[2].values, columns[4].values);
}

TEST(Formula, UntouchedPositionsStayEmpty) {
    const PriceFile file = SampleFile();
    detail::AnalysisContext context;
    // Before any load, 16 writes nothing; after one, every position.
    const auto columns = RunFormula(context, file, ParseFormula("16; 1; 16"));
    EXPECT_TRUE(std::all_of(columns[0].values.begin(), columns[0].values.end(), [](float v) { return std::isnan(v); }));
    EXPECT_TRUE(std::none_of(columns[2].values.begin(), columns[2].values.end(), [](float v) { return std::isnan(v); }));
}

}  // namespace
}  // namespace qorb::tool
