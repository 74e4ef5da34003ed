// The standard analysis on the sample, and what chart and scan make of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/function_registry.h"
#include "tests/support/price_fixtures.h"
#include "tests/support/sample_data.h"
#include "tests/tool/host_path.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/chart/svg.h"
#include "tools/qorb/output_file.h"
#include "tools/qorb/scan.h"
#include "tools/qorb/structure.h"

namespace qorb::tool {
namespace {

// The sample file is read once and shared by every test in this file.
const PriceFile& Sample() {
    static const PriceFile file = ReadPriceFile(QORB_SAMPLE_CSV);
    return file;
}

// This is the default-option analysis, computed once. Tests that need other options call Analyze
// themselves.
const Analysis& SampleAnalysis() {
    static const Analysis analysis = Analyze(Sample(), AnalysisOptions{});
    return analysis;
}

// Functions 24, 33, 34 and 14 produce two columns each, one per zone group, so the majorZones flag
// picks between them. The first match wins, and a missing column throws so the test fails loudly.
const std::vector<float>& ColumnOf(const Analysis& analysis, std::uint16_t number, bool majorZones = false) {
    for (std::size_t i = 0; i < analysis.columns.size(); ++i) {
        if (analysis.sources[i].number == number && analysis.sources[i].majorZones == majorZones) {
            return analysis.columns[i].values;
        }
    }
    throw std::runtime_error("no column for function " + std::to_string(number));
}

// Equality that treats two NaNs as the same, which plain == would reject. Sentinel-filled NaN
// slots can then match NaN cells in a column.
bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(StandardFormula, CallsEachStageBeforeTheOutputsThatReadIt) {
    // Pins the call order. The run 24, 33, 34, 14 appears twice: once after the segment-zone calls
    // and again after 22 and 23, before the price-derived outputs.
    EXPECT_EQ(FormulaText(StandardFormula({})),
              "1; 2(0,0); 3; 4(0); 10; 9; 11; 6; 24; 33; 34; 14; 98; 22; 23; 29; 28; 30; 25; 24; 33; 34; 14; "
              "16; 17; 15; 20; 21; 31; 32; 13; 12");
    // The three options surface as arguments. The first two become the pair passed to 2, and the
    // third becomes the argument of 4.
    EXPECT_EQ(FormulaText(StandardFormula({7, 1, 1})).substr(0, 20), "1; 2(7,1); 3; 4(1); ");
}

TEST(Analyze, ColumnsInReadingOrderWithDistinctNames) {
    EXPECT_EQ(PriceColumns(Sample()).size(), 5U);  // date, open, high, low, close
    const Analysis& analysis = SampleAnalysis();
    std::vector<std::uint16_t> numbers;
    std::size_t majorColumns = 0;
    std::set<std::string> names{"date", "open", "high", "low", "close"};
    for (std::size_t i = 0; i < analysis.columns.size(); ++i) {
        numbers.push_back(analysis.sources[i].number);
        majorColumns += analysis.sources[i].majorZones ? 1 : 0;
        // A name that repeats another column, or clashes with a price column, makes insert return
        // false.
        EXPECT_TRUE(names.insert(analysis.columns[i].name).second) << analysis.columns[i].name;
        EXPECT_EQ(analysis.columns[i].values.size(), Sample().size());
    }
    // The columns' order differs from the formula order. Calls 4 and 23 leave no column, so 32
    // calls give 30 columns.
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{16, 17, 15, 1, 20, 21, 2, 31, 32, 13, 3, 98, 12, 22, 10, 9, 11,
                                                   6, 24, 33, 34, 14, 29, 28, 30, 25, 24, 33, 34, 14}));
    // The eight major-group columns are 29, 28, 30, 25, 24, 33, 34 and 14.
    EXPECT_EQ(majorColumns, 8U);
}

