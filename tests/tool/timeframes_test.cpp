// Timeframes through the built tool: --timeframe on analyze, structure, chart
// and scan; --timeframes side by side; the two-level chart; the refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resample/resample.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/table.h"
#include "tools/qorb/timeframes.h"

#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// The minute sample is the intraday input of most tests. The daily sample is the file a finer
// timeframe cannot be made from.
const std::string kMinutes = QORB_MINUTE_CSV;
const std::string kDaily = QORB_SAMPLE_CSV;
const std::string kData = QORB_TEST_DATA;

using Result = qorb::testing::ToolResult;
using qorb::testing::Slurp;

// Lines are split with getline. A last line with no newline still counts, and a trailing newline
// adds no empty line.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every line without its last comma-separated field.
std::string WithoutLastColumn(const std::string& text) {
    // On a line with no comma, rfind returns npos and substr(0, npos) keeps the whole line. This
    // drops the incomplete column so the direct output can equal the resampled file's output.
    std::string out;
    for (const std::string& line : LinesOf(text)) out += line.substr(0, line.rfind(',')) + "\n";
    return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one past the start of the last hit, so overlapping matches count: "aaa"
    // holds "aa" twice.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Timeframes : public qorb::testing::ToolTest {
protected:
    Timeframes() : ToolTest("qorb-timeframes") {}

    // The sample resampled by the library and written out as a price file of its own.
    std::string WriteResampled(const std::string& timeframe, const std::string& name) const {
        using namespace qorb;
        // The resampling is done in-process by the library, which gives the tool's --timeframe
        // output an independent reference.
        const prices::ResampledFile resampled =
            prices::Resample(prices::ReadPriceFile(kMinutes), prices::ParseTimeframe(timeframe));
        std::vector<tool::Column> columns = tool::PriceColumns(resampled.prices);
        const std::vector<double>& volume = resampled.prices.volume;
        // Volume is held as double and narrowed to float for Numbers. It is appended after the
        // price columns.
        columns.push_back(tool::Column::Numbers("volume", std::vector<float>(volume.begin(), volume.end())));
        std::ofstream out(Path(name));
        tool::WriteCsv(out, columns);
        return Path(name);
    }

};

TEST_F(Timeframes, AnalysisAtATimeframeIsTheAnalysisOfTheResampledFile) {
    // The timeframes tested are 30 minutes, 4 hours and one week.
    for (const std::string timeframe : {"30min", "4h", "1w"}) {
        const std::string written = WriteResampled(timeframe, timeframe + ".csv");
        const Result direct = Run("analyze --timeframe " + timeframe + " " + kMinutes);
        const Result ofFile = Run("analyze " + written);
        ASSERT_EQ(direct.status, 0) << direct.err;
        ASSERT_EQ(ofFile.status, 0) << ofFile.err;
        // The same table, and a last column saying which bar is still open.
        const auto lines = LinesOf(direct.out);
        ASSERT_GT(lines.size(), 2U);
        // The direct run has one extra header field, incomplete.
        EXPECT_EQ(lines.front().substr(lines.front().rfind(',')), ",incomplete");
        EXPECT_EQ(WithoutLastColumn(direct.out), ofFile.out) << timeframe;
        // Every row except the header and the last must end in 0. The weekly last row is checked
        // below.
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i].back(), '0') << timeframe << " row " << i;

        // structure prints no incomplete column, so the two outputs are compared whole.
        EXPECT_EQ(Run("structure --timeframe " + timeframe + " " + kMinutes).out, Run("structure " + written).out);
    }
    // The sample ends at 15:59 on a Wednesday: its week, and so its last weekly bar, is still open.
    const Result weekly = Run("analyze --timeframe 1w " + kMinutes);
    // The weekly run's last row ends in 1.
    EXPECT_EQ(LinesOf(weekly.out).back().back(), '1');
    EXPECT_NE(weekly.err.find("the last 1w bar (2024-01-29) is still open: the file ends before 2024-02-05"),
              std::string::npos)
        << weekly.err;
}

