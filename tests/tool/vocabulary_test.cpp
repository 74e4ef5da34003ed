// One vocabulary for every front end: the option sets described once by the
// library (names, numbers, meanings) and shown alike by --help and the README;
// the words of the records' values; one bar numbering, from 0, in every output.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qorb/analysis.h"
#include "tests/support/tool_run.h"

namespace {

using Result = qorb::testing::ToolResult;
using qorb::testing::Slurp;

const std::string kSample = QORB_SAMPLE_CSV;
const std::string kReadme = QORB_TEST_DATA "/../../README.md";

// Splits text on newlines with getline, so a final newline adds no empty trailing line and empty
// text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits one CSV line on commas, keeping empty middle fields; for "a,,b" it gives three fields.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    // getline gives nothing for an empty field after a trailing comma, so one is added back:
    // "a,b," gives "a", "b", "".
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

// Linear search of the header. A missing column records a non-fatal failure and returns 0, so the
// test goes on and reads the first column.
std::size_t IndexOf(const std::vector<std::string>& header, const std::string& name) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) return i;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
}

// Checks one option set the library lists: its numbers run 0, 1, 2… in order, and NameOf turns
// each number back into its name. It also checks that --help holds the line "name (n): meaning"
// and the README holds the table row "| n | `name` | meaning |", each matched exactly as one piece
// of text.
template <class Option>
void ExpectDescribedEverywhere(const char* option, const std::string& help, const std::string& readme) {
    // The counter makes a gap or a reordering fail at that value and at every later one.
    std::int32_t number = 0;
    for (const qorb::OptionValue& value : qorb::OptionValues<Option>()) {
        EXPECT_EQ(value.number, number++) << value.name;
        EXPECT_EQ(qorb::NameOf(static_cast<Option>(value.number)), value.name);
        const std::string line = fmt::format("{} ({}): {}", value.name, value.number, value.meaning);
        EXPECT_NE(help.find(line), std::string::npos) << option << ": " << line;
        const std::string row = fmt::format("| {} | `{}` | {} |", value.number, value.name, value.meaning);
        EXPECT_NE(readme.find(row), std::string::npos) << "README.md lacks " << row;
    }
}

class Vocabulary : public qorb::testing::ToolTest {
protected:
    Vocabulary() : ToolTest("qorb-vocabulary") {}
};

TEST_F(Vocabulary, OptionSetsAreDescribedOnceAndShownAlike) {
    const Result help = Run("analyze --help");
    ASSERT_EQ(help.status, 0);
    // --help wraps nothing: a meaning is one line whatever its length.
    const std::string readme = Slurp(kReadme);
    ASSERT_FALSE(readme.empty());
    ExpectDescribedEverywhere<qorb::StrokeRule>("--stroke-rule", help.out, readme);
    ExpectDescribedEverywhere<qorb::SeparationTest>("--separation", help.out, readme);
    ExpectDescribedEverywhere<qorb::ZoneMode>("--zone-mode", help.out, readme);
    EXPECT_NE(help.out.find("--stroke-rule NAME|0-8"), std::string::npos) << help.out;
    // These two ranges are searched anywhere in the help text, not tied to a particular option
    // name.
    EXPECT_NE(help.out.find("NAME|0-3"), std::string::npos);
    EXPECT_NE(help.out.find("NAME|0-1"), std::string::npos);
}

TEST_F(Vocabulary, TheRecordsWordsAreTheLibrarys) {
    EXPECT_EQ(qorb::NameOf(qorb::Status::kConfirmed), "confirmed");
    EXPECT_EQ(qorb::NameOf(qorb::Status::kProvisional), "provisional");
    EXPECT_EQ(qorb::NameOf(qorb::Status::kWithdrawn), "withdrawn");
    EXPECT_EQ(qorb::NameOf(qorb::Direction::kUp), "up");
    EXPECT_EQ(qorb::NameOf(qorb::Direction::kDown), "down");
    // A value with no direction (or, below, no place) prints as an empty field.
    EXPECT_EQ(qorb::NameOf(qorb::Direction::kNone), "");
    EXPECT_EQ(qorb::NameOf(qorb::Side::kTop), "top");
    EXPECT_EQ(qorb::NameOf(qorb::Side::kBottom), "bottom");
    EXPECT_EQ(qorb::NameOf(qorb::Place::kAbove), "above");
    EXPECT_EQ(qorb::NameOf(qorb::Place::kInside), "inside");
    EXPECT_EQ(qorb::NameOf(qorb::Place::kBelow), "below");
    EXPECT_EQ(qorb::NameOf(qorb::Place::kNone), "");
    // The structure says each status with them.
    const Result structure = Run("structure " + kSample);
    ASSERT_EQ(structure.status, 0);
    for (const qorb::Status status : {qorb::Status::kConfirmed, qorb::Status::kProvisional, qorb::Status::kWithdrawn}) {
        // The leading newline and the trailing comma make the status the second field of a stroke
        // row past the first line.
        EXPECT_NE(structure.out.find("\nstroke," + std::string(qorb::NameOf(status)) + ","), std::string::npos);
    }
}