TEST(Analyze, EveryColumnIsWhatTheHostWouldPlot) {
    // Replays the standard formula through the table with the series the host
    // passes: rule set in the third series, separation rule in the second.
    const AnalysisOptions options{3, 0, 0};
    const Analysis analysis = Analyze(Sample(), options);
    const auto& prices = testing::SamplePrices();
    const std::int32_t n = prices.size();
    // One context serves every call, as the host keeps it, so each call sees the state left by the
    // calls before it.
    detail::AnalysisContext context;
    std::size_t checked = 0;
    bool afterMajorZones = false;
    for (const FormulaCall& call : StandardFormula(options)) {
        std::vector<float> b = prices.low, c = prices.close;
        // For function 2, the separation rule 0 goes in b and the rule set 3 goes in c. Function 4
        // gets its option 0 in c. Every other call gets the low and close prices.
        if (call.number == 2) {
            b = testing::ParameterSeries(n, 0.0F);
            c = testing::ParameterSeries(n, 3.0F);
        } else if (call.number == 4) {
            c = testing::ParameterSeries(n, 0.0F);
        }
        // With a NaN sentinel, slots a function leaves unwritten stay NaN, and Same matches them
        // only against NaN cells in the column.
        const auto out = testing::CallFunction(context, call.number, n, prices.high, b, c, std::nanf(""));
        // Once 23 has been called, later calls to 24, 33, 34 and 14 belong to the major-zone
        // columns.
        afterMajorZones = afterMajorZones || call.number == 23;
        // Calls 4 and 23 make no column, so their output is not compared.
        if (call.number == 4 || call.number == 23) continue;
        const bool majorGroup = afterMajorZones && std::set<int>{24, 25, 28, 29, 30, 33, 34, 14}.count(call.number) > 0;
        const auto& column = ColumnOf(analysis, call.number, majorGroup);
        for (std::int32_t k = 0; k < n; ++k) ASSERT_TRUE(Same(column[k], out[k])) << call.number << " at " << k;
        ++checked;
    }
    // Every column was matched by exactly one replayed call.
    EXPECT_EQ(checked, analysis.columns.size());
}

TEST(Analyze, ZoneColumnsPaintTheZonesOfTheirGroup) {
    // Two years of daily bars hold too few segments for a major zone; a long walk has both kinds.
    EXPECT_FALSE(SampleAnalysis().segmentZones.empty());
    EXPECT_TRUE(SampleAnalysis().majorZones.empty());
    // The walk uses 3000 bars with seed 7.
    const Analysis analysis = Analyze(testing::WalkFile(3000, 7), {});
    ASSERT_FALSE(analysis.segmentZones.empty());
    ASSERT_FALSE(analysis.majorZones.empty());
    // The last zone of a list is painted last, so nothing overwrites it.
    const detail::ZoneRecord& zone = analysis.segmentZones.back();
    // Zone indexes are one-based. A zone with startIndex 10 and endIndex 20 covers slots 9 to 19,
    // and this loop checks only slots 10 to 18.
    for (std::int32_t k = zone.startIndex; k <= zone.endIndex - 2; ++k) {  // bars strictly inside
        EXPECT_EQ(ColumnOf(analysis, 10)[k], zone.bandTop);
        EXPECT_EQ(ColumnOf(analysis, 9)[k], zone.bandBottom);
        EXPECT_EQ(ColumnOf(analysis, 11)[k], zone.bandMid);
        EXPECT_EQ(ColumnOf(analysis, 6)[k], zone.rangeHigh);
        EXPECT_EQ(ColumnOf(analysis, 33)[k], static_cast<float>(zone.number));
        EXPECT_EQ(ColumnOf(analysis, 34)[k], static_cast<float>(zone.legCount));
    }
    // Columns 24 and 14 are checked on every slot of the zone, ends included.
    for (std::int32_t k = zone.startIndex - 1; k <= zone.endIndex - 1; ++k) {  // every bar of the zone
        EXPECT_EQ(ColumnOf(analysis, 24)[k], zone.rangeLow);
        EXPECT_EQ(ColumnOf(analysis, 14)[k], static_cast<float>(zone.kind));
    }
    const detail::ZoneRecord& major = analysis.majorZones.back();
    for (std::int32_t k = major.startIndex - 1; k <= major.endIndex - 1; ++k) {
        EXPECT_EQ(ColumnOf(analysis, 29, true)[k], major.bandTop);
        EXPECT_EQ(ColumnOf(analysis, 28, true)[k], major.bandBottom);
        EXPECT_EQ(ColumnOf(analysis, 30, true)[k], major.bandMid);
        EXPECT_EQ(ColumnOf(analysis, 25, true)[k], major.rangeHigh);
        EXPECT_EQ(ColumnOf(analysis, 24, true)[k], major.rangeLow);
        EXPECT_EQ(ColumnOf(analysis, 14, true)[k], static_cast<float>(major.kind));
    }
    // In the major group, numbers and leg counts are checked only on interior slots, while the
    // band and range columns cover the whole zone.
    for (std::int32_t k = major.startIndex; k <= major.endIndex - 2; ++k) {
        EXPECT_EQ(ColumnOf(analysis, 33, true)[k], static_cast<float>(major.number));
        EXPECT_EQ(ColumnOf(analysis, 34, true)[k], static_cast<float>(major.legCount));
    }
}