TEST_F(Timeframes, ScanPutsTheTimeframesSideBySide) {
    // The daily file can give neither a 5min nor a 1h group, so its row fails and the run exits
    // with 1.
    const Result grouped = Run("scan --timeframes 5min,1h " + kMinutes + " " + kDaily);
    EXPECT_EQ(grouped.status, 1) << "the daily file has no 5-minute bars";
    const auto rows = LinesOf(grouped.out);
    ASSERT_EQ(rows.size(), 3U);
    // The header is symbol, then each group's columns prefixed with its timeframe, then the
    // per-group errors, then error and file.
    EXPECT_EQ(rows[0].rfind("symbol,5min.bars,5min.last_date,5min.last_close,5min.stroke,", 0), 0U) << rows[0];
    EXPECT_NE(rows[0].find(",5min.incomplete,1h.bars,"), std::string::npos);
    EXPECT_NE(rows[0].find(",1h.incomplete,5min.error,1h.error,error,file"), std::string::npos);
    EXPECT_NE(rows[2].find("5min is finer than the bars it would be made from (1d)"), std::string::npos) << rows[2];

    // Each group is what --timeframe gives for its timeframe alone.
    const Result five = Run("scan --timeframe 5min " + kMinutes);
    const Result hour = Run("scan --timeframe 1h " + kMinutes);
    const auto fiveRow = LinesOf(five.out)[1], hourRow = LinesOf(hour.out)[1];
    // getline drops a trailing empty field. A row ending in an empty error cell would therefore
    // lose it, unlike in CellOf below.
    const auto fields = [](const std::string& row) {
        std::vector<std::string> cells;
        std::stringstream in(row);
        for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
        return cells;
    };
    const auto both = fields(rows[1]), alone5 = fields(fiveRow), alone1h = fields(hourRow);
    // A single-timeframe row is symbol, one group, error and file.
    const std::size_t group = alone5.size() - 3;  // without symbol, error, file
    // For example, with 20 columns per group the combined row has 1 + 40 + 2 + 2 = 45 fields.
    ASSERT_EQ(both.size(), 1 + 2 * group + 2 + 2);  // symbol, two groups, their errors, error, file
    // The 5min group starts right after symbol, and the 1h group starts right after the 5min
    // group.
    EXPECT_TRUE(std::equal(alone5.begin() + 1, alone5.begin() + 1 + static_cast<std::ptrdiff_t>(group), both.begin() + 1));
    EXPECT_TRUE(std::equal(alone1h.begin() + 1, alone1h.begin() + 1 + static_cast<std::ptrdiff_t>(group),
                           both.begin() + 1 + static_cast<std::ptrdiff_t>(group)));

    // A screen across timeframes.
    const Result up = Run("scan --timeframes 5min,1h --where 1h.segment=up --sort 5min.stroke_bars_since_end " + kMinutes);
    EXPECT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(LinesOf(up.out).size(), 2U);
    const Result down = Run("scan --timeframes 5min,1h --where 1h.segment=down " + kMinutes);
    EXPECT_EQ(LinesOf(down.out).size(), 1U);
    // A column of a timeframe that was not scanned is a usage error with status 2, and the message
    // names the column.
    const Result badColumn = Run("scan --timeframes 5min,1h --where 15min.segment=up " + kMinutes);
    EXPECT_EQ(badColumn.status, 2);
    EXPECT_NE(badColumn.err.find("15min.segment"), std::string::npos) << badColumn.err;
}

// The cell of a CSV table (no quoted commas) at a row and a column named in its header.
std::string CellOf(const std::string& csv, std::size_t row, const std::string& column) {
    const auto lines = LinesOf(csv);
    auto fields = [](const std::string& line) {
        std::vector<std::string> cells;
        // Appending a comma keeps a trailing empty field that getline would otherwise drop. Row 0
        // is the header.
        std::stringstream in(line + ",");
        for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
        return cells;
    };
    const auto header = fields(lines.at(0));
    const auto at = std::find(header.begin(), header.end(), column);
    EXPECT_NE(at, header.end()) << column;
    // A missing column fails the test through the EXPECT above and returns an empty string.
    return at == header.end() ? "" : fields(lines.at(row)).at(static_cast<std::size_t>(at - header.begin()));
}

