// The interactive chart page as text: what it embeds stays inside its
// elements whatever a file name or date holds, and the data decodes.
#include <gtest/gtest.h>

#include <sstream>

#include "qorb/analysis.h"
#include "qorb/points.h"
#include "tests/support/sample_data.h"
#include "tools/qorb/chart/file_names.h"
#include "tools/qorb/chart/page.h"
#include "tools/qorb/chart/summary.h"
#include "tools/qorb/scan_index.h"
#include "tools/qorb/text_out.h"

namespace qorb::tool {
namespace {

TEST(HtmlChartText, PageTextEscapesMarkupAndDropsControls) {
    // The five characters &, <, >, " and ' all become entities.
    EXPECT_EQ(MarkupText(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    // The 11 bytes hold a NUL, an ESC and the C1 control U+0085 (C2 85). The controls are removed,
    // while the printable "[31m" after the ESC stays.
    EXPECT_EQ(MarkupText(std::string("a\0b\x1b[31mc\xC2\x85", 11)), "ab[31mc");
    // A byte that is not valid UTF-8 becomes U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(MarkupText("\xFF"), "\xEF\xBF\xBD");
}

TEST(HtmlChartText, ChartFileNamesAreSafeAndDistinct) {
    // The ".csv" ending is matched regardless of case and replaced by ".html". Names that collide,
    // compared regardless of case, get -2 and -3. "index" goes straight to -2. Each unsafe byte
    // becomes '_', so "<x> y" turns into "_x__y" and the two bytes of é become "__". An empty stem
    // gives "chart.csv.html".
    EXPECT_EQ(ChartFileNames({"a/AAPL.csv", "b/AAPL.csv", "c/aapl.CSV", "index.csv", "d/<x> y.csv", ".csv",
                              "e/caf\xC3\xA9.csv"}),
              (std::vector<std::string>{"AAPL.html", "AAPL-2.html", "aapl-3.html", "index-2.html", "_x__y.html",
                                        "chart.csv.html", "caf__.html"}));
}

// The page of the sample: one data element, nothing of the data outside it,
// the library and the page's script inlined, and no address to load from.
TEST(HtmlChartPage, SampleIsSelfContained) {
    const auto& series = qorb::testing::SamplePrices();
    PriceFile prices;
    prices.path = "dir/<b>sample<!--.csv";  // the page shows the stem
    prices.high = series.high;
    prices.low = series.low;
    prices.close = series.close;
    const qorb::Analysis analysis = qorb::Analyze(prices.high, prices.low, prices.close);
    std::ostringstream out;
    WriteHtmlChart(out, prices, analysis);
    const std::string page = out.str();
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("\\u003cb\\u003esample\\u003c!--"), std::string::npos);
    EXPECT_NE(page.find("<title>&lt;b&gt;sample&lt;!--"), std::string::npos);
    EXPECT_NE(page.find("TradingView Lightweight Charts"), std::string::npos);
    // The policy blocks every load by default, and the page has no src attribute or link element,
    // so nothing is fetched from outside.
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(page.find("src=\""), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    // Three scripts (data, library, page) and each closed once.
    std::size_t opened = 0, closed = 0;
    for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) ++opened;
    for (std::size_t at = page.find("</script"); at != std::string::npos; at = page.find("</script", at + 1)) ++closed;
    // Exactly three openings and three closings show that no embedded text opened or closed a
    // script of its own.
    EXPECT_EQ(opened, 3U);
    EXPECT_EQ(closed, 3U);
    // Without dates in the file, the time axis falls back to bar indices.
    EXPECT_NE(page.find(R"("timeKind":"index")"), std::string::npos);
}

TEST(HtmlChartPage, EmbedsTheTradingPointsItIsGiven) {
    const auto& series = qorb::testing::SamplePrices();
    PriceFile prices;
    prices.high = series.high;
    prices.low = series.low;
    prices.close = series.close;
    const qorb::Analysis analysis = qorb::Analyze(prices.high, prices.low, prices.close);
    std::ostringstream without;
    WriteHtmlChart(without, prices, analysis);
    // Under default options the page still carries a points object, with a count of 0.
    EXPECT_NE(without.str().find(R"("points":{"count":0,)"), std::string::npos);
    ChartOptions options;
    options.points = qorb::FindPoints(analysis, prices.close);
    // The sample must yield at least one point; otherwise the count check below could not tell the
    // two pages apart.
    ASSERT_FALSE(options.points.empty());
    std::ostringstream with;
    WriteHtmlChart(with, prices, analysis, options);
    EXPECT_NE(with.str().find(R"("points":{"count":)" + std::to_string(options.points.size()) + ","), std::string::npos);
}

TEST(HtmlChartPage, SummaryStatesTheLastBar) {
    const auto& series = qorb::testing::SamplePrices();
    PriceFile prices;
    prices.path = "aapl.csv";
    prices.high = series.high;
    prices.low = series.low;
    prices.close = series.close;
    const std::string summary = ChartSummary(prices, qorb::Analyze(prices.high, prices.low, prices.close));
    // The summary names the file by its stem. The sample has 506 bars, its last stroke runs up,
    // and it forms 35 strokes and 4 segments.
    EXPECT_NE(summary.find("aapl: 506 bars"), std::string::npos) << summary;
    EXPECT_NE(summary.find("stroke         up from bar"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Structure: 35 strokes, 4 segments"), std::string::npos) << summary;
}

}  // namespace
}  // namespace qorb::tool
