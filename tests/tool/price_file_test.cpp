// Reading price files: the sample, the accepted variants of the format, the
// order of rows, and a clear error for every kind of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/price_fixtures.h"
#include "tests/support/sample_data.h"
#include "tools/qorb/price_file.h"

namespace qorb::tool {
namespace {

TEST(PriceFile, ReadsTheSampleAsTheHostSeesIt) {
    // The reader's columns must equal SamplePrices float for float, and the sample needs no note,
    // so it is read as written.
    const PriceFile file = ReadPriceFile(QORB_SAMPLE_CSV);
    const auto& sample = testing::SamplePrices();
    ASSERT_EQ(file.size(), 506U);
    EXPECT_EQ(file.high, sample.high);
    EXPECT_EQ(file.low, sample.low);
    EXPECT_EQ(file.close, sample.close);
    EXPECT_EQ(file.dates.front(), "2015-02-17");
    EXPECT_EQ(file.dates.back(), "2017-02-16");
    // Compared exactly, so the first open must be parsed to this very float.
    EXPECT_EQ(file.open.front(), 127.489998F);
    EXPECT_TRUE(file.notes.empty());
}

TEST(PriceFile, AcceptsCommonVariantsOfTheFormat) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Every text holds the same two bars.
    const Case cases[] = {
        {"plain", "date,open,high,low,close\n2015-02-17,1.5,2,1,1.75\n2015-02-18,1.75,3,1.5,2.5\n"},
        {"any order and case", "CLOSE,Low,High,Date,oPeN\n1.75,1,2,2015-02-17,1.5\n2.5,1.5,3,2015-02-18,1.75\n"},
        {"quotes and CRLF", "\"date\",\"open\",\"high\",\"low\",\"close\"\r\n\"2015-02-17\",\"1.5\",\"2\",\"1\",\"1.75\"\r\n"
                            "\"2015-02-18\",\"1.75\",\"3\",\"1.5\",\"2.5\"\r\n"},
        {"byte order mark", "\xEF\xBB\xBF" "date,open,high,low,close\n2015-02-17,1.5,2,1,1.75\n2015-02-18,1.75,3,1.5,2.5\n"},
        {"semicolons and decimal commas", "time;open;high;low;close\n2015-02-17;1,5;2;1;1,75\n2015-02-18;1,75;3;1,5;2,5\n"},
        {"adj close when there is no close", "datetime,open,high,low,adj close,volume\n2015-02-17,1.5,2,1,1.75,10\n"
                                             "2015-02-18,1.75,3,1.5,2.5,12\n"},
        {"blank lines and spaces", "\n date , open , high , low , close \n\n2015-02-17, 1.5, 2, 1, 1.75\n\n"
                                   "2015-02-18 ,1.75 ,3 ,1.5 ,2.5\n\n"},
    };
    // The cases show that columns are found by name in any order and case, that 'time' and
    // 'datetime' can name the date column, that quotes, CRLF, a byte order mark, blank lines and
    // spaces around cells are dropped, that semicolon files take decimal commas, and that 'adj
    // close' serves as the close when none is given.
    for (const Case& c : cases) {
        // The second argument names the text in messages, as "p.csv" does in the errors below.
        const PriceFile file = ParsePriceText(c.text, "p.csv");
        EXPECT_EQ(file.dates, (std::vector<std::string>{"2015-02-17", "2015-02-18"})) << c.what;
        // All these values are exact in binary floating point, so exact comparison holds for a
        // correct parse.
        EXPECT_EQ(file.open, (std::vector<float>{1.5F, 1.75F})) << c.what;
        EXPECT_EQ(file.high, (std::vector<float>{2.0F, 3.0F})) << c.what;
        EXPECT_EQ(file.low, (std::vector<float>{1.0F, 1.5F})) << c.what;
        EXPECT_EQ(file.close, (std::vector<float>{1.75F, 2.5F})) << c.what;
    }
}

TEST(PriceFile, FixtureWithEverythingAtOnce) {
    // Byte order mark, CRLF, semicolons, quotes, decimal commas, Time and Adj Close, shuffled columns.
    const PriceFile file = ReadPriceFile(QORB_TEST_DATA "/semicolon_bom_crlf.csv");
    EXPECT_EQ(file.dates, (std::vector<std::string>{"2015-02-17", "2015-02-18"}));
    EXPECT_EQ(file.close, (std::vector<float>{127.83F, 128.72F}));
    EXPECT_EQ(file.low, (std::vector<float>{126.92F, 127.45F}));
    EXPECT_EQ(file.high, (std::vector<float>{128.88F, 128.78F}));
    EXPECT_EQ(file.open, (std::vector<float>{127.49F, 127.63F}));
}

TEST(PriceFile, CloseWinsOverAdjClose) {
    // With both headers present the 'close' column is used even though 'adj close' comes first;
    // the 9 is not read as the close.
    const PriceFile file = ParsePriceText("adj close,close,high,low\n9,2,3,1\n", "p.csv");
    EXPECT_EQ(file.close, std::vector<float>{2.0F});
    // No date or open column leaves those vectors empty rather than filled with placeholders.
    EXPECT_TRUE(file.dates.empty());
    EXPECT_TRUE(file.open.empty());
}

TEST(PriceFile, NewestFirstFilesAreReversedWithANote) {
    // Three rows newest first: every column is reversed together and one note says so.
    const PriceFile file = ParsePriceText(
        "date,high,low,close\n2015-02-19,3,2,2.5\n2015-02-18,2,1,1.5\n2015-02-17,1,0.5,0.75\n", "p.csv");
    EXPECT_EQ(file.dates, (std::vector<std::string>{"2015-02-17", "2015-02-18", "2015-02-19"}));
    EXPECT_EQ(file.high, (std::vector<float>{1.0F, 2.0F, 3.0F}));
    EXPECT_EQ(file.close, (std::vector<float>{0.75F, 1.5F, 2.5F}));
    ASSERT_EQ(file.notes.size(), 1U);
    EXPECT_NE(file.notes[0].find("newest first"), std::string::npos) << file.notes[0];

    // Oldest first: left as it stands.
    const PriceFile kept = ParsePriceText("date,high,low,close\n2015-02-17,1,0.5,0.75\n2015-02-18,2,1,1.5\n", "p.csv");
    EXPECT_EQ(kept.high, (std::vector<float>{1.0F, 2.0F}));
    EXPECT_TRUE(kept.notes.empty());
    // Without readable dates: left as it stands, and said so.
    const PriceFile unread = ParsePriceText("date,high,low,close\nb,1,0.5,0.75\na,2,1,1.5\n", "p.csv");
    EXPECT_EQ(unread.high, (std::vector<float>{1.0F, 2.0F}));
    EXPECT_EQ(unread.dates, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(unread.notes, std::vector<std::string>{"p.csv: dates not understood: rows taken as oldest first"});
}

TEST(PriceFile, DateFormsSortInTime) {
    const std::pair<const char*, const char*> earlierLater[] = {
        {"2015-02-17", "2015-02-18"},           {"2015/12/31", "2016/01/01"},
        {"20151231", "20160101"},               {"31.12.2015", "01.01.2016"},
        {"12/31/2015", "01/01/2016"},           {"2015-02-17 09:30", "2015-02-17 09:31"},
        {"2015-02-17T23:59:59", "2015-02-18"}, {"1424131200", "1424217600"},
        {"1424131200000", "1424217600000"},
    };
    // Each pair is earlier then later; keys must compare in that order, including across forms (a
    // time on the 17th before the plain 18th) and for epoch seconds and milliseconds.
    for (const auto& [earlier, later] : earlierLater) {
        const auto a = DateKey(earlier);
        const auto b = DateKey(later);
        ASSERT_TRUE(a && b) << earlier << " " << later;
        EXPECT_LT(*a, *b) << earlier << " " << later;
    }
    // Epoch seconds 1424131200 give the same key as the calendar date, so a number and a written
    // date compare alike.
    EXPECT_EQ(DateKey("1424131200"), DateKey("2015-02-17"));
    // An empty text, a word, month 13, a date without its day and a time alone give no key.
    for (const char* text : {"", "yesterday", "2015-13-01", "2015-02", "17:30"}) {
        EXPECT_FALSE(DateKey(text)) << text;
    }
    // A dotted date reads day first: 17.02.2015 is the 17th of February.
    const auto date = ParseCalendarDate("17.02.2015");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->year, 2015);
    EXPECT_EQ(date->month, 2);
    EXPECT_EQ(date->day, 17);
}

TEST(PriceFile, BadInputNamesFileLineAndColumn) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "p.csv: empty file"},
        {"\n \n", "p.csv: empty file"},
        {"date,high,low\n2015-02-17,2,1\n", "p.csv:1: missing required column 'close' (the header has: date, high, low)"},
        {"date,close,low\n2015-02-17,2,1\n", "p.csv:1: missing required column 'high'"},
        {"high,close\n2,1\n", "p.csv:1: missing required column 'low'"},
        {"date,high,low,close\n", "p.csv:1: no price rows after the header"},
        {"date,high,low,close\n2015-02-17,2,1,1.5\n\n2015-02-18,abc,1,1.5\n", "p.csv:4: column 2 'high': not a number: 'abc'"},
        {"date,high,low,close\n2015-02-17,2,1,1.5x\n", "p.csv:2: column 4 'close': not a number: '1.5x'"},
        {"date,high,low,close\n2015-02-17,2,,1.5\n", "p.csv:2: column 3 'low': empty value"},
        {"date,high,low,close\n2015-02-17,2,1\n", "p.csv:2: column 4 'close': missing value (the row has 3 fields)"},
        {"date,high,low,close\n2015-02-17,nan,1,1.5\n", "p.csv:2: column 2 'high': not a finite price: 'nan'"},
        {"date,high,low,close\n2015-02-17,2,1,-inf\n", "p.csv:2: column 4 'close': not a finite price: '-inf'"},
        {"date,high,low,close\n2015-02-17,1e39,1,1.5\n", "p.csv:2: column 2 'high': not a finite price: '1e39'"},
        {"date,high,low,close\n2015-02-17,1,2,1.5\n", "p.csv:2: column 2 'high': high 1 is below low 2 (column 3)"},
        {"date,high,low,close\n\"2015-02-17,2,1,1.5\n", "p.csv:2: unterminated quote"},
        {"open,high,low,close\nx,2,1,1.5\n", "p.csv:2: column 1 'open': not a number: 'x'"},
    };
    for (const Case& c : cases) {
        try {
            (void)ParsePriceText(c.text, "p.csv");
            // Reached only when ParsePriceText returns; an exception of another type escapes the
            // test.
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const PriceFileError& error) {
            // rfind(message, 0) == 0 checks that the error starts with the expected text, so
            // longer messages still match.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0U) << error.what();
        }
    }
}

