// What the user wrote comes back as written: `qorb analyze` echoes the
// file's prices and dates as they stand in the file (the analysis itself
// runs on float32), and --columns tells the reader which column is which
// where the header's names do not.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/tool_run.h"

namespace {

const std::string kForms = QORB_TEST_DATA "/price_files/";

class AsWritten : public qorb::testing::ToolTest {
protected:
    AsWritten() : ToolTest("qorb-as-written") {}

    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        return "'" + Path(name) + "'";
    }
};

// The rows of a CSV text, without the header.
std::vector<std::string> Rows(const std::string& csv) {
    std::vector<std::string> rows;
    std::size_t start = csv.find('\n');
    while (start != std::string::npos && start + 1 < csv.size()) {
        const std::size_t end = csv.find('\n', start + 1);
        rows.push_back(csv.substr(start + 1, end - start - 1));
        start = end;
    }
    return rows;
}

TEST_F(AsWritten, AnalyzeEchoesThePricesAndDatesAsTheFileWroteThem) {
    struct Case {
        const char* what;
        std::string text;
        std::string firstRow;  // the echoed columns of the first bar, as printed
        std::string mergedHigh;  // the analysis' merged high of that bar: a float32 value, printed shortest
    };
    const Case cases[] = {
        // 601632.74 is 601632.75 in float32, 601978.02 is 601978.
        {"prices a float32 rounds", "date,open,high,low,close\n2024-01-02,601632.74,601978.02,601480.13,601978.02\n",
         "2024-01-02,601632.74,601978.02,601480.13,601978.02", "601978"},
        {"a date and a time apart, decimal commas",
         "Date;Time;Open;High;Low;Close\n02.01.2024;09:30;1.234,5;1.240,07;1.230,1;1.239,99\n",
         "02.01.2024 09:30,1234.5,1240.07,1230.1,1239.99", "1240.07"},
        // "15.240" could be either mark until a later row shows the comma: read again, both ways.
        {"a thousands mark shown later", "date;high;low;close\n2024-01-02;15.240;15.100;15.200\n"
                                         "2024-01-03;15.300,25;15.100,5;15.250,75\n",
         "2024-01-02,15240,15100,15200", "15240"},
        {"newest first, reversed", "date,high,low,close\n2024-01-03,133.58,133.2,133.47\n2024-01-02,133.47,132.9,133.1\n",
         "2024-01-02,133.47,132.9,133.1", "133.47"},
        {"Unix milliseconds", "open_time,open,high,low,close\n1704153600000,0.1,0.3,0.1,0.2\n",
         "1704153600000,0.1,0.3,0.1,0.2", "0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Write("in.csv", c.text);
        const auto run = Run("analyze " + file);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> rows = Rows(run.out);
        ASSERT_FALSE(rows.empty());
        ASSERT_EQ(rows.front().rfind(c.firstRow + ",", 0), 0U) << rows.front();
        // merged_high follows the echoed columns.
        const std::string rest = rows.front().substr(c.firstRow.size() + 1);
        EXPECT_EQ(rest.substr(0, rest.find(',')), c.mergedHigh) << rows.front();
    }
    // JSON alike: the number as written.
    const auto json = Run("analyze --format json " + Write("in.csv", cases[0].text));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"open\": 601632.74, \"high\": 601978.02, \"low\": 601480.13, \"close\": 601978.02, "
                            "\"merged_high\": 601978,"),
              std::string::npos)
        << json.out;
}

