// The built qorb binary, run as a user runs it: each command on the sample,
// and each kind of bad input with its message, exit status and no output file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// The sample and test data paths come from build-time macros.
const std::string kSample = QORB_SAMPLE_CSV;
const std::string kData = QORB_TEST_DATA;

using Result = qorb::testing::ToolResult;
using qorb::testing::Slurp;

// Line n (0-based) of a text, without its line end.
std::string LineOf(const std::string& text, std::size_t n) {
    // Skips past n line ends from the start. LineOf("a\nb", 1) is "b". A text with fewer lines
    // gives "", as does the empty line after a final newline.
    std::size_t start = 0;
    for (std::size_t i = 0; i < n && start != std::string::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return "";
    return text.substr(start, text.find('\n', start) - start);
}

// Counts line ends, so a last line without a newline is not counted.
std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Fixture for running the built binary; Run, Path and the folder dir_ come from ToolTest.
class Cli : public qorb::testing::ToolTest {
protected:
    Cli() : ToolTest("qorb-cli") {}
};

// Runs analyze on the sample three ways: as CSV, as JSON, and into a file with other rules.
TEST_F(Cli, AnalyzeWritesOneRowPerBar) {
    const Result csv = Run("analyze " + kSample);
    ASSERT_EQ(csv.status, 0) << csv.err;
    // 507 lines: the header plus one row for each of the sample's 506 bars.
    EXPECT_EQ(Lines(csv.out), 507U);
    // rfind(prefix, 0) can only match at position 0, so comparing the result with 0 tests that the
    // output starts with the prefix.
    EXPECT_EQ(csv.out.rfind("date,open,high,low,close,merged_high,merged_low,direction,fractal_mark,", 0), 0U);
    // The file's prices as it writes them (its digits are float32's), then the analysis' own in float32, shortest.
    EXPECT_NE(csv.out.find("\n2015-02-17,127.489998,128.880005,126.919998,127.830002,128.88,127.45,1,0,"),
              std::string::npos);
    EXPECT_NE(csv.out.find("\n2017-02-16,135.669998,135.899994,134.839996,135.350006,136.27,"), std::string::npos);
    EXPECT_EQ(csv.err, "");

    const Result json = Run("analyze --format json " + kSample);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.rfind("[\n  {\"date\": \"2015-02-17\", \"open\": 127.489998, \"high\": 128.880005,", 0), 0U);
    EXPECT_EQ(Lines(json.out), 508U);  // [, 506 rows, ]

    // With -o the table goes to the file and standard output stays empty.
    const Result toFile = Run("analyze --stroke-rule 7 --separation-rule 1 --zone-mode 1 -o " + Path("a.csv") + " " + kSample);
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(Lines(Slurp(Path("a.csv"))), 507U);
    // The file has the same line count but differs from the default run, which shows the rule
    // options reach the analysis.
    EXPECT_NE(Slurp(Path("a.csv")), csv.out);  // other rules, other strokes
}

TEST_F(Cli, RunPrintsEachCallAsAColumn) {
    // Each formula call becomes a column named by its number and its function's name.
    const Result result = Run("run --formula '1; 2(7,1); 3; 4(0); 9' " + kSample);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(LineOf(result.out, 0), "date,1:fractal_mark,2:stroke_mark,3:segment_mark,4:"
                                                            "find_zones,9:zone_band_bottom");
    EXPECT_EQ(Lines(result.out), 507U);
    const std::string first = LineOf(result.out, 1);
    // The first 13 characters are the first bar's date and a fractal mark of 0.
    EXPECT_EQ(first.substr(0, 13), "2015-02-17,0,");
    // The line ends in an empty find_zones cell followed by a zone_band_bottom of 0.
    EXPECT_EQ(first.substr(first.size() - 3), ",,0") << first;  // 4 writes nothing: an empty cell

    const Result json = Run("run -f '99; 16; 16' --format json " + kSample);
    ASSERT_EQ(json.status, 0) << json.err;
    // A function called twice gets #2 added to its second column's name.
    EXPECT_EQ(json.out.rfind("[\n  {\"date\": \"2015-02-17\", \"99:load_merged_high\": 128.88, \"16:merged_high\": "
                             "128.88, \"16:merged_high#2\": 128.88}", 0), 0U);
}