TEST(PriceFile, MangledInputIsReadOrRejectedNeverMisread) {
    // Random edits of a small file: every outcome is either bars that keep the
    // reader's promises or a PriceFileError, whatever the bytes.
    const std::string base = "date,open,high,low,close\n2015-02-17,1.5,2,1,1.75\n\"2015-02-18\",1.75,3,1.5,2.5\r\n";
    // The NUL is appended on its own, as a literal built as a C string ends at its first NUL.
    const std::string alphabet = std::string(",;\"\r\n \t.-+e0123456789abcdefinatx\xEF\xBB\xBF") + '\0';
    // A fixed seed makes every run garble the same 20000 texts, so a failure can be replayed.
    std::mt19937 random(12345);
    std::size_t read = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = base;
        testing::Garble(text, random, alphabet);
        try {
            const PriceFile file = ParsePriceText(text, "p.csv");
            // These are the reader's promises: low and close as long as the file, open and dates
            // absent or as long, every price finite and high at or above low.
            ASSERT_GT(file.size(), 0U);
            ASSERT_EQ(file.low.size(), file.size());
            ASSERT_EQ(file.close.size(), file.size());
            ASSERT_TRUE(file.open.empty() || file.open.size() == file.size());
            ASSERT_TRUE(file.dates.empty() || file.dates.size() == file.size());
            for (std::size_t i = 0; i < file.size(); ++i) {
                ASSERT_TRUE(std::isfinite(file.high[i]) && std::isfinite(file.low[i]) && std::isfinite(file.close[i]));
                ASSERT_GE(file.high[i], file.low[i]);
            }
            ++read;
        } catch (const PriceFileError& error) {
            // Errors must still start with the file's name and a colon, whatever bytes caused
            // them.
            ASSERT_EQ(std::string(error.what()).rfind("p.csv:", 0), 0U) << error.what();
        }
    }
    // Guards against edits that break nearly every text, which would leave the checks above
    // untried.
    EXPECT_GT(read, 1000U);  // many edits leave a readable file
}

TEST(PriceFile, UnreadablePathsAreErrorsToo) {
    // A missing file and a directory both come out as PriceFileError, not another exception.
    EXPECT_THROW((void)ReadPriceFile(QORB_TEST_DATA "/no-such-file.csv"), PriceFileError);
    EXPECT_THROW((void)ReadPriceFile(QORB_TEST_DATA), PriceFileError);
}

}  // namespace
}  // namespace qorb::tool
