// The tool's command line as a user types it: one rule for option values
// (names or numbers, any case, '-' or '_' alike), options that mean nothing
// refused with status 2, the faults of the old single main() (--missing Skip
// read as fail; a resampled page titled as the file's own bars), and a
// standard output that cannot be written ending in status 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

using Result = qorb::testing::ToolResult;
using qorb::testing::Slurp;

// Paths of the test price files, fixed at build time by the compile definitions.
const std::string kSample = QORB_SAMPLE_CSV;
const std::string kMinutes = QORB_MINUTE_CSV;
const std::string kData = QORB_TEST_DATA;

class Arguments : public qorb::testing::ToolTest {
protected:
    Arguments() : ToolTest("qorb-arguments") {}

    // Runs qorb with its standard output on a full device.
    Result RunOnFullDevice(const std::string& arguments) const {
        // Standard output goes to /dev/full, where every write fails with "No space left on
        // device"; standard error is kept in a file and standard input is empty. The arguments are
        // not quoted, so the shell splits them into words.
        const std::string command = std::string("'") + QORB_CLI_PATH + "' " + arguments + " >/dev/full 2>'" +
                                    Path("stderr") + "' </dev/null";
        // std::system returns a wait status, which is decoded into the exit status; a process
        // ended by a signal gives -1. Standard output is reported as empty because it was
        // discarded.
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", Slurp(Path("stderr"))};
    }
};

// Each case first runs with the value as the library names it and requires status 0. Every
// spelling must then give the same status and exactly the same output.
TEST_F(Arguments, AValueIsItsNameOrNumberInAnyCaseWithDashOrUnderscore) {
    struct Case {
        std::string command;                 // before the option
        std::string option;
        std::vector<std::string> spellings;  // one value, spelt every way it may be; the first as the library names it
        std::string file;
    };
    const std::vector<Case> cases = {
        {"analyze", "--stroke-rule", {"tentative4", "7", "TENTATIVE4", "Tentative4"}, kSample},
        {"analyze", "--stroke-rule", {"extreme-lean5", "extreme_lean5", "EXTREME_Lean5", "5"}, kSample},
        {"analyze --stroke-rule 7", "--separation", {"previous-end-clear", "1", "PREVIOUS_END_CLEAR", "previous_end-clear"}, kSample},
        {"analyze --stroke-rule 7", "--separation-rule", {"previous-end-clear", "1"}, kSample},
        {"analyze", "--zone-mode", {"whole-range", "1", "Whole_Range"}, kSample},
        {"analyze", "--format", {"json", "JSON", "Json"}, kSample},
        {"analyze", "--missing", {"fail", "FAIL", "Fail"}, kSample},
        {"points", "--level", {"both", "BOTH", "Both"}, kMinutes},
        {"points", "--strength", {"peak", "PEAK"}, kMinutes},
        {"scan", "--level", {"none", "NONE"}, kSample},
    };
    for (const Case& c : cases) {
        // This baseline run uses the first spelling, and the loop below runs it again, so the
        // output must also be the same from one run to the next.
        const std::string named = c.command + " " + c.option + " " + c.spellings.front() + " " + c.file;
        const Result expected = Run(named);
        ASSERT_EQ(expected.status, 0) << named << "\n" << expected.err;
        for (const std::string& spelling : c.spellings) {
            const std::string command = c.command + " " + c.option + " " + spelling + " " + c.file;
            const Result result = Run(command);
            EXPECT_EQ(result.status, 0) << command << "\n" << result.err;
            EXPECT_EQ(result.out, expected.out) << command;
        }
    }
    // Another value gives another answer: the spellings above were not ignored.
    EXPECT_NE(Run("analyze --stroke-rule tentative4 " + kSample).out, Run("analyze " + kSample).out);
    EXPECT_NE(Run("analyze --zone-mode whole_range " + kSample).out, Run("analyze " + kSample).out);
}

// A refusal must exit with status 2, name the option and the allowed values on standard error, and
// write nothing to standard output.
TEST_F(Arguments, ValuesThatMeanNothingAreRefusedWithStatus2) {
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"analyze --stroke-rule 9 " + kSample, "--stroke-rule: '9' is not one of withdraw4 (0), "},
        {"analyze --stroke-rule tentative9 " + kSample, "'tentative9' is not one of"},
        {"analyze --separation 4 " + kSample, "--separation: '4' is not one of both-clear (0)"},
        {"analyze --zone-mode 2 " + kSample, "--zone-mode: '2' is not one of per-segment (0), whole-range (1)"},
        {"analyze --format xml " + kSample, "--format: 'xml' is not one of csv, json"},
        {"analyze --format 1 " + kSample, "'1' is not one of csv, json"},  // a format has a name, not a number
        {"analyze --missing maybe " + kSample, "--missing: 'maybe' is not one of fail, skip"},
        {"points --level none " + kSample, "--level: 'none' is not one of stroke, segment, both"},
        {"points --divergence-ratio nan " + kMinutes, "--divergence-ratio: 'nan' is not a finite number at or above 0"},
        {"points --divergence-ratio inf " + kMinutes, "'inf' is not a finite number"},
        {"points --divergence-ratio -1 " + kMinutes, "'-1' is not a finite number"},
        {"scan --divergence-ratio NaN " + kMinutes, "'NaN' is not a finite number"},
        {"chart --last -1 " + kSample + " -o x.svg", "--last: '-1' is not a whole number at or above 0"},
        {"scan -j -1 " + kSample, "--jobs: '-1' is not a whole number at or above 0"},
        {"chart --points all " + kSample + " -o x.svg", "--points: 'all' is not one of stroke, segment, both, none"},
        {"chart --format png " + kSample + " -o x.svg", "--format: 'png' is not one of html, svg"},
    };
    for (const Case& c : cases) {
        const Result result = Run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.arguments;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments << "\n" << result.err;
        EXPECT_EQ(result.out, "") << c.arguments;
    }
}