TEST_F(Cli, RunRejectsBadFormulasWithThePosition) {
    const Result syntax = Run("run -f '1; 2(7 1)' " + kSample);
    EXPECT_EQ(syntax.status, 2);
    // Positions count characters from 1. In "1; 2(7 1)" the second 1 is the eighth character, and
    // after the two-space indent the caret sits under it. Likewise the unknown 35 starts at
    // position 4.
    EXPECT_EQ(syntax.err, "qorb: bad formula, position 8: expected ',' or ')'\n  1; 2(7 1)\n         ^\n");
    const Result unknown = Run("run -f '1; 35' " + kSample);
    EXPECT_EQ(unknown.status, 2);
    // A formula error exits 2 and prints no table.
    EXPECT_NE(unknown.err.find("position 4: no table function 35"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");
}

// Counts and bar numbers go out as integers through every command (the
// table tests show them past 2^24, where a float would round them).
TEST_F(Cli, CountsAndBarNumbersArePrintedWhole) {
    // Builds bars.csv from only the sample's high, low and close (cells 2 to 4 of its six), so the
    // file has no dates.
    std::ifstream sample(kSample);
    std::string line, text = "high,low,close\n";
    std::getline(sample, line);
    while (std::getline(sample, line)) {
        std::istringstream cells(line);
        std::vector<std::string> cell(6);
        for (std::string& c : cell) std::getline(cells, c, ',');
        text += cell[2] + "," + cell[3] + "," + cell[4] + "\n";
    }
    std::ofstream(Path("bars.csv")) << text;

    const Result run = Run("run -f 1 --format json " + Path("bars.csv"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LineOf(run.out, 1).rfind("  {\"bar\": 0, ", 0), 0U) << LineOf(run.out, 1);
    EXPECT_EQ(LineOf(run.out, 506).rfind("  {\"bar\": 505, ", 0), 0U) << LineOf(run.out, 506);

    // --where bars=506 matches only if the bar count compares as the whole number 506.
    const Result scan = Run("scan --format json --where bars=506 " + Path("bars.csv"));
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("\"bars\": 506, "), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("\"stroke_bars_since_end\": "), std::string::npos) << scan.out;

    const Result structure = Run("structure " + Path("bars.csv"));
    ASSERT_EQ(structure.status, 0) << structure.err;
    // level, status, direction, start_bar, end_bar, start, end (bar numbers without dates), ...
    EXPECT_TRUE(std::regex_search(LineOf(structure.out, 1), std::regex("^stroke,confirmed,(up|down),[0-9]+,[0-9]+,[0-9]+,[0-9]+,")))
        << LineOf(structure.out, 1);

    const Result summary = Run("points --summary --format json " + Path("bars.csv"));
    ASSERT_EQ(summary.status, 0) << summary.err;
    // The summary must print forward_bars as the integer 5.
    EXPECT_NE(summary.out.find("\"forward_bars\": 5, \"count\": "), std::string::npos) << summary.out;
}

TEST_F(Cli, ChartWritesAnSvg) {
    // Draws the last 120 of the sample's 506 bars, and the legend must say so.
    const Result result = Run("chart " + kSample + " --last 120 -o " + Path("c.svg"));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string svg = Slurp(Path("c.svg"));
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0U);
    EXPECT_NE(svg.find("120 bars of 506"), std::string::npos);
    // The last seven characters are the closing tag and a newline, so nothing follows the SVG.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST_F(Cli, ScanSummarisesEveryFileAndReportsFailures) {
    // The folder gets the sample, a file using semicolons, a byte order mark and CRLF ends under
    // an upper-case .CSV name, and a text file that is not a price file.
    fs::copy_file(kSample, Path("AAPL.csv"));
    fs::copy_file(kData + "/semicolon_bom_crlf.csv", Path("TWO.CSV"));
    std::ofstream(Path("notes.txt")) << "not a price file";
    const Result good = Run("scan " + dir_.string());
    ASSERT_EQ(good.status, 0) << good.err;
    // Three lines: the header, then one row each for AAPL and TWO, named after their files without
    // the extension.
    EXPECT_EQ(Lines(good.out), 3U);
    EXPECT_EQ(good.out.rfind("symbol,bars,last_date,last_close,stroke,stroke_status,stroke_start,stroke_last_end,"
                             "stroke_bars_since_end,segment,segment_status,segment_start,segment_last_end,"
                             "segment_bars_since_end,major_segment,major_segment_status,major_segment_start,"
                             "major_segment_last_end,major_segment_bars_since_end,zone_top,zone_bottom,zone_start,"
                             "zone_end,close_vs_zone,point,point_level,point_at,point_price,point_status,bars_since_point,error,file\nAAPL,506,2017-02-16,135.35,",
                             0),
              0U)
        << good.out;
    EXPECT_NE(good.out.find("\nTWO,2,2015-02-18,128.72,"), std::string::npos) << good.out;
    // No progress bar when standard error is not a terminal; a note for the file that is not a price file.
    // (the folder also holds the test's own stdout and stderr files, skipped alike).
    EXPECT_NE(good.err.find("qorb: note: " + Path("notes.txt") + ": skipped: its first line is not a price header\n"),
              std::string::npos) << good.err;
    // The absence of \r is how the test checks that no progress bar was drawn.
    EXPECT_EQ(good.err.find("\r"), std::string::npos) << good.err;

    // A good and a bad file together: the run exits 1, the error goes to standard error, and the
    // JSON is still written with a row for each file.
    const Result mixed = Run("scan " + Path("AAPL.csv") + " " + kData + "/high_below_low.csv --format json -o " + Path("s.json"));
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.err.find("high_below_low.csv:4: column 3 'high': high 127.03 is below low 128.33"), std::string::npos)
        << mixed.err;
    const std::string json = Slurp(Path("s.json"));
    EXPECT_NE(json.find("\"symbol\": \"AAPL\", \"bars\": 506"), std::string::npos) << json;
    // The failed file keeps its symbol, but its bars are null.
    EXPECT_NE(json.find("\"symbol\": \"high_below_low\", \"bars\": null"), std::string::npos) << json;
}

