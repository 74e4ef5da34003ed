// The SVG chart of a long series as `qorb chart` writes it: a candle per pixel
// column when bars outnumber the columns, point labels thinned to those that
// fit while every point keeps its title.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>

#include <regex>
#include <string>
#include <vector>

#include "qorb/points.h"
#include "tests/support/tool_run.h"
#include "tools/qorb/chart/columns.h"
#include "tools/qorb/chart/style_table.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {
namespace {

using qorb::testing::Slurp;

// Checks CandlesPerColumn against a reference built in the loop below. Each start in firsts opens
// a column that runs up to the next start, or to first + count for the last one. Seven bars on
// three columns start at 0, 2 and 4, so the columns hold 2, 2 and 3 bars. Six bars from bar 1 on
// two columns start at 1 and 4, three bars each.
TEST(ChartColumns, EachColumnTakesFirstOpenHighestHighLowestLowLastClose) {
    const std::vector<float> open = {10, 11, 12, 13, 14, 15, 16};
    const std::vector<float> high = {12, 15, 13, 14, 19, 16, 17};
    const std::vector<float> low = {9, 10, 8, 12, 13, 11, 15};
    const std::vector<float> close = {11, 12, 13, 14, 15, 16, 17};
    const struct {
        const char* what;
        std::size_t first, count, columns;
        std::vector<std::size_t> firsts;
        bool withOpen;
    } cases[] = {
        {"fewer bars than columns: a candle each", 2, 3, 10, {2, 3, 4}, true},
        {"as many bars as columns", 0, 7, 7, {0, 1, 2, 3, 4, 5, 6}, true},
        {"seven bars on three columns", 0, 7, 3, {0, 2, 4}, true},
        {"six bars from the second on two columns", 1, 6, 2, {1, 4}, true},
        {"no opens: the close before stands in", 0, 7, 3, {0, 2, 4}, false},
    };
    for (const auto& c : cases) {
        const std::vector<float> none;
        // An empty open vector is how a case says the file has no opens; every case shares the
        // same high, low and close.
        const auto candles = CandlesPerColumn(c.withOpen ? open : none, high, low, close, c.first, c.count, c.columns);
        ASSERT_EQ(candles.size(), c.firsts.size()) << c.what;
        for (std::size_t k = 0; k < candles.size(); ++k) {
            const std::size_t a = c.firsts[k];
            // b is one past the column's last bar. In the first case (first 2, count 3, starts 2,
            // 3, 4) the last column ends at b = 5 and holds bar 4 alone.
            const std::size_t b = k + 1 < c.firsts.size() ? c.firsts[k + 1] : c.first + c.count;
            float h = high[a], l = low[a];
            // The reference seeds the extremes with bar a and folds in each bar up to b, so a
            // one-bar column yields that bar's own high and low.
            for (std::size_t i = a; i < b; ++i) h = std::max(h, high[i]), l = std::min(l, low[i]);
            EXPECT_EQ(candles[k].first, a) << c.what;
            EXPECT_EQ(candles[k].last, b - 1) << c.what;
            EXPECT_EQ(candles[k].high, h) << c.what << " column " << k;
            EXPECT_EQ(candles[k].low, l) << c.what << " column " << k;
            EXPECT_EQ(candles[k].close, close[b - 1]) << c.what << " column " << k;
            // Without opens the expected open is the close of the bar before the column, and at
            // bar 0 the bar's own close. In the no-opens case the column starting at 2 opens at
            // close[1], which is 12.
            EXPECT_EQ(candles[k].open, c.withOpen ? open[a] : close[a == 0 ? 0 : a - 1]) << c.what << " column " << k;
        }
    }
}

// Fixture for tests that run the built tool; Run and Path come from ToolTest, which it constructs
// with its own name.
class ChartSvg : public qorb::testing::ToolTest {
protected:
    ChartSvg() : ToolTest("qorb-chart-svg") {}
};

// Each search restarts one character past the last hit, so overlapping matches count: Count("aaa",
// "aa") is 2.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST_F(ChartSvg, MoreBarsThanPixelsDrawACandlePerColumnAndSaySo) {
    const std::string minutes = QORB_MINUTE_CSV;  // 8,109 one-minute bars
    const struct {
        const char* width;
        bool perColumn;
    } cases[] = {{"1400", true}, {"600", true}};
    for (const auto& c : cases) {
        // Both widths write the same file name, so each pass reads the output of its own run.
        ASSERT_EQ(Run("chart " + minutes + " --width " + c.width + " -o " + Path("m.svg")).status, 0);
        const std::string svg = Slurp(Path("m.svg"));
        std::smatch match;
        // The per-column group states how many bars it summarises and on how many columns; both
        // captures are checked below.
        ASSERT_TRUE(std::regex_search(svg, match, std::regex(R"re(class="candles per-column" data-bars="(\d+)" data-columns="(\d+)")re")))
            << c.width;
        EXPECT_EQ(match[1], "8109");
        const int columns = std::stoi(match[2]);
        // The column count must lie within the width and above half of it. At width 600 that is
        // 301 to 600.
        EXPECT_LE(columns, std::stoi(c.width));
        EXPECT_GT(columns, std::stoi(c.width) / 2);
        EXPECT_NE(svg.find("candles, one per pixel column of"), std::string::npos);
        // The slice runs from the first "per-column" to the next "</g>", so it holds the candle
        // group's contents and nothing after them.
        const std::size_t group = svg.find("per-column");
        const std::string candles = svg.substr(group, svg.find("</g>", group) - group);
        EXPECT_EQ(candles.find("<rect"), std::string::npos) << "no rectangle per bar";
        // With hundreds of columns, a bound of four paths means candles are merged into a few
        // shared paths rather than one element per column.
        EXPECT_LE(Count(candles, "<path"), 4U) << "each colour's wicks and bodies one path";
    }
    // The daily sample fits: a candle per bar, as before.
    ASSERT_EQ(Run("chart " + std::string(QORB_TEST_DATA) + "/../../data/aapl-daily-2015-2017.csv -o " + Path("d.svg")).status, 0);
    const std::string daily = Slurp(Path("d.svg"));
    EXPECT_EQ(daily.find("per-column"), std::string::npos);
    EXPECT_EQ(daily.find("one per pixel column"), std::string::npos);
}