TEST(Analyze, MarkColumnsMatchTheBarsLeftBehind) {
    const Analysis& analysis = SampleAnalysis();
    const auto& strokes = ColumnOf(analysis, 2);
    const auto& segments = ColumnOf(analysis, 3);
    const auto& sinceStroke = ColumnOf(analysis, 13);
    std::int32_t lastEnd = 0;
    std::size_t ends = 0;
    for (std::size_t k = 0; k < analysis.bars.size(); ++k) {
        const detail::BarRecord& bar = analysis.bars[k];
        EXPECT_EQ(strokes[k], bar.strokeMark);
        EXPECT_EQ(segments[k], static_cast<float>(bar.segmentMark));
        // Before any end the column holds -1. Afterwards it holds the distance from the last end
        // marked ±1. The check runs before lastEnd moves, so with ends at index 5 and 12, bar 12
        // shows 7.
        EXPECT_EQ(sinceStroke[k], lastEnd == 0 ? -1.0F : static_cast<float>(bar.index - lastEnd));
        if (bar.strokeMark == 1.0F || bar.strokeMark == -1.0F) {
            lastEnd = bar.index;
            ++ends;
        }
    }
    EXPECT_GT(ends, 20U);  // two years of daily bars hold many strokes
    // Rule set 7 changes the stroke column, which shows the first option reaches function 2.
    EXPECT_NE(ColumnOf(Analyze(Sample(), {7, 0, 0}), 2), strokes);  // the rule set reaches function 2
}

TEST(Analyze, ShortFilesGiveEmptyStructuresWithoutFailing) {
    // Every short length must still give one bar record and a full-length column per output. Only
    // the lengths below 64 must also have no major zones.
    for (const std::size_t bars : {1U, 5U, 21U, 22U, 63U, 64U}) {
        const Analysis analysis = Analyze(testing::WalkFile(static_cast<std::int32_t>(bars), 5), {});
        EXPECT_EQ(analysis.bars.size(), bars);
        if (bars < 64) EXPECT_TRUE(analysis.majorZones.empty()) << bars;
        for (const Column& column : analysis.columns) EXPECT_EQ(column.values.size(), bars);
    }
}

TEST(Summary, DirectionsZonesAndPlaces) {
    std::vector<detail::BarRecord> bars(6);
    // With no ends at all, the direction is the empty string.
    EXPECT_EQ(LastStrokeDirection(bars), "");
    bars[1].strokeMark = 1.0F;
    // A mark of 2 does not count as an end, so the direction stays "up" from bar 1.
    bars[3].strokeMark = 2.0F;  // withdrawn: not an end
    EXPECT_EQ(LastStrokeDirection(bars), "up");
    // A mark of -10 counts as a downward end, and being later it overrides bar 1.
    bars[4].strokeMark = -10.0F;  // the unfinished last stroke heads down
    EXPECT_EQ(LastStrokeDirection(bars), "down");
    bars[2].segmentMark = -1;
    EXPECT_EQ(LastSegmentDirection(bars), "down");
    // The latest nonzero segment mark decides the direction, so 100 at bar 5 turns -1 into "up".
    bars[5].segmentMark = 100;
    EXPECT_EQ(LastSegmentDirection(bars), "up");

    // An empty list gives no zone. The largest endIndex wins, and on a tie the later zone in the
    // list wins, so c beats a.
    EXPECT_FALSE(LatestZone({}));
    const detail::ZoneRecord a{.number = 1, .endIndex = 40}, b{.number = 2, .endIndex = 30}, c{.number = 3, .endIndex = 40};
    EXPECT_EQ(LatestZone({a, b})->number, 1);
    EXPECT_EQ(LatestZone({a, b, c})->number, 3);

    const detail::ZoneRecord band{.bandTop = 12.0F, .bandBottom = 10.0F};
    // Both band edges count as inside.
    EXPECT_EQ(PlaceAgainstBand(12.0F, band), "inside");
    EXPECT_EQ(PlaceAgainstBand(10.0F, band), "inside");
    EXPECT_EQ(PlaceAgainstBand(12.5F, band), "above");
    EXPECT_EQ(PlaceAgainstBand(9.5F, band), "below");
}