TEST_F(AsWritten, ResampledBarsAreTheAnalysisPrices) {
    // Bars made from several rows are no row of the file: their prices are the float32 values analysed.
    const auto run = Run("analyze --timeframe 1d " +
                         Write("in.csv", "date,high,low,close\n2024-01-02 09:00,601978.02,601480.13,601632.74\n"
                                         "2024-01-02 10:00,601700.5,601500.25,601600\n"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Rows(run.out).at(0).rfind("2024-01-02,601978,601480.1,601600,", 0), 0U) << run.out;
}

TEST_F(AsWritten, ColumnsNameWhatTheHeaderDoesNot) {
    const std::string odd = Write("odd.csv", "Day,Top,Bottom,Shut,Size\n2024-01-02,2.5,1.25,2,100\n2024-01-03,3,2,2.75,90\n");
    const std::string bare = Write("bare.csv", "2024-01-02;1;2,5;1,25;2\n2024-01-03;2;3;2;2,75\n");
    const std::string both = Write("both.csv", "Date,Close,Last\n2024-01-02,2,9\n2024-01-03,3,9\n");
    struct Case {
        const char* what;
        std::string arguments;
        int status;
        std::string said;  // in standard output when the status is 0, else in standard error
    };
    const Case cases[] = {
        {"by name, any case", "analyze --columns date=day,HIGH=Top,low=Bottom,close=shut " + odd, 0,
         "date,high,low,close,merged_high"},
        {"by number, no header", "analyze --columns date=#1,open=#2,high=#3,low=#4,close=#5 " + bare, 0,
         "date,open,high,low,close,merged_high"},
        {"by number, the first row is a row", "analyze --columns date=#1,open=#2,high=#3,low=#4,close=#5 " + bare, 0,
         "\n2024-01-02,1,2.5,1.25,2,"},
        {"by number over a header", "analyze --columns date=#1,high=#2,low=#3,close=#4 " + odd, 0,
         "\n2024-01-03,3,2,2.75,"},
        {"a named column before its usual name", "analyze --columns close=Last,high=Close,low=Close " + both, 0,
         "\n2024-01-02,2,2,9,"},
        {"the usual names for the roles left out", "analyze --columns close=Last " + both, 1,
         "missing required column 'high'"},
        {"a name the header lacks", "analyze --columns close=Price,high=Top,low=Bottom " + odd, 1,
         "odd.csv:1: columns: close=Price, but the header has no such column (it has: Day, Top, Bottom, Shut, Size)"},
        {"a number past the fields", "analyze --columns high=#2,low=#3,close=#9 " + bare, 1,
         "bare.csv:1: columns: close=#9, but the first row has 5 fields"},
        {"an unknown role", "analyze --columns shut=Shut " + odd, 2,
         "'shut' is not a column role; the roles are date, time, open, high, low, close, volume"},
        {"a role twice", "analyze --columns close=a,close=b " + odd, 2, "the column for 'close' is given twice"},
        {"column 0", "analyze --columns close=#0 " + odd, 2, "close=#0: a column number is #1, #2, ... (from 1)"},
        {"no equals sign", "analyze --columns close " + odd, 2, "'close' is not ROLE=NAME or ROLE=#N"},
        {"the missing-column error says how", "analyze " + odd, 1,
         "missing required column 'high' (the header has: Day, Top, Bottom, Shut, Size); name the columns with "
         "--columns high=NAME,..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Run(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.said), std::string::npos) << run.out << run.err;
    }
    // Every command that reads prices takes them.
    const std::string columns = " --columns date=day,high=Top,low=Bottom,close=shut " + odd;
    for (const std::string command : {"structure", "points", "scan", "run --formula '1; 2'", "replay"}) {
        const auto run = Run(command + columns);
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    }
    const auto chart = Run("chart -o " + Path("c.svg") + columns);
    EXPECT_EQ(chart.status, 0) << chart.err;
}

TEST_F(AsWritten, ExportsThatNeedNoColumnsOption) {
    // Each file's first bar as the tool echoes it, and what the reader says.
    struct Case {
        const char* file;
        std::string firstRow;
    };
    const Case cases[] = {
        {"angle_brackets.tsv", "2024.01.02 09:00:00,1.10427,1.10435,1.10366,1.10399,"},
        {"price_column.csv", "01/02/2024,601632.74,602110.5,601480.13,601978.02,"},
        {"exchange_candles.csv", "1704153600000,42283.58,42293.56,42258.43,42282.53,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto run = Run("analyze '" + kForms + c.file + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.rfind("date,open,high,low,close,", 0), 0U) << run.out.substr(0, 80);
        EXPECT_EQ(Rows(run.out).at(0).rfind(c.firstRow, 0), 0U) << Rows(run.out).at(0);
    }
}

}  // namespace