TEST_F(Cli, PointsListsEachPointWithWhatFollowedUnderTheNote) {
    // --forward 5,300 adds change and against columns for each horizon.
    const Result csv = Run("points --hindsight " + kSample + " --forward 5,300");
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(LineOf(csv.out, 0).rfind("# Hindsight: the points of the analysis of the whole file", 0), 0U);
    EXPECT_EQ(LineOf(csv.out, 1).rfind("# Descriptive statistics of your own price data and not advice", 0), 0U);
    EXPECT_EQ(LineOf(csv.out, 2),
              "file,level,kind,side,bar,date,price,status,zone_top,zone_bottom,zone_start,zone_end,first_leg_start,"
              "first_leg_end,first_strength,second_leg_start,second_leg_end,second_strength,change_5,against_5,"
              "change_300,against_300");
    // The S3 of September 2015 has 300 bars after it, the B3 of September 2016 has not. Bars count from 0.
    EXPECT_EQ(LineOf(csv.out, 3).rfind("aapl-daily-2015-2017,stroke,S3,sell,145,2015-09-14,116.89,confirmed,", 0), 0U)
        << csv.out;
    EXPECT_NE(LineOf(csv.out, 4).find("stroke,B3,buy,396,2016-09-12,102.53,confirmed,"), std::string::npos);
    // The B3 at bar 396 has fewer than 300 bars after it, so its change_300 and against_300 cells
    // are empty.
    EXPECT_EQ(LineOf(csv.out, 4).substr(LineOf(csv.out, 4).size() - 2), ",,");
    // Five lines: two note lines, the header and two points.
    EXPECT_EQ(Lines(csv.out), 5U);

    const Result json = Run("points --hindsight " + kSample + " --level both --summary --format json");
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"note\": \"Hindsight: ", 0), 0U) << json.out;
    EXPECT_NE(json.out.find("\"summary\": [\n  {\"level\": \"stroke\", \"kind\": \"B3\", \"side\": \"buy\", "
                            "\"forward_bars\": 5, \"count\": 1, \"share_positive\": 1"),
              std::string::npos)
        << json.out;

    // A stricter ratio and two zones a segment: no divergence point on the sample either way.
    const Result strict = Run("points --hindsight " + kSample + " --divergence-ratio 0.5 --min-zones 2 --strength peak");
    ASSERT_EQ(strict.status, 0) << strict.err;
    // Still the same five lines: the notes, the header and the same two points.
    EXPECT_EQ(Lines(strict.out), 5U);

    // The sightings: every point as it was shown, under the note alone.
    const Result seen = Run("points " + kSample + " --forward 5");
    ASSERT_EQ(seen.status, 0) << seen.err;
    EXPECT_EQ(LineOf(seen.out, 0).rfind("# Descriptive statistics", 0), 0U);
    EXPECT_EQ(LineOf(seen.out, 1),
              "file,level,kind,side,bar,date,price,status,zone_top,zone_bottom,zone_start,zone_end,first_leg_start,"
              "first_leg_end,first_strength,second_leg_start,second_leg_end,second_strength,shown_bar,shown_date,"
              "gone_bar,gone_date,voided_bar,voided_date,change_5,against_5");
    EXPECT_NE(seen.out.find(",stroke,S3,sell,145,2015-09-14,116.89,confirmed,"), std::string::npos);
    EXPECT_NE(seen.out.find(",gone,"), std::string::npos);

    // Each bad option must exit 2, print a message and leave no output file.
    for (const char* bad : {"--forward 5,x", "--forward 0", "--forward ''", "--level major", "--strength sum",
                            "--divergence-ratio -1", "--min-zones 0"}) {
        const Result result = Run("points " + kSample + " " + bad + " -o " + Path("p.csv"));
        EXPECT_EQ(result.status, 2) << bad;
        EXPECT_FALSE(fs::exists(Path("p.csv"))) << bad;
        EXPECT_NE(result.err, "") << bad;
    }
}