// A daily file in a scan at 1h and 1d: its 1h group cannot be had, its 1d
// group can, and the row stands; only a file with no group at all fails.
TEST_F(Timeframes, ATimeframeAFileCannotGiveIsAnErrorOfItsGroup) {
    // The minute file gives both groups and the daily file gives 1d only, so the run succeeds with
    // a header and two rows.
    const Result scan = Run("scan --timeframes 1h,1d " + kMinutes + " " + kDaily);
    EXPECT_EQ(scan.status, 0) << scan.err;
    ASSERT_EQ(LinesOf(scan.out).size(), 3U) << scan.out;
    struct Case {
        std::size_t row;
        const char* column;
        std::string expected;
    };
    // Row 2 (daily) has its 1d cells filled and its 1h cells empty. Its row error stays empty;
    // only 1h.error holds a reason.
    const Case cases[] = {
        {2, "1d.bars", "506"},          {2, "1d.last_date", "2017-02-16"}, {2, "1h.bars", ""},
        {2, "1h.segment", ""},          {2, "1d.error", ""},               {2, "error", ""},
        {1, "1h.error", ""},            {1, "1d.error", ""},               {1, "1d.bars", "21"},
        {1, "error", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CellOf(scan.out, c.row, c.column), c.expected) << c.row << " " << c.column;
    EXPECT_NE(CellOf(scan.out, 2, "1h.error").find("1h is finer than the bars it would be made from (1d)"),
              std::string::npos);
    // The missing group is also reported on stderr as a note that names the file.
    EXPECT_NE(scan.err.find("note: " + kDaily + ": 1h is finer"), std::string::npos) << scan.err;
    // The daily group is the daily file's own scan at 1d.
    const Result daily = Run("scan --timeframe 1d " + kDaily);
    // The daily file's 1d group must match its own single-timeframe scan.
    EXPECT_EQ(CellOf(scan.out, 2, "1d.segment_start"), CellOf(daily.out, 1, "segment_start"));
    EXPECT_EQ(CellOf(scan.out, 2, "1d.point_at"), CellOf(daily.out, 1, "point_at"));

    // With no group possible, the reason goes in the row's error and the group error cells stay
    // empty.
    const Result none = Run("scan --timeframes 5min,1h " + kMinutes + " " + kDaily);
    EXPECT_EQ(none.status, 1) << "the daily file gives no group";
    EXPECT_NE(CellOf(none.out, 2, "error").find("5min is finer"), std::string::npos);
    EXPECT_EQ(CellOf(none.out, 2, "5min.error"), "") << "the row's error is said once";
}

// --charts: a page per timeframe of the rows --where keeps, listed in
// --sort order with each timeframe's state.
TEST_F(Timeframes, ScanChartsTheKeptRowsAtEveryTimeframe) {
    fs::create_directories(Path("market"));
    // Three copies of the minute sample under different symbols, plus the daily file, fill one
    // directory.
    for (const char* name : {"AAA.csv", "CCC.csv", "BBB.csv"}) fs::copy_file(kMinutes, Path("market/") + name);
    fs::copy_file(kDaily, Path("market/DAILY.csv"));
    // The minute sample has 21 daily bars and the daily file 506, so '1d.bars>=21' keeps all four.
    // The descending sort on symbol orders them DAILY, CCC, BBB, AAA.
    const Result scan = Run("scan " + Path("market") + " --timeframes 1h,1d --where '1d.bars>=21' --sort -symbol --charts " +
                            Path("charts"));
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(Path("charts"))) written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    // DAILY has no 1h page because that group cannot be made from it.
    EXPECT_EQ(written, (std::vector<std::string>{"AAA.1d.html", "AAA.1h.html", "BBB.1d.html", "BBB.1h.html",
                                                 "CCC.1d.html", "CCC.1h.html", "DAILY.1d.html", "index.html"}));
    const std::string index = Slurp(Path("charts/index.html"));
    // In --sort order, each timeframe with its bars in words, its bar count and its last close.
    const std::size_t d = index.find(">DAILY<"), c = index.find(">CCC<"), b = index.find(">BBB<"), a = index.find(">AAA<");
    ASSERT_NE(a, std::string::npos);
    EXPECT_TRUE(d < c && c < b && b < a) << index;
    // This takes the text from the start of AAA's table row to the end of the page.
    const std::string aaa = index.substr(index.rfind("<tr", a));
    for (const char* expected : {"<a href=\"AAA.1h.html\">AAA</a>", "<a href=\"AAA.1d.html\">AAA</a>",
                                 "<td class=\"bars-of\">1 hour bars, resampled from 1 minute</td>",
                                 "<td class=\"bars-of\">1 day bars, resampled from 1 minute</td>",
                                 "<td class=\"number\">147</td>", "<td class=\"number\">21</td>",
                                 "<td class=\"number\">95.92</td>"}) {
        EXPECT_NE(aaa.find(expected), std::string::npos) << expected;
    }
    // A group that cannot be had shows its reason, not a count of 0.
    EXPECT_EQ(Count(index, "<td class=\"number\">0</td>"), 0U) << "no timeframe shows 0 bars";
    EXPECT_NE(index.find("1h is finer than the bars it would be made from (1d)"), std::string::npos);

    // A where that keeps one file charts that file alone.
    const Result one = Run("scan " + Path("market") + " --where 'symbol=bbb' --charts " + Path("one"));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(fs::exists(Path("one/BBB.html")));
    EXPECT_FALSE(fs::exists(Path("one/AAA.html")));
    EXPECT_FALSE(fs::exists(Path("one/DAILY.html")));
    EXPECT_NE(Slurp(Path("one/index.html")).find("1 minute bars, as in the file"), std::string::npos);
}