// A file without dates names its bars by number: structure, run, scan and
// points all count them from 0, as the records' start_bar and end_bar do.
TEST_F(Vocabulary, EveryOutputCountsBarsFromZero) {
    // Builds bare.csv from the sample by dropping date and open and keeping high, low and close.
    // It relies on the sample's column order, and the first getline throws away the sample's
    // header.
    std::ifstream in(kSample);
    std::ofstream bare(Path("bare.csv"));
    std::string line;
    std::getline(in, line);
    bare << "high,low,close\n";
    while (std::getline(in, line)) {
        const auto f = Fields(line);  // date,open,high,low,close,...
        bare << f[2] << ',' << f[3] << ',' << f[4] << '\n';
    }
    bare.close();

    const Result structure = Run("structure " + Path("bare.csv"));
    ASSERT_EQ(structure.status, 0) << structure.err;
    const auto rows = Lines(structure.out);
    const auto header = Fields(rows.at(0));
    const std::size_t startBar = IndexOf(header, "start_bar"), endBar = IndexOf(header, "end_bar");
    const std::size_t start = IndexOf(header, "start"), end = IndexOf(header, "end");
    std::string lastStrokeStart;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto f = Fields(rows[r]);
        // With no dates, the start and end columns must show the same bar numbers as start_bar and
        // end_bar.
        EXPECT_EQ(f[start], f[startBar]) << rows[r];
        EXPECT_EQ(f[end], f[endBar]) << rows[r];
        // Remembers the start_bar of the last stroke row that is not withdrawn. The scan's first
        // row must report that bar as its stroke_start.
        if (f[0] == "stroke" && f[1] != "withdrawn") lastStrokeStart = f[startBar];
    }
    // The first record after the header must start at bar 0.
    EXPECT_EQ(Fields(rows.at(1))[startBar], "0");

    const Result run = Run("run -f 1 " + Path("bare.csv"));
    ASSERT_EQ(run.status, 0) << run.err;
    // The first data row must be bar 0 and the last bar 505.
    EXPECT_EQ(Lines(run.out).at(0), "bar,1:fractal_mark");
    EXPECT_EQ(Fields(Lines(run.out).at(1))[0], "0");
    EXPECT_EQ(Fields(Lines(run.out).back())[0], "505");

    const Result scan = Run("scan " + Path("bare.csv"));
    ASSERT_EQ(scan.status, 0) << scan.err;
    const auto scanRows = Lines(scan.out);
    EXPECT_EQ(Fields(scanRows.at(1))[IndexOf(Fields(scanRows.at(0)), "stroke_start")], lastStrokeStart);

    // The points' bars are the rows their dates stand on, counted from 0.
    const Result points = Run("points " + kSample);
    // The analyze output is read as one line per bar after its header, so bar b's date is the
    // first field of line b + 1.
    const Result analyze = Run("analyze " + kSample);
    ASSERT_EQ(points.status, 0);
    const auto bars = Lines(analyze.out);
    const auto pointRows = Lines(points.out);
    // The points header is taken from the second line, so data rows start at the third. The assert
    // needs at least one data row.
    const auto pointHeader = Fields(pointRows.at(1));
    ASSERT_GT(pointRows.size(), 2U);
    for (std::size_t r = 2; r < pointRows.size(); ++r) {
        const auto f = Fields(pointRows[r]);
        const std::size_t bar = std::stoul(f[IndexOf(pointHeader, "bar")]);
        EXPECT_EQ(Fields(bars.at(bar + 1))[0], f[IndexOf(pointHeader, "date")]) << pointRows[r];
    }
}

}  // namespace