TEST_F(Cli, ScanWithoutPointsKeepsEveryStateColumn) {
    // --level none takes the state alone: the same state columns, the point columns empty.
    const Result with = Run("scan " + kSample + " " + kData + "/semicolon_bom_crlf.csv");
    const Result without = Run("scan " + kSample + " " + kData + "/semicolon_bom_crlf.csv --level none");
    ASSERT_EQ(with.status, 0) << with.err;
    ASSERT_EQ(without.status, 0) << without.err;
    // Rebuilds a table with cells 24 to 29, the six point columns, blanked on every line, so the
    // comparison sees only the other columns; cells are split at every comma.
    auto blankPoints = [](const std::string& table) {
        std::string out;
        std::istringstream in(table);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> cells;
            std::istringstream fields(line);
            for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
            for (std::size_t i = 0; i < cells.size(); ++i) out += (i >= 24 && i < 30 && !out.empty() ? "" : cells[i]) + ",";
            out += "\n";
        }
        return out;
    };
    ASSERT_NE(with.out.find(",close_vs_zone,point,"), std::string::npos) << with.out;  // column 24 is the first point column
    EXPECT_NE(with.out.find(",B3,stroke,"), std::string::npos) << with.out;
    // With --level none no point appears anywhere.
    EXPECT_EQ(without.out.find(",B3,"), std::string::npos) << without.out;
    // Apart from the point columns, the two tables match line for line.
    EXPECT_EQ(blankPoints(without.out), blankPoints(with.out));
}