// points and run at a timeframe are points and run of the resampled file.
TEST_F(Timeframes, PointsAndRunAtATimeframe) {
    fs::create_directories(Path("resampled"));
    // The file keeps the sample's name in its own directory, so anything the output takes from the
    // file name is the same in both runs.
    const std::string written = WriteResampled("1h", "resampled/sample-1min.csv");
    for (const std::string command : {"points", "points --hindsight", "points --summary"}) {
        const Result direct = Run(command + " --timeframe 1h " + kMinutes);
        ASSERT_EQ(direct.status, 0) << command << direct.err;
        EXPECT_EQ(direct.out, Run(command + " " + written).out) << command;
        EXPECT_GT(LinesOf(direct.out).size(), 2U) << command;
    }
    // run adds the incomplete column too. With that column removed, the output must equal run on
    // the resampled file.
    const Result run = Run("run -f '1;2;3;4(0)' --timeframe 1h " + kMinutes);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LinesOf(run.out).front().substr(LinesOf(run.out).front().rfind(',')), ",incomplete");
    EXPECT_EQ(WithoutLastColumn(run.out), Run("run -f '1;2;3;4(0)' " + written).out);
    const Result weekly = Run("points --timeframe 1w " + kMinutes);
    EXPECT_NE(weekly.err.find("the last 1w bar (2024-01-29) is still open"), std::string::npos) << weekly.err;
}

// Words in --where in any case.
TEST_F(Timeframes, WhereComparesWordsInAnyCase) {
    // The lower-case screen is the reference. Every other case of the same words must give
    // identical output. The quotes keep '!' and '=' safe from the shell.
    const std::string lower = Run("scan --timeframes 5min,1h --where 1h.segment=up " + kMinutes).out;
    ASSERT_EQ(LinesOf(lower).size(), 2U);
    for (const std::string where : {"1h.segment=UP", "1h.segment=Up", "'1h.close_vs_zone!=ABOVE'", "'symbol=SAMPLE-1MIN'"}) {
        EXPECT_EQ(Run("scan --timeframes 5min,1h --where " + where + " " + kMinutes).out, lower) << where;
    }
    EXPECT_EQ(LinesOf(Run("scan --timeframes 5min,1h --where 1h.segment=DOWN " + kMinutes).out).size(), 1U);
}