TEST(Scan, SampleRowIsTheStateAtTheLastBar) {
    // Default options and one file are used. The symbol is the file name without its extension.
    const ScanRow row = Scan({QORB_SAMPLE_CSV}, {}).front();
    EXPECT_EQ(row.error, "");
    EXPECT_EQ(row.symbol, "aapl-daily-2015-2017");
    EXPECT_EQ(row.bars, 506U);
    EXPECT_EQ(row.lastDate, "2017-02-16");
    EXPECT_EQ(row.lastClose, 135.350006F);
    const Analysis& analysis = SampleAnalysis();
    // The public API's state must equal the scan row's state.
    const qorb::Analysis api = AnalyzeFile(Sample(), {});
    EXPECT_EQ(row.state, api.state);
    EXPECT_EQ(std::string(qorb::NameOf(row.state.stroke.direction)), LastStrokeDirection(analysis.bars));
    EXPECT_EQ(std::string(qorb::NameOf(row.state.segment.direction)), LastSegmentDirection(analysis.bars));
    ASSERT_TRUE(row.state.zone);
    // The latest zone of the sample lies in its last segment.
    const detail::ZoneRecord latest = *LatestZone(analysis.segmentZones);
    EXPECT_EQ(row.state.zone->bandTop, latest.bandTop);
    // Zone indexes are one-based, hence the -1 when indexing the dates.
    EXPECT_EQ(row.zoneStart, Sample().dates[latest.startIndex - 1]);
    EXPECT_EQ(row.zoneEnd, Sample().dates[latest.endIndex - 1]);
    EXPECT_EQ(std::string(qorb::NameOf(row.state.closeVsZone)), PlaceAgainstBand(row.lastClose, latest));
}

TEST(Scan, WhereAndSortSelectRows) {
    const std::vector<Column> table = {Column::Texts("symbol", {"a", "b", "c", "d"}),
                                       Column::Numbers("since", {3.0F, 1.0F, std::nanf(""), 7.0F}),
                                       Column::Texts("side", {"top", "bottom", "", "bottom"})};
    // The filter keeps rows whose side is "bottom", which excludes c with its empty side. The
    // leading minus sorts descending, giving d (7) then b (1).
    const auto kept = SelectRows(table, {"side=bottom"}, "-since");
    EXPECT_EQ(kept[0].text, (std::vector<std::string>{"d", "b"}));
    const auto sorted = SelectRows(table, {}, "since");
    // Sorting ascending gives 1, 3, 7, and the NaN cell goes last.
    EXPECT_EQ(sorted[0].text, (std::vector<std::string>{"b", "a", "d", "c"}));  // empty cells last
    // Conditions combine. a fails side!=top, c has no number, and d is above 3, which leaves only
    // b.
    EXPECT_EQ(SelectRows(table, {"since<=3", "side!=top"}, "")[0].text, (std::vector<std::string>{"b"}));
    // An unknown column, a non-numeric value for a number column, a condition with no operator,
    // and an unknown sort key each throw.
    EXPECT_THROW(SelectRows(table, {"nope=1"}, ""), std::invalid_argument);
    EXPECT_THROW(SelectRows(table, {"since=x"}, ""), std::invalid_argument);
    EXPECT_THROW(SelectRows(table, {"since"}, ""), std::invalid_argument);
    EXPECT_THROW(SelectRows(table, {}, "-nope"), std::invalid_argument);
}