TEST_F(Cli, ChartMarksThePoints) {
    // By default the points layer is drawn with S3 and B3 labels; --points none removes the group.
    ASSERT_EQ(Run("chart " + kSample + " -o " + Path("c.svg")).status, 0);
    const std::string svg = Slurp(Path("c.svg"));
    EXPECT_NE(svg.find("<g class=\"points\">"), std::string::npos);
    EXPECT_NE(svg.find(">S3</text>"), std::string::npos);
    EXPECT_NE(svg.find(">B3</text>"), std::string::npos);
    ASSERT_EQ(Run("chart " + kSample + " --points none -o " + Path("n.svg")).status, 0);
    EXPECT_EQ(Slurp(Path("n.svg")).find("<g class=\"points\">"), std::string::npos);
}

TEST_F(Cli, StructureAndScanSelectionsOnTheSampleAndANewestFirstFile) {
    std::ifstream in(kSample);
    std::string header, line;
    std::getline(in, header);
    std::vector<std::string> rows;
    while (std::getline(in, line)) rows.push_back(line);
    // Writes the sample's rows in reverse order under the same header, so the newest row comes
    // first.
    std::ofstream reversed(Path("NEWEST.csv"));
    reversed << header << '\n';
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) reversed << *row << '\n';
    reversed.close();

    const Result sample = Run("structure " + kSample);
    ASSERT_EQ(sample.status, 0) << sample.err;
    EXPECT_EQ(sample.out.rfind("level,status,direction,start_bar,end_bar,start,end,start_price,end_price,band_top,", 0), 0U);
    EXPECT_NE(sample.out.find("\nstroke,confirmed,up,0,5,2015-02-17,2015-02-24,127.45,133.6,"), std::string::npos);
    EXPECT_NE(sample.out.find("\nzone,,,"), std::string::npos);
    const Result newest = Run("structure " + Path("NEWEST.csv"));
    ASSERT_EQ(newest.status, 0) << newest.err;
    EXPECT_EQ(newest.out, sample.out);  // the reader puts the rows oldest first

    const Result json = Run("structure --format json " + kSample);
    ASSERT_EQ(json.status, 0) << json.err;
    // The JSON form must hold a list for each kind of structure.
    for (const char* key : {"\"strokes\": [", "\"segments\": [", "\"zones\": [", "\"major_segments\": [", "\"major_zones\": ["}) {
        EXPECT_NE(json.out.find(key), std::string::npos) << key;
    }

    const Result kept = Run("scan " + kSample + " " + Path("NEWEST.csv") + " --where stroke_last_end=bottom --sort -symbol");
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(Lines(kept.out), 3U);
    EXPECT_NE(kept.out.find("\naapl-daily-2015-2017,506,"), std::string::npos) << kept.out;
    // In byte order "N" (0x4E) sorts before "a" (0x61), so a descending sort puts aapl first and
    // NEWEST after it.
    EXPECT_GT(kept.out.find("\nNEWEST,"), kept.out.find("\naapl-daily"));  // "-symbol": descending, "a" after "N"
    const Result none = Run("scan " + kSample + " --where stroke_last_end=top");
    // A filter that matches nothing leaves one line.
    EXPECT_EQ(Lines(none.out), 1U);  // the header alone
    const Result bad = Run("scan " + kSample + " --where nothing=1");
    // An unknown column is a usage error, exit 2, and the message names the column.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("no column \"nothing\""), std::string::npos) << bad.err;
}

