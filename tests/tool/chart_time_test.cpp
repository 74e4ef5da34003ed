// The chart on what price files hold: times of day on the axis, a logarithmic
// price axis, the unfinished major segment, counts for what is drawn, a narrow
// chart that stays readable, and output names it cannot honour.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <vector>
#include <sstream>
#include <string>

#include "tests/support/price_fixtures.h"
#include "tests/support/sample_data.h"
#include "tests/tool/host_path.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/chart/format.h"
#include "tools/qorb/chart/svg.h"

namespace qorb::tool {
namespace {

// Analyzes with default options and writes the chart into a string, so tests read the SVG text
// without a file.
std::string Draw(const PriceFile& prices, const ChartOptions& options) {
    std::ostringstream svg;
    WriteChart(svg, prices, Analyze(prices, {}), options);
    return svg.str();
}

// Returns the named group's content up to its first "</g>", or "" when the group is absent, so a
// later find on the result gives npos.
std::string Layer(const std::string& svg, const std::string& name) {
    const auto start = svg.find("<g class=\"" + name + "\">");
    if (start == std::string::npos) return "";
    return svg.substr(start, svg.find("</g>", start) - start);
}

TEST(ChartTime, IntradayBarsGetTimesOfDayAndTheDayWhereItChanges) {
    const PriceFile minutes = ReadPriceFile(QORB_TEST_DATA "/price_files/date_time_columns.csv");
    const std::string svg = Draw(minutes, {});
    // Date and time columns give time-of-day labels and a day label where the date changes, and no
    // bar numbers.
    EXPECT_NE(svg.find(">09:35</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Mar 8</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">bar "), std::string::npos);
    // Seconds: labels with seconds.
    const PriceFile seconds = ReadPriceFile(QORB_TEST_DATA "/price_files/epoch_seconds.csv");
    // With seconds in the timestamps, the labels carry seconds ending in 0 or 5.
    EXPECT_TRUE(std::regex_search(Draw(seconds, {}), std::regex(">09:3[01]:[0-9][05]</text>")));
}

TEST(ChartTime, LogarithmicAxisSpacesEqualRatiosEqually) {
    PriceFile file = testing::WalkFile(400, 3);
    for (std::size_t i = 0; i < file.size(); ++i) {  // a tenfold rise
        // Bar i is scaled by 10 to the power i / 400 after a shift of 200, applied to high, low
        // and close.
        const float scale = std::pow(10.0F, static_cast<float>(i) / 400.0F);
        file.high[i] = (file.high[i] + 200.0F) * scale;
        file.low[i] = (file.low[i] + 200.0F) * scale;
        file.close[i] = (file.close[i] + 200.0F) * scale;
    }
    ChartOptions options;
    options.logarithmic = true;
    const std::string svg = Draw(file, options);
    EXPECT_NE(svg.find("log scale"), std::string::npos);
    // Every price label sits where its logarithm puts it: one scale for all of them.
    std::vector<std::pair<double, double>> labels;  // price, y
    const std::regex label("y=\"([0-9.]+)\" fill=\"#78909c\">([0-9.]+)</text>");
    // Collects each price label with its y; labels are recognised by their fill colour.
    for (std::sregex_iterator it(svg.begin(), svg.end(), label), end; it != end; ++it) {
        labels.emplace_back(std::stod((*it)[2]), std::stod((*it)[1]) - 4.0);
    }
    ASSERT_GE(labels.size(), 3U);
    // The scale is pixels per unit of natural logarithm, taken from the first and last labels. If
    // 100 sits at y 500 and 1000 at y 200, the scale is 300 / ln 10, about 130, so a label of 316
    // must sit about 150 pixels above the first.
    const double scale = (labels.front().second - labels.back().second) /
                         std::log(labels.back().first / labels.front().first);
    for (const auto& [price, y] : labels) {
        EXPECT_NEAR(labels.front().second - y, scale * std::log(price / labels.front().first), 0.6) << price;
    }
    PriceFile negative = testing::WalkFile(50, 1);
    for (float& low : negative.low) low = -1.0F;
    // A low of -1 has no logarithm, so drawing on a log axis must throw invalid_argument.
    EXPECT_THROW((void)Draw(negative, options), std::invalid_argument);
}

TEST(ChartTime, UnfinishedMajorSegmentIsDashedAndCountsFollowTheView) {
    const PriceFile file = testing::WalkFile(3000, 7);
    const std::string all = Draw(file, {});
    // On the full 3000-bar walk the major-segments layer carries a dash pattern.
    EXPECT_NE(Layer(all, "major-segments").find("stroke-dasharray"), std::string::npos);
    ChartOptions recent;
    recent.last = 200;
    const std::string part = Draw(file, recent);
    std::smatch whole, shown;
    // Reads the count shown as "strokes (N)". The last 200 bars must show fewer strokes than the
    // whole file, but more than zero.
    ASSERT_TRUE(std::regex_search(all, whole, std::regex("strokes \\(([0-9]+)\\)")));
    ASSERT_TRUE(std::regex_search(part, shown, std::regex("strokes \\(([0-9]+)\\)")));
    EXPECT_LT(std::stoi(shown[1]), std::stoi(whole[1]));
    EXPECT_GT(std::stoi(shown[1]), 0);
}

TEST(ChartTime, NarrowChartsWrapTheirTitleAndLegendAboveThePlot) {
    const PriceFile file = ReadPriceFile(QORB_SAMPLE_CSV);
    ChartOptions narrow;
    narrow.width = 400;
    const std::string svg = Draw(file, narrow);
    // The plot starts below the last legend line.
    std::smatch plot;
    ASSERT_TRUE(std::regex_search(svg, plot, std::regex("clipPath id=\"plot\"><rect x=\"[0-9.]+\" y=\"([0-9.]+)\"")));
    double lowestText = 0.0;
    // The legend is read from the first "</g>" followed by a rect to the file's end; if that text
    // were missing, substr would throw out_of_range.
    const std::string legend = svg.substr(svg.find("</g>\n<rect"));
    const std::regex legendText("<text x=\"[0-9.]+\" y=\"([0-9.]+)\" fill=\"#37474f\">");
    for (std::sregex_iterator it(legend.begin(), legend.end(), legendText), end; it != end; ++it) {
        lowestText = std::max(lowestText, std::stod((*it)[1]));
    }
    EXPECT_GT(lowestText, 60.0);  // more than one legend line
    // The lowest legend line must lie above the plot's top edge.
    EXPECT_LT(lowestText, std::stod(plot[1]));
    // Nothing starts right of the chart.
    const std::regex anyText("<text x=\"([0-9.]+)\"");
    // Every text element must start left of the 400-pixel edge.
    for (std::sregex_iterator it(svg.begin(), svg.end(), anyText), end; it != end; ++it) {
        EXPECT_LT(std::stod((*it)[1]), 400.0);
    }
}

TEST(ChartTime, OutputNamesAskForAFormatTheToolWrites) {
    // Matching ignores case, and a name without an extension such as /dev/stdout gets SVG;
    // chart.svg.gz is refused even though it contains .svg.
    EXPECT_EQ(ChartFormatOf("chart.svg"), ChartFormat::Svg);
    EXPECT_EQ(ChartFormatOf("CHART.SVG"), ChartFormat::Svg);
    EXPECT_EQ(ChartFormatOf("/dev/stdout"), ChartFormat::Svg);
    EXPECT_EQ(ChartFormatOf("chart.html"), ChartFormat::Html);
    EXPECT_EQ(ChartFormatOf("Chart.HTM"), ChartFormat::Html);
    for (const char* name : {"chart.png", "chart.pdf", "chart.svg.gz"}) {
        EXPECT_THROW((void)ChartFormatOf(name), std::invalid_argument) << name;
    }
}

}  // namespace
}  // namespace qorb::tool