TEST(Scan, FailuresAreReportedInPlaceAndDoNotStopTheOthers) {
    const std::vector<std::string> files{QORB_SAMPLE_CSV, QORB_TEST_DATA "/not_numeric.csv", QORB_TEST_DATA "/empty.csv",
                                         QORB_TEST_DATA "/semicolon_bom_crlf.csv", QORB_SAMPLE_CSV};
    const ScanRow sample = Scan({QORB_SAMPLE_CSV}, {}).front();
    // Rows must come back in input order whatever the thread count, and a failing file must not
    // disturb the rows around it.
    for (const unsigned threads : {1U, 2U, 8U}) {
        const auto rows = Scan(files, ScanOptions{{}, threads, false});
        ASSERT_EQ(rows.size(), files.size());
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].path, files[i]);
        EXPECT_EQ(rows[0].lastClose, sample.lastClose);
        EXPECT_EQ(rows[4].state, sample.state);
        EXPECT_NE(rows[1].error.find("not_numeric.csv:4: column 3 'high': not a number: 'n/a'"), std::string::npos)
            << rows[1].error;
        EXPECT_NE(rows[2].error.find("empty file"), std::string::npos) << rows[2].error;
        EXPECT_EQ(rows[3].error, "");
        // The semicolon, BOM and CRLF file reads without error and gives two bars.
        EXPECT_EQ(rows[3].bars, 2U);
        EXPECT_FALSE(rows[3].state.zone);  // two bars make no zone
    }
    const auto columns = ScanColumns(Scan(files, {}));
    EXPECT_EQ(columns[0].name, "symbol");
    EXPECT_EQ(columns[0].text[1], "not_numeric");
    // A failed file's row has no bar count, and Count reports that as kNoCount.
    EXPECT_EQ(columns[1].Count(1), Column::kNoCount);  // no bar count for a failed file
    EXPECT_EQ(columns[1].Count(0), 506);
}

TEST(Scan, DirectoriesStandForTheirCsvFilesInNameOrder) {
    // The directory expands to its CSV files sorted by name, and the explicit file keeps its place
    // after them.
    const auto files = ScanInputs({QORB_TEST_DATA, QORB_SAMPLE_CSV});
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(std::filesystem::path(file).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"empty.csv", "high_below_low.csv", "missing_close.csv",
                                               "not_finite.csv", "not_numeric.csv", "semicolon_bom_crlf.csv",
                                               "aapl-daily-2015-2017.csv"}));
}

// The text of one layer of the chart: <g class="name"> ... </g>.
std::string Layer(const std::string& svg, const std::string& name) {
    // This returns the text from the group's opening tag up to the next </g>. A missing layer
    // gives the empty string, so counts on it are zero.
    const auto start = svg.find("<g class=\"" + name + "\">");
    if (start == std::string::npos) return "";
    return svg.substr(start, svg.find("</g>", start) - start);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    // The search resumes one character past each match, so overlapping matches are counted.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

std::string ChartOf(const PriceFile& prices, const Analysis& analysis, std::size_t last) {
    std::ostringstream svg;
    // A last of 0 draws every bar. The width 1400 and height 800 reappear in the svg header.
    WriteChart(svg, prices, analysis, ChartOptions{last, 1400, 800});
    return svg.str();
}

TEST(Chart, DrawsEveryBarChainAndZoneInView) {
    const Analysis& analysis = SampleAnalysis();
    const std::string svg = ChartOf(Sample(), analysis, 0);
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1400\" height=\"800\"", 0), 0U);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    // Every group that is opened is closed.
    EXPECT_EQ(Count(svg, "<g"), Count(svg, "</g>"));
    EXPECT_EQ(Count(Layer(svg, "candles"), "<rect"), 506U);
    EXPECT_EQ(Count(Layer(svg, "segment-zones"), "<rect"), analysis.segmentZones.size());
    EXPECT_EQ(Count(Layer(svg, "major-zones"), "<rect"), analysis.majorZones.size());
    const auto isEnd = [](const detail::BarRecord& b) { return b.strokeMark == 1.0F || b.strokeMark == -1.0F ||
                                                       b.strokeMark == 10.0F || b.strokeMark == -10.0F; };
    const auto strokeEnds = static_cast<std::size_t>(std::count_if(analysis.bars.begin(), analysis.bars.end(), isEnd));
    // Ends marked ±1 and ±10 both count. Each line between two consecutive ends contributes one
    // "M", so n ends give n-1.
    EXPECT_EQ(Count(Layer(svg, "strokes"), "M"), strokeEnds - 1);  // one line between each two ends
    EXPECT_NE(Layer(svg, "segments").find("<path"), std::string::npos);
    EXPECT_NE(svg.find(">2016</text>"), std::string::npos);  // the year on the date axis
    EXPECT_NE(svg.find("<title>aapl-daily-2015-2017, 2015-02-17 to 2017-02-16</title>"), std::string::npos);
}