TEST_F(Cli, BadFilesFailWithFileLineAndColumnAndWriteNothing) {
    struct Case {
        const char* file;
        const char* message;
    };
    // Each message names the file, the line where one applies, and the column by number and header
    // name.
    const Case cases[] = {
        {"missing_close.csv", "missing_close.csv:1: missing required column 'close' (the header has: Date, Open, High, "
                              "Low, Volume)"},
        {"not_numeric.csv", "not_numeric.csv:4: column 3 'high': not a number: 'n/a'"},
        {"not_finite.csv", "not_finite.csv:3: column 5 'close': not a finite price: 'inf'"},
        {"high_below_low.csv", "high_below_low.csv:4: column 3 'high': high 127.03 is below low 128.33 (column 4)"},
        {"empty.csv", "empty.csv: empty file"},
        {"no-such-file.csv", "no-such-file.csv: cannot open the file"},
    };
    for (const Case& c : cases) {
        // Every bad file is run through analyze, chart and run alike.
        for (const char* command : {"analyze", "chart", "run -f 1"}) {
            const std::string output = Path("out");
            const Result result = Run(std::string(command) + " " + kData + "/" + c.file + " -o " + output);
            EXPECT_EQ(result.status, 1) << command << " " << c.file;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << command << ": " << result.err;
            EXPECT_EQ(result.err.rfind("qorb: ", 0), 0U) << result.err;
            // A failed read must not create the output file.
            EXPECT_FALSE(fs::exists(output)) << command << " " << c.file;
            EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2) << "only stdout and stderr";
        }
    }
}

TEST_F(Cli, NewestFirstFilesAreReversedWithANote) {
    std::ifstream in(kSample);
    std::string header, line;
    std::getline(in, header);
    std::vector<std::string> rows;
    while (std::getline(in, line)) rows.push_back(line);
    std::ofstream out(Path("reversed.csv"));
    out << header << '\n';
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) out << *row << '\n';
    out.close();
    // The reversed file must give exactly the original's output, with a note on standard error.
    const Result reversed = Run("analyze " + Path("reversed.csv"));
    const Result original = Run("analyze " + kSample);
    EXPECT_EQ(reversed.status, 0);
    EXPECT_EQ(reversed.out, original.out);
    EXPECT_NE(reversed.err.find("note: "), std::string::npos);
    EXPECT_NE(reversed.err.find("newest first"), std::string::npos);
    const Result scanned = Run("scan " + Path("reversed.csv"));
    EXPECT_EQ(scanned.status, 0);
    // Scan still finds 506 bars with the same last date and close.
    EXPECT_NE(scanned.out.find("\nreversed,506,2017-02-16,135.35,"), std::string::npos) << scanned.out;
    EXPECT_NE(scanned.err.find("reversed.csv: the rows run newest first"), std::string::npos) << scanned.err;
}

TEST_F(Cli, HelpListsTheFunctionTable) {
    const Result help = Run("--help");
    EXPECT_EQ(help.status, 0);
    // Help prints the function table, with numbers right-aligned before each name.
    EXPECT_NE(help.out.find("  no.  name"), std::string::npos);
    EXPECT_NE(help.out.find("\n    1  fractal_mark "), std::string::npos);
    EXPECT_NE(help.out.find("\n   99  load_merged_high "), std::string::npos);
    const Result list = Run("functions");
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(Lines(list.out), 43U);  // header and 42 functions
    EXPECT_NE(list.out.find("number,name,inputs,stages,minimum_bars,writes,output\n"), std::string::npos);
    EXPECT_NE(list.out.find("\n4,find_zones,"), std::string::npos);
    // Each of these writes values must appear on some function's row.
    for (const char* writes : {",22,nothing,", ",22,zone_fill,", ",0,each_bar,", ",1,constant,"}) {
        EXPECT_NE(list.out.find(writes), std::string::npos) << writes;
    }
    // No arguments, a missing file, a stroke rule of 9 and an unknown format are all usage errors
    // with exit 2.
    EXPECT_EQ(Run("").status, 2);
    EXPECT_EQ(Run("analyze").status, 2);
    EXPECT_EQ(Run("analyze --stroke-rule 9 " + kSample).status, 2);
    EXPECT_EQ(Run("analyze --format xml " + kSample).status, 2);
}

