// One reading of a price file whatever the command: the forms a file decides
// late (its day/month order, its decimal mark), a date and a time column that
// would count a time twice, numbers single precision cannot hold and classic
// CR line ends, each read (or refused) alike by every command of the built
// tool, whether it uses the opens and volumes or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/price_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using qorb::testing::ToolResult;

// The commands that read a price file, with how each asks for it: `analyze`
// keeps the opens and drops the volumes, `run` and `scan` keep neither,
// `structure`, `points` and `chart` keep both.
struct Command {
    // Shown by SCOPED_TRACE, so a failing expectation names the command it came from.
    const char* name;
    // Each entry holds FILE once; only `chart` holds DIR, so its picture is written inside the
    // test's directory.
    const char* words;  // FILE and DIR replaced
};
// EveryCommand takes the first entry as its reference run, so `analyze` must stay at index 0; that
// run's CSV is also what Check reads the closes and dates from.
const Command kCommands[] = {
    {"analyze", "analyze FILE"},
    {"run", "run -f '1; 3' FILE"},
    {"scan", "scan FILE"},
    {"structure", "structure FILE"},
    {"points", "points FILE"},
    {"chart", "chart FILE -o DIR/chart.svg"},
};

// What the reader said about the file in a command's standard error: its
// notes and its error, the lines that name the file.
std::vector<std::string> ReaderLines(const std::string& err, const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        // Only lines naming the file are kept, in their order, so commands whose other messages
        // differ still compare equal while the reader's notes and error must match line for line.
        if (line.find(path) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// One column of `qorb analyze`'s CSV, by name.
std::vector<std::string> Column(const std::string& csv, const std::string& name) {
    std::istringstream in(csv);
    std::string line;
    // The first line is the header; its cells, split on plain commas, give the position of the
    // wanted column.
    std::getline(in, line);
    std::vector<std::string> header;
    std::istringstream names(line);
    for (std::string cell; std::getline(names, cell, ',');) header.push_back(cell);
    // For `close` under the header `date,open,high,low,close`, at is 4.
    const auto at = static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    std::vector<std::string> values;
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::string cell;
        // The empty loop reads cells 0 to at and leaves the last one read in cell; with at = 4 it
        // stops after the fifth cell.
        for (std::size_t i = 0; i <= at && std::getline(cells, cell, ','); ++i) {
        }
        // One value per data row, in the order `qorb analyze` printed the rows.
        values.push_back(cell);
    }
    return values;
}

// Path, Run and dir_ come from ToolTest; each case writes its file through Write and runs the tool
// through RunCommand.
class OneReading : public qorb::testing::ToolTest {
protected:
    OneReading() : ToolTest("qorb-reading") {}

    std::string Write(const std::string& name, const std::string& text) const {
        // Binary mode writes CR and CRLF line ends byte for byte; the stream is a temporary, so it
        // is flushed and closed at the end of this statement, before any command reads the file.
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

    ToolResult RunCommand(const Command& command, const std::string& path) const {
        std::string words = command.words;
        // The path becomes one single-quoted shell word, so spaces in the temporary directory do
        // not split it.
        words.replace(words.find("FILE"), 4, "'" + path + "'");
        // Only `chart` names DIR; for the other commands find gives npos and the words stay as
        // they are.
        if (const auto dir = words.find("DIR"); dir != std::string::npos) words.replace(dir, 3, dir_.string());
        return Run(words);
    }

    // Every command on the file: one acceptance and the same reader's lines
    // in each; returns `qorb analyze`'s run.
    ToolResult EveryCommand(const std::string& path) const {
        // The reference run; `analyze` runs once more inside the loop, which also checks that two
        // runs of the same command agree.
        const ToolResult analyze = RunCommand(kCommands[0], path);
        for (const Command& command : kCommands) {
            SCOPED_TRACE(command.name);
            const ToolResult run = RunCommand(command, path);
            // Only acceptance is compared, status zero or not, so commands may still differ in
            // their nonzero codes.
            EXPECT_EQ(run.status == 0, analyze.status == 0) << run.err << "\nanalyze said:\n" << analyze.err;
            // The file's notes or its error must be the same lines in every command, whether or
            // not the command uses the opens and volumes.
            EXPECT_EQ(ReaderLines(run.err, path), ReaderLines(analyze.err, path));
        }
        return analyze;
    }
};

struct Case {
    const char* what;
    // The whole file as written to disk, line ends included.
    std::string text;
    const char* said;      // in the reader's note, or its error when `closes` is empty
    const char* closes;    // `qorb analyze`'s closes, joined by spaces; "" for a refused file
    const char* firstDate = "";  // as `qorb analyze` echoes it (as written), when given
};

void Check(const OneReading& test, const ToolResult& analyze, const Case& c) {
    (void)test;
    // An empty said always matches, since find of an empty string returns 0; such cases check only
    // the status and the closes.
    EXPECT_NE(analyze.err.find(c.said), std::string::npos) << analyze.err;
    // An empty closes marks a refused file, which must end with status 1 exactly.
    if (*c.closes == '\0') {
        EXPECT_EQ(analyze.status, 1) << analyze.err;
        return;
    }
    // ASSERT stops here so a failed run's output is never read as closes.
    ASSERT_EQ(analyze.status, 0) << analyze.err;
    std::string closes;
    // Closes are joined by single spaces, so rows closing at 1 and 2 give "1 2", the form c.closes
    // is written in.
    for (const std::string& close : Column(analyze.out, "close")) closes += (closes.empty() ? "" : " ") + close;
    EXPECT_EQ(closes, c.closes);
    if (*c.firstDate != '\0') EXPECT_EQ(Column(analyze.out, "date").front(), c.firstDate);
}

TEST_F(OneReading, TheDayMonthOrderIsDecidedBeforeTheRowsAreOrdered) {
    const std::string header = "date,open,high,low,close\n";
    const Case cases[] = {
        {"day first, shown on the fourth row, in time order",
         header + "12/01/2024,1,2,0.5,1\n01/02/2024,1,2,0.5,2\n02/02/2024,1,2,0.5,1.5\n13/02/2024,1,2,0.5,1.25\n",
         "dates read as day/month/year (line 5: '13/02/2024')", "1 2 1.5 1.25", "12/01/2024"},
        {"day first, shown on the fourth row, out of order",
         header + "01/02/2024,1,2,0.5,1\n12/01/2024,1,2,0.5,2\n13/02/2024,1,2,0.5,1.5\n",
         "4: 2024-02-13 comes after 2024-01-12 on line 3, but the rows run newest first; sort the file by time", ""},
        {"month first with dots, shown on the fifth row",
         header + "01.12.2024,1,2,0.5,1\n02.01.2024,1,2,0.5,2\n02.02.2024,1,2,0.5,1.5\n02.13.2024,1,2,0.5,1.25\n",
         "dates read as month/day/year (line 5: '02.13.2024')", "1 2 1.5 1.25", "01.12.2024"},
        {"day first, newest first, shown on the last row",
         header + "01/03/2024,1,2,0.5,1\n12/02/2024,1,2,0.5,2\n02/02/2024,1,2,0.5,1.5\n13/01/2024,1,2,0.5,1.25\n",
         "reversed to oldest first", "1.25 1.5 2 1", "13/01/2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same dates.csv, and every command reads that one file before
        // the next case writes it.
        Check(*this, EveryCommand(Write("dates.csv", c.text)), c);
    }
}

TEST_F(OneReading, ADateHoldingATimeBesideATimeColumnIsRefused) {
    const Case cases[] = {
        {"date and time beside a time",
         "date,time,open,high,low,close\n2024-01-02 09:30,09:30,1,2,0.5,1\n2024-01-02 09:31,09:31,1,2,0.5,1\n",
         "t.csv:2: column 1 'date': '2024-01-02 09:30' already holds a time of day, beside column 2 'time' ('09:30')",
         ""},
        {"ISO date-time beside a time",
         "Date;Time;High;Low;Close\n2024-01-02T09:30:00;09:30:00;2;1;1,5\n",
         "column 1 'Date': '2024-01-02T09:30:00' already holds a time of day, beside column 2 'Time'", ""},
        {"the time first in the second row",
         "date,time,high,low,close\n2024-01-02,09:30,2,1,1\n2024-01-02 09:31,09:31,2,1,1\n",
         "t.csv:3: column 1 'date': '2024-01-02 09:31' already holds a time of day", ""},
        {"a date beside a time is one timestamp", "date,time,high,low,close\n2024-01-02,09:30,2,1,1\n2024-01-02,09:31,2,1,3\n",
         "", "1 3", "2024-01-02 09:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Check(*this, EveryCommand(Write("t.csv", c.text)), c);
    }
}

TEST_F(OneReading, TheDecimalMarkIsDecidedOnTheWholeFile) {
    // Semicolon separators leave the comma free to be the decimal mark.
    const std::string semicolons = "date;open;high;low;close\n";
    // This row shows the mark: '15.234,5' can only read as points between thousands and a decimal
    // comma, so its close '15.250,0' is 15250.
    const std::string commaRow = "02.01.2024;15.234,5;15.300,0;15.200,0;15.250,0\n";
    const Case cases[] = {
        {"points between thousands after a decimal comma", semicolons + commaRow + "03.01.2024;15.240;15.250;15.200;15.230\n",
         "", "15250 15230"},
        {"points between thousands before the decimal comma shows",
         semicolons + "01.01.2024;15.240;15.250;15.200;15.230\n" + commaRow, "", "15230 15250"},
        {"a point group of two digits in a decimal-comma file", semicolons + commaRow + "03.01.2024;15.24;15.25;15.2;15.23\n",
         "n.csv:3: column 3 'high': '15.25' takes a point as the decimal mark, but line 2 ('15.234,5') takes a comma; a "
         "point between thousands needs groups of three digits",
         ""},
        {"no number shows the mark in a semicolon file", semicolons + "03.01.2024;15.240;15.250;15.200;15.230\n",
         "no number in the file shows its decimal mark; numbers such as '15.250' (line 2) read with a decimal point",
         "15.23"},
        {"no number shows the mark in a tab file", "date\thigh\tlow\tclose\n2024-01-02\t15.250\t15.200\t15.230\n",
         "n.csv:2: column 2 'high': '15.250' could be a thousands separator or a decimal point", ""},
        {"a decimal point, then a decimal comma", "date,high,low,close\n2024-01-02,2,1,1.5\n2024-01-03,2,1,\"1,5\"\n",
         "n.csv:3: column 4 'close': '1,5' takes a comma as the decimal mark, but line 2 ('1.5') takes a point", ""},
        {"thousands by commas read again after a decimal point",
         "date,high,low,close\n2024-01-02,\"1,250\",\"1,200\",\"1,234\"\n2024-01-03,2,1,1.5\n", "", "1234 1.5"},
        {"a high below the low once the mark is shown",
         "date\thigh\tlow\tclose\n2024-01-02\t1,250\t999\t999\n2024-01-03\t2\t1\t1,5\n",
         "n.csv:2: column 2 'high': high 1.25 is below low 999 (column 3), with a comma as the decimal mark (line 3: '1,5')",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Check(*this, EveryCommand(Write("n.csv", c.text)), c);
    }
}

TEST_F(OneReading, VolumesAreReadAlikeByEveryCommand) {
    // In the tab file '1,234,567' has two groups of three, so the commas read as thousands and the
    // close '2,345' is 2345. Where the volume '2,5' is the first number to show a decimal comma,
    // the close '1,500' becomes 1.5. A volume with the other mark is refused like a price, but a
    // volume that is no number at all leaves the row readable.
    const Case cases[] = {
        {"a quote never closed in the volume", "date,high,low,close,volume\n2024-01-02,2,1,1.5,\"12\n",
         "v.csv:2: unterminated quote", ""},
        {"thousands by commas in a tab file's volume, then in a price",
         "date\thigh\tlow\tclose\tvolume\n2024-01-02\t2\t1\t1.5\t1,234,567\n2024-01-03\t3000\t2000\t2,345\t10\n", "",
         "1.5 2345"},
        {"a decimal comma in the volume before any price shows it",
         "date\thigh\tlow\tclose\tvolume\n2024-01-02\t2\t1\t1,500\t2,5\n", "", "1.5"},
        {"a volume taking the other decimal mark", "date;high;low;close;volume\n2024-01-02;2;1;1,5;1.5\n",
         "v.csv:2: column 5 'volume': '1.5' takes a point as the decimal mark, but line 2 ('1,5') takes a comma", ""},
        {"a volume that is no number is no volume", "date,high,low,close,volume\n2024-01-02,2,1,1.5,lots\n", "", "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Check(*this, EveryCommand(Write("v.csv", c.text)), c);
    }
}

TEST_F(OneReading, TinyNumbersAndClassicLineEnds) {
    const std::string lines = "date,high,low,close\n2024-01-02,2,1,1.5\n2024-01-03,3,2,2.5\n";
    std::string cr = lines;
    // Every newline becomes a CR, the last one included; the next case drops that final CR to
    // cover a file ending without one.
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    // Single precision cannot hold 1e-46 (its smallest positive value is about 1.4e-45) nor 1e39
    // (its largest is about 3.4e38); 1e-400 is below even double precision, and the error still
    // names single precision. A value too small is refused rather than read as 0, and a long
    // written-out value is cut short with '...' in the message.
    const Case cases[] = {
        {"a price single precision makes 0", "date,high,low,close\n2024-01-02,2,1e-46,1\n",
         "f.csv:2: column 3 'low': '1e-46' is too small for single precision: it would become 0", ""},
        {"a price single precision makes 0, written in full",
         "date,high,low,close\n2024-01-02,2,0.00000000000000000000000000000000000000000000000001,1\n",
         "f.csv:2: column 3 'low': '0.00000000000000000000000000000000000000...' is too small for single precision", ""},
        {"a price double precision makes 0", "date,high,low,close\n2024-01-02,2,1,1e-400\n",
         "f.csv:2: column 4 'close': '1e-400' is too small for single precision: it would become 0", ""},
        {"a decimal-comma price single precision makes 0", "date;high;low;close\n2024-01-02;2;1;1,5e-50\n",
         "f.csv:2: column 4 'close': '1,5e-50' is too small for single precision", ""},
        {"a price beyond single precision", "date,high,low,close\n2024-01-02,1e39,1,1\n",
         "f.csv:2: column 2 'high': not a finite price: '1e39'", ""},
        {"CR line ends", cr, "", "1.5 2.5"},
        {"CR line ends without a last one", cr.substr(0, cr.size() - 1), "", "1.5 2.5"},
        {"CRLF line ends", "date,high,low,close\r\n2024-01-02,2,1,1.5\r\n2024-01-03,3,2,2.5\r\n", "", "1.5 2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Check(*this, EveryCommand(Write("f.csv", c.text)), c);
    }
}

}  // namespace