TEST_F(Arguments, ADivergenceRatioThatIsNotANumberWouldRemoveTheDivergencePoints) {
    // The file has every kind of point a divergence decides; a ratio of NaN
    // compares false with everything and would have silently removed them.
    const Result points = Run("points --level both " + kMinutes);
    ASSERT_EQ(points.status, 0) << points.err;
    // Each kind is searched with its surrounding commas, so it only matches as a whole CSV field
    // of the points output.
    for (const char* kind : {",B1,", ",B2,", ",S1,", ",S2,"}) {
        EXPECT_NE(points.out.find(kind), std::string::npos) << kind;
    }
    // The same NaN ratio is refused by points and by chart, and chart must not leave a page
    // behind.
    EXPECT_EQ(Run("points --level both --divergence-ratio nan " + kMinutes).status, 2);
    EXPECT_EQ(Run("chart --divergence-ratio nan " + kMinutes + " -o " + Path("c.svg")).status, 2);
    EXPECT_FALSE(std::filesystem::exists(Path("c.svg")));
}

TEST_F(Arguments, MissingSkipIsSkipInAnyCase) {
    // The file has 4 rows without a price; skip drops them and reports the count on standard
    // error.
    const std::string file = kData + "/price_files/missing_values.csv";
    const Result skip = Run("analyze --missing skip " + file);
    ASSERT_EQ(skip.status, 0) << skip.err;
    EXPECT_NE(skip.err.find("skipped 4 rows with a missing price"), std::string::npos) << skip.err;
    for (const char* spelling : {"Skip", "SKIP", "sKiP"}) {
        // Every command that reads prices is tried with each mixed-case spelling, so none of them
        // may read such a spelling as fail.
        for (const char* command : {"analyze", "structure", "run -f 1", "points", "scan"}) {
            const Result result = Run(std::string(command) + " --missing " + spelling + " " + file);
            EXPECT_EQ(result.status, 0) << command << " --missing " << spelling << "\n" << result.err;
            EXPECT_NE(result.err.find("skipped 4 rows"), std::string::npos) << command << " " << spelling;
        }
        // The analysis of the remaining rows must not depend on how skip was spelt.
        EXPECT_EQ(Run(std::string("analyze --missing ") + spelling + " " + file).out, skip.out) << spelling;
    }
    for (const char* spelling : {"fail", "FAIL", "Fail"}) {
        const Result fail = Run(std::string("analyze --missing ") + spelling + " " + file);
        // Fail ends with status 1 and points the user to --missing skip.
        EXPECT_EQ(fail.status, 1) << spelling;
        EXPECT_NE(fail.err.find("(--missing skip drops rows without a price)"), std::string::npos) << fail.err;
    }
}

TEST_F(Arguments, AResampledPageSaysItsTimeframe) {
    // The empty suffix runs chart with no format, relying on the .html name of the output; the
    // second run asks for html explicitly. Both must say the timeframe was resampled.
    for (const char* format : {"", " --format html"}) {
        const std::string page = Path("x.html");
        const Result result = Run("chart --timeframe 30min " + kMinutes + " -o " + page + format);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string html = Slurp(page);
        EXPECT_NE(html.find(R"("timeframe":"30min bars, resampled")"), std::string::npos);
        // The wording for the file's own bars must not appear on a resampled page.
        EXPECT_EQ(html.find("as in the file"), std::string::npos);
    }
    // The file's own bars are still named by their spacing.
    const Result own = Run("chart " + kMinutes + " -o " + Path("own.html"));
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_NE(Slurp(Path("own.html")).find(R"("timeframe":"1 minute bars, as in the file")"), std::string::npos);
    // So do the pages of a resampled scan.
    const Result scan = Run("scan --timeframe 1h " + kMinutes + " --charts " + Path("charts"));
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(Slurp(Path("charts/sample-1min.html")).find(R"("timeframe":"1h bars, resampled")"), std::string::npos);
}

TEST_F(Arguments, AStandardOutputThatCannotBeWrittenFailsInTheSystemsWords) {
    // The list covers help text, listings, CSV and JSON output, summaries and a chart written to
    // "-", so every way of writing to standard output is tried.
    const std::vector<std::string> commands = {
        "--help",
        "run --help",
        "scan --help",
        "functions",
        "functions --format json",
        "analyze " + kSample,
        "structure " + kSample,
        "run -f 1 " + kSample,
        "points " + kSample,
        "points --summary " + kSample,
        "scan " + kSample,
        "chart --summary " + kSample + " -o " + Path("c.svg"),
        "chart " + kSample + " -o -",
    };
    for (const std::string& command : commands) {
        const Result result = RunOnFullDevice(command);
        // Each must exit 1 and quote the system's own error text on standard error.
        EXPECT_EQ(result.status, 1) << command << "\n" << result.err;
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << command << "\n" << result.err;
    }
    // A usage error still says so first, and keeps its status.
    const Result usage = RunOnFullDevice("analyze --format xml " + kSample);
    EXPECT_EQ(usage.status, 2);
}

}  // namespace