TEST_F(Cli, VersionAndNearMissCommands) {
    struct Case {
        const char* arguments;
        int status;
        const char* said;  // on standard output when the status is 0, else on standard error
    };
    // A near miss gets one suggestion; a word close to no command gets the list of all commands.
    const Case cases[] = {
        {"--version", 0, "qorb " QORB_VERSION "\n"},
        {"analyse x.csv", 2, "qorb: unknown command 'analyse'; did you mean 'analyze'?\n"},
        {"scna x.csv", 2, "qorb: unknown command 'scna'; did you mean 'scan'?\n"},
        {"charts x.csv", 2, "qorb: unknown command 'charts'; did you mean 'chart'?\n"},
        {"frobnicate", 2,
         "qorb: unknown command 'frobnicate'; the commands are analyze, structure, run, points, chart, scan, "
         "functions, replay, watch, serve (qorb --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result run = Run(c.arguments);
        EXPECT_EQ(run.status, c.status);
        // The expected text must match the chosen stream in full.
        EXPECT_EQ(c.status == 0 ? run.out : run.err, c.said);
    }
}

TEST_F(Cli, JsonWritesAMissingValueAsNull) {
    // A file that failed has no last date, no close, no state: null each, the date as the numbers.
    const Result scan = Run("scan --format json " + kSample + " " + kData + "/high_below_low.csv");
    EXPECT_EQ(scan.status, 1);
    EXPECT_NE(scan.out.find("\"symbol\": \"high_below_low\", \"bars\": null, \"last_date\": null, "
                            "\"last_close\": null, \"stroke\": null,"),
              std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("\"error\": null"), std::string::npos) << scan.out;  // the sample's row
    // No empty string appears anywhere; missing values are printed as null.
    EXPECT_EQ(scan.out.find("\"\""), std::string::npos) << scan.out;
    const Result points = Run("points --format json " + kSample);
    ASSERT_EQ(points.status, 0) << points.err;
    // A point that was never voided has null in both voided columns.
    EXPECT_NE(points.out.find("\"voided_bar\": null, \"voided_date\": null"), std::string::npos)
        << points.out.substr(0, 2000);
    EXPECT_EQ(points.out.find("\"\""), std::string::npos);
}

TEST_F(Cli, OneBarAgoIsOneBar) {
    // The sample's first 19 bars end one bar after a confirmed stroke bottom.
    std::ifstream in(kSample);
    std::ofstream out(Path("short.csv"));
    std::string line;
    // Copies the header and the first 19 bars.
    for (int i = 0; i < 20 && std::getline(in, line); ++i) out << line << '\n';
    out.close();
    const Result chart = Run("chart --summary -o " + Path("c.svg") + " " + Path("short.csv"));
    ASSERT_EQ(chart.status, 0) << chart.err;
    // A count of one uses the singular "bar", and the check below forbids "1 bars" anywhere.
    EXPECT_NE(chart.out.find("last confirmed end bottom 2015-03-12, 1 bar ago\n"), std::string::npos) << chart.out;
    EXPECT_EQ(chart.out.find("1 bars"), std::string::npos) << chart.out;
}

TEST_F(Cli, PointsHelpNamesEveryFormItReads) {
    const Result help = Run("points --help");
    EXPECT_EQ(help.status, 0);
    // Points help must mention each input form it reads.
    for (const char* form : {".csv", ".tsv", ".txt", "semicolon", "tab", "- for standard input", "directories"}) {
        EXPECT_NE(help.out.find(form), std::string::npos) << form;
    }
}

}  // namespace