// Draws the minute file with --points both at width 700 and inspects only the points group, from
// its opening tag to the first "</g>".
TEST_F(ChartSvg, PointLabelsThinnedToThoseThatFitEveryPointKeepsItsTitle) {
    const std::string minutes = QORB_MINUTE_CSV;
    ASSERT_EQ(Run("chart " + minutes + " --points both --width 700 -o " + Path("p.svg")).status, 0);
    const std::string svg = Slurp(Path("p.svg"));
    const std::size_t start = svg.find("<g class=\"points\">");
    ASSERT_NE(start, std::string::npos);
    const std::string points = svg.substr(start, svg.find("</g>", start) - start);
    const std::size_t triangles = Count(points, "<path");
    const std::size_t titles = Count(points, "<title>");
    const std::size_t labels = Count(points, "<text");
    // Each point's triangle is one path and each has a title, so the counts must still match after
    // labels are dropped.
    EXPECT_EQ(triangles, titles);
    EXPECT_GT(labels, 0U);
    // Strictly fewer labels than triangles means thinning removed some labels, and the check above
    // means it did not remove all.
    EXPECT_LT(labels, triangles);
    // No two labels on one side closer than a label's width.
    const std::regex label(R"re(<text x="([0-9.]+)" y="[0-9.]+" text-anchor="middle" font-size="\d+" font-weight="\d+" fill="(#[0-9a-f]+)">)re");
    // Holds the x and fill of every label seen so far; each new label is checked against all the
    // earlier ones.
    std::vector<std::pair<double, std::string>> placed;
    for (auto it = std::sregex_iterator(points.begin(), points.end(), label); it != std::sregex_iterator(); ++it) {
        const double x = std::stod((*it)[1]);
        for (const auto& [other, color] : placed) {
            // Only labels of the same fill are compared. The gap x - other assumes labels appear
            // left to right, so a label placed left of an earlier one gives a negative gap and
            // fails.
            if (color == (*it)[2]) EXPECT_GE(x - other, 20.0) << x;
        }
        placed.emplace_back(x, (*it)[2]);
    }
    // Equal counts show that every <text in the group matched the label pattern, so no label
    // escaped the spacing check.
    EXPECT_EQ(placed.size(), labels);
}

// The bars of one colour in the momentum pane: the x of each "M x y0 V y".
std::vector<double> PaneBars(const std::string& pane, const char* color) {
    std::smatch match;
    // Matches the first path whose d attribute is directly followed by the given stroke colour;
    // only that path's bars are read.
    const std::string head = std::string("d=\"([^\"]*)\" stroke=\"") + color + "\"";
    std::vector<double> xs;
    // With no path of that colour the result is empty, which the test reads as zero bars of that
    // sign.
    if (!std::regex_search(pane, match, std::regex(head))) return xs;
    const std::string d = match[1];
    // Each bar is a move to its x and base followed by a vertical line to its end; only the x is
    // kept.
    const std::regex move(R"re(M([0-9.]+) ([0-9.]+)V([0-9.]+))re");
    for (auto it = std::sregex_iterator(d.begin(), d.end(), move); it != std::sregex_iterator(); ++it) {
        xs.push_back(std::stod((*it)[1]));
    }
    return xs;
}

// --momentum: the MACD histogram the points' strengths come from, under the
// price, a bar per drawn bar (or per pixel column of a long series) in the
// style table's rising and falling colours, named with its periods.
TEST_F(ChartSvg, MomentumPaneUnderThePriceHasTheHistogramOfTheDrawnBars) {
    const std::string daily = std::string(QORB_TEST_DATA) + "/../../data/aapl-daily-2015-2017.csv";
    const struct {
        const char* what;
        std::string file, options;
        // A default MomentumOptions supplies both the expected title's periods and the reference
        // histogram, so the tool must draw with these defaults when no periods are given.
        qorb::MomentumOptions macd;
        std::size_t last;  // bars drawn, 0: all
        bool perColumn;
    } cases[] = {
        {"the last 150 daily bars", daily, "--last 150", {}, 150, false},
        {"every daily bar, points drawn", daily, "--points both", {}, 0, false},
        {"a month of minutes on pixel columns", QORB_MINUTE_CSV, "", {}, 0, true},
    };
    for (const auto& c : cases) {
        // Each case first draws without --momentum, to show the pane appears only on request, then
        // draws again with it and the same other options.
        ASSERT_EQ(Run("chart " + c.file + " " + c.options + " -o " + Path("plain.svg")).status, 0) << c.what;
        EXPECT_EQ(Slurp(Path("plain.svg")).find("class=\"momentum\""), std::string::npos) << "only when asked: " << c.what;
        ASSERT_EQ(Run("chart " + c.file + " " + c.options + " --momentum -o " + Path("m.svg")).status, 0) << c.what;
        const std::string svg = Slurp(Path("m.svg"));
        const std::size_t start = svg.find("<g class=\"momentum\"");
        ASSERT_NE(start, std::string::npos) << c.what;
        const std::string pane = svg.substr(start, svg.find("</g>", start) - start);
        EXPECT_NE(pane.find(fmt::format("MACD ({}, {}, {}) histogram", c.macd.fast, c.macd.slow, c.macd.signal)),
                  std::string::npos)
            << c.what;

        // Under the price: the pane's frame starts below the price plot's clip.
        std::smatch clip, frame;
        ASSERT_TRUE(std::regex_search(svg, clip, std::regex(R"re(<clipPath id="plot"><rect x="[0-9.]+" y="([0-9.]+)" width="[0-9.]+" height="([0-9.]+)")re")));
        ASSERT_TRUE(std::regex_search(pane, frame, std::regex(R"re(<rect x="[0-9.]+" y="([0-9.]+)")re")));
        // SVG's y grows downward, so the pane's first rect must start below the clip's bottom
        // edge, its y plus its height.
        EXPECT_GT(std::stod(frame[1]), std::stod(clip[1]) + std::stod(clip[2])) << c.what;

        const PriceFile prices = ReadPriceFile(c.file);
        // The reference histogram is computed over every bar of the file and read from the first
        // drawn bar on.
        const std::vector<double> histogram = qorb::Momentum(prices.close, c.macd);
        // With --last 150 the drawn bars start at size - 150; a last of 0 means the whole file.
        const std::size_t first = c.last == 0 ? 0 : prices.size() - c.last;
        const std::vector<double> rising = PaneBars(pane, style::color::momentumUp);
        const std::vector<double> falling = PaneBars(pane, style::color::momentumDown);
        if (!c.perColumn) {
            // A bar each, its colour the histogram's sign, left to right.
            std::size_t up = 0, down = 0;
            // The sign is taken after conversion to float. A negative double too small for float
            // becomes -0.0, and since -0.0 >= 0 holds, it counts as rising.
            for (std::size_t i = first; i < prices.size(); ++i) (static_cast<float>(histogram[i]) >= 0.0F ? up : down) += 1;
            EXPECT_EQ(rising.size(), up) << c.what;
            EXPECT_EQ(falling.size(), down) << c.what;
            // Only the rising bars' x positions are checked for order.
            EXPECT_TRUE(std::is_sorted(rising.begin(), rising.end())) << c.what;
        } else {
            std::smatch columns;
            // The first data-columns in the file belongs to the candle group, and each colour may
            // have at most one bar per column.
            ASSERT_TRUE(std::regex_search(svg, columns, std::regex(R"re(data-columns="(\d+)")re")));
            EXPECT_LE(rising.size(), std::stoul(columns[1])) << c.what;
            EXPECT_LE(falling.size(), std::stoul(columns[1])) << c.what;
            // Each colour has at most one bar per column, so more bars in total than columns means
            // some column drew both a rising and a falling bar.
            EXPECT_GT(rising.size() + falling.size(), std::stoul(columns[1])) << "columns with both signs: " << c.what;
        }
    }
}

}  // namespace
}  // namespace qorb::tool