TEST(Chart, LastBarsOnlyAndBarsWithoutOpen) {
    const Analysis& analysis = SampleAnalysis();
    const std::string recent = ChartOf(Sample(), analysis, 120);
    EXPECT_EQ(Count(Layer(recent, "candles"), "<rect"), 120U);
    EXPECT_NE(recent.find("120 bars of 506"), std::string::npos);
    std::size_t zonesInView = 0;
    // With 506 bars and the last 120 shown, the view holds one-based bars 387 to 506. A zone is in
    // view when its endIndex is above 386.
    for (const detail::ZoneRecord& zone : analysis.segmentZones) zonesInView += zone.endIndex > 506 - 120 ? 1 : 0;
    EXPECT_EQ(Count(Layer(recent, "segment-zones"), "<rect"), zonesInView);

    PriceFile bare = Sample();
    bare.open.clear();
    bare.dates.clear();
    // Without open prices, bars are drawn as paths rather than rects. Without dates, the axis
    // shows bar numbers; with the last 50 bars in view, "bar 500" appears.
    const std::string svg = ChartOf(bare, analysis, 50);
    EXPECT_EQ(Count(Layer(svg, "candles"), "<rect"), 0U);
    EXPECT_EQ(Count(Layer(svg, "candles"), "<path"), 50U);  // high-low bars with a close tick
    EXPECT_NE(svg.find(">bar 500</text>"), std::string::npos);  // bar numbers instead of dates
}

TEST(Chart, OddSeriesStillDrawAPlot) {
    struct Case {
        const char* what;
        std::vector<float> high, low, close;
    };
    const Case cases[] = {
        {"one bar", {2.0F}, {1.0F}, {1.5F}},
        {"a flat price", {5.0F, 5.0F, 5.0F}, {5.0F, 5.0F, 5.0F}, {5.0F, 5.0F, 5.0F}},
        {"zero", {0.0F, 0.0F}, {0.0F, 0.0F}, {0.0F, 0.0F}},
        {"negative", {-1.0F, -2.0F}, {-3.0F, -2.5F}, {-2.0F, -2.2F}},
        {"huge prices, small moves", {1e20F, 1.0000001e20F}, {0.9999999e20F, 1e20F}, {1e20F, 1e20F}},
        {"tiny prices", {2e-6F, 3e-6F}, {1e-6F, 2e-6F}, {1.5e-6F, 2.5e-6F}},
    };
    // Each case must give a finished svg with no nan or inf text and under 20000 bytes.
    for (const Case& c : cases) {
        PriceFile file;
        file.high = c.high;
        file.low = c.low;
        file.close = c.close;
        const std::string svg = ChartOf(file, Analyze(file, {}), 0);
        EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n") << c.what;
        EXPECT_EQ(svg.find("nan"), std::string::npos) << c.what;
        EXPECT_EQ(svg.find("inf"), std::string::npos) << c.what;
        EXPECT_LT(svg.size(), 20000U) << c.what;
    }
}

TEST(OutputFile, WritesWholeOrNotAtAll) {
    const auto directory = std::filesystem::temp_directory_path() / ("qorb-output-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::string target = (directory / "out.csv").string();
    auto content = [&] {
        std::ifstream in(target);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A writer that throws leaves no file behind, even after writing part of its output.
    EXPECT_THROW(WriteOutput(target, [](std::ostream& out) { out << "partial"; throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(target));
    WriteOutput(target, [](std::ostream& out) { out << "first\n"; });
    EXPECT_EQ(content(), "first\n");
    EXPECT_THROW(WriteOutput(target, [](std::ostream& out) { out << "second"; throw std::runtime_error("boom"); }),
                 std::runtime_error);
    // A failed rewrite keeps the earlier content.
    EXPECT_EQ(content(), "first\n");  // the earlier file stays as it was
    // The directory holds only out.csv, so no temporary file remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 1);  // no temporary left
    // A directory given as the target throws.
    EXPECT_THROW(WriteOutput(directory.string(), [](std::ostream& out) { out << "x"; }), std::runtime_error);
    // A device is written in place, never replaced.
    WriteOutput("/dev/null", [](std::ostream& out) { out << "gone"; });
    // /dev/null must still be a character device after the write.
    EXPECT_EQ(std::filesystem::status("/dev/null").type(), std::filesystem::file_type::character);
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace qorb::tool