// The words every header describing a series uses.
TEST(DescribeBars, SaysTheTimeframeAndWhatItWasMadeFrom) {
    using qorb::prices::ParseTimeframe;
    // Timestamps are in milliseconds: a minute is 60000 and a day is 86400000.
    constexpr qorb::prices::Timestamp kMinute = 60'000, kDay = 86'400'000;
    struct Case {
        std::optional<qorb::prices::Timeframe> timeframe;
        std::optional<qorb::prices::Timestamp> fileStep;
        const char* words;
    };
    // A known step names its source, and an unknown one is just "resampled". A file's own step is
    // named in whole units where it has one: 30 days reads as 1 month and 90000 ms as 90 seconds,
    // while 36 hours stays 36h. With neither a timeframe nor a step, only "bars as in the file"
    // remains.
    const Case cases[] = {
        {ParseTimeframe("1h"), kMinute, "1 hour bars, resampled from 1 minute"},
        {ParseTimeframe("4h"), 5 * kMinute, "4 hours bars, resampled from 5 minutes"},
        {ParseTimeframe("1mo"), kDay, "1 month bars, resampled from 1 day"},
        {ParseTimeframe("1w"), std::nullopt, "1 week bars, resampled"},
        {std::nullopt, kDay, "1 day bars, as in the file"},
        {std::nullopt, 30 * kDay, "1 month bars, as in the file"},
        {std::nullopt, 90'000, "90 seconds bars, as in the file"},
        {std::nullopt, 36 * 60 * kMinute, "36h bars, as in the file"},
        {std::nullopt, 250, "250ms bars, as in the file"},
        {std::nullopt, std::nullopt, "bars as in the file"},
    };
    for (const Case& c : cases) EXPECT_EQ(qorb::tool::DescribeBars(c.timeframe, c.fileStep), c.words);
}

TEST_F(Timeframes, StructureOfSeveralTimeframes) {
    const Result both = Run("structure --timeframes 30min,1h " + kMinutes);
    ASSERT_EQ(both.status, 0) << both.err;
    const Result half = Run("structure --timeframe 30min " + kMinutes);
    const Result hour = Run("structure --timeframe 1h " + kMinutes);
    // The expected text is the single run's header after "timeframe,", then each single run's rows
    // prefixed with their timeframe, 30min rows first.
    std::string expected = "timeframe," + LinesOf(half.out)[0] + "\n";
    for (const auto& [name, result] : {std::pair{"30min", &half}, std::pair{"1h", &hour}}) {
        const auto lines = LinesOf(result->out);
        for (std::size_t i = 1; i < lines.size(); ++i) expected += std::string(name) + "," + lines[i] + "\n";
    }
    EXPECT_EQ(both.out, expected);
    const Result json = Run("structure --format json --timeframes 30min,1h " + kMinutes);
    // The JSON is one object keyed by timeframe, with 30min first.
    EXPECT_EQ(json.out.rfind("{\n\"30min\": {\n\"strokes\": ", 0), 0U);
    EXPECT_NE(json.out.find(",\n\"1h\": {\n\"strokes\": "), std::string::npos);
}

TEST_F(Timeframes, ChartOfTwoLevels) {
    // Half-hour bars form the coarse level over five-minute candles, and --last 240 counts the
    // candles.
    const Result two = Run("chart --timeframe 30min --inner 5min --last 240 -o " + Path("two.svg") + " " + kMinutes);
    ASSERT_EQ(two.status, 0) << two.err;
    const std::string svg = Slurp(Path("two.svg"));
    for (const char* layer : {"<g class=\"coarse-bars\">", "<g class=\"coarse-strokes\">", "<g class=\"strokes\">",
                              "<g class=\"segments\">", "<g class=\"candles\">"}) {
        EXPECT_EQ(Count(svg, layer), 1U) << layer;
    }
    // 240 five-minute candles under 40 to 41 half-hour boxes.
    const std::string candles = svg.substr(svg.find("<g class=\"candles\">"));
    // Each candle is one <line> inside the candles group, counted up to the first closing </g>.
    EXPECT_EQ(Count(candles.substr(0, candles.find("</g>")), "<line "), 240U);
    const std::string boxes = svg.substr(svg.find("<g class=\"coarse-bars\">"));
    const std::size_t boxCount = Count(boxes.substr(0, boxes.find("</g>")), "<rect ");
    // 240 five-minute candles span 1200 minutes, which is 40 half hours. A first candle that does
    // not start on a half hour makes the span straddle one more box, giving 41.
    EXPECT_GE(boxCount, 40U);
    EXPECT_LE(boxCount, 41U);
    EXPECT_NE(svg.find("30min strokes ("), std::string::npos);
    EXPECT_NE(svg.find("5min candles"), std::string::npos);

    const Result one = Run("chart --timeframe 1w -o " + Path("weekly.svg") + " " + kMinutes);
    ASSERT_EQ(one.status, 0) << one.err;
    // The weekly chart marks exactly one incomplete bar, the last week.
    EXPECT_EQ(Count(Slurp(Path("weekly.svg")), "class=\"incomplete\""), 1U);
    EXPECT_EQ(Count(svg, "class=\"incomplete\""), 0U) << "the sample ends at 15:59: its last half hour is whole";
    // Weeks over days: the last week's box dashed, the last day's candle hollow.
    ASSERT_EQ(Run("chart --timeframe 1w --inner 1d -o " + Path("days.svg") + " " + kMinutes).status, 0);
    const std::string days = Slurp(Path("days.svg"));
    EXPECT_EQ(Count(days, "stroke-dasharray=\"4 3\" class=\"incomplete\""), 1U);
    EXPECT_EQ(Count(days, "class=\"incomplete\""), 2U);

    // --inner without --timeframe is refused with status 2. So is an inner level coarser than the
    // outer one, and neither refusal writes a file.
    const Result noCoarse = Run("chart --inner 5min -o " + Path("x.svg") + " " + kMinutes);
    EXPECT_EQ(noCoarse.status, 2);
    EXPECT_NE(noCoarse.err.find("give both"), std::string::npos);
    EXPECT_EQ(Run("chart --timeframe 5min --inner 30min -o " + Path("x.svg") + " " + kMinutes).status, 2);
    EXPECT_FALSE(fs::exists(Path("x.svg")));
    // The interactive page takes one timeframe; two levels are the SVG chart's.
    EXPECT_EQ(Run("chart --timeframe 30min -o " + Path("page.html") + " " + kMinutes).status, 0);
    EXPECT_TRUE(fs::exists(Path("page.html")));
    const Result html = Run("chart --timeframe 30min --inner 5min -o " + Path("two.html") + " " + kMinutes);
    EXPECT_EQ(html.status, 2);
    EXPECT_NE(html.err.find("--inner draws two levels on the SVG chart only"), std::string::npos) << html.err;
    EXPECT_FALSE(fs::exists(Path("two.html")));
}

TEST_F(Timeframes, Refusals) {
    // Bad arguments exit with 2. A file that cannot give the timeframe exits with 1, as below.
    const Result ambiguous = Run("analyze --timeframe 5m " + kMinutes);
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_NE(ambiguous.err.find("bad timeframe '5m': 'm' could be minutes or months: say min or mo"), std::string::npos)
        << ambiguous.err;
    const Result finer = Run("analyze --timeframe 4h " + kDaily);
    EXPECT_EQ(finer.status, 1);
    EXPECT_NE(finer.err.find("4h is finer than the bars it would be made from (1d)"), std::string::npos) << finer.err;
    const Result noDates = Run("analyze --timeframe 1w " + kData + "/price_files/no_dates.csv");
    EXPECT_EQ(noDates.status, 1);
    EXPECT_NE(noDates.err.find("cannot resample to 1w: the file has no date column"), std::string::npos) << noDates.err;
    // --timeframe together with --timeframes is refused, and so is an empty item in the list.
    EXPECT_EQ(Run("scan --timeframe 1h --timeframes 1h,1d " + kMinutes).status, 2);
    EXPECT_EQ(Run("scan --timeframes 1h,,1d " + kMinutes).status, 2);
    const Result dayStart = Run("analyze --timeframe 1d --day-start 25h " + kMinutes);
    EXPECT_EQ(dayStart.status, 2);
    EXPECT_NE(dayStart.err.find("bad day start '25h'"), std::string::npos) << dayStart.err;
}

TEST_F(Timeframes, TheDayStartMovesDailyBars) {
    // A day start of -6h moves each daily boundary to 18:00 on the previous day. The first bar is
    // then labelled with its start as a full ISO time, while the plain daily run shows a date
    // alone. Both open at 99.97.
    const Result shifted = Run("analyze --timeframe 1d --day-start -6h " + kMinutes);
    ASSERT_EQ(shifted.status, 0) << shifted.err;
    // The session of 2 January opens on 1 January at 18:00 with a day starting there.
    EXPECT_EQ(LinesOf(shifted.out)[1].rfind("2024-01-01T18:00:00,99.97,", 0), 0U) << LinesOf(shifted.out)[1];
    const Result plain = Run("analyze --timeframe 1d " + kMinutes);
    EXPECT_EQ(LinesOf(plain.out)[1].rfind("2024-01-02,99.97,", 0), 0U) << LinesOf(plain.out)[1];
}

}  // namespace
