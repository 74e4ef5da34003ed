// Price files as people have them: one case per form of tests/data/price_files,
// read by the reader (the bars, their first and last time, their order) and by
// the whole tool (what `qorb analyze` prints and says), plus the inputs that
// must be refused without harm (binary data, endless lines, /dev/zero).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "prices/price_file.h"
#include "tests/support/price_fixtures.h"

namespace qorb::prices {
namespace {

namespace fs = std::filesystem;

// Ends with a slash so form names can be appended directly.
const std::string kForms = QORB_TEST_DATA "/price_files/";

// A memory limit far below a copy of endless input. AddressSanitizer reserves
// terabytes of address space for itself and cannot start under one, so
// sanitized builds run without it (they still must stop at the first bytes).
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kMemoryLimit = "";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr const char* kMemoryLimit = "";
#else
// ulimit -v counts kilobytes, so the shell running the tool gets about 300 MB of address space.
constexpr const char* kMemoryLimit = "ulimit -v 300000; ";
#endif
#else
constexpr const char* kMemoryLimit = "ulimit -v 300000; ";
#endif

// The tool's exit status and the text it wrote to standard output and standard error.
struct Outcome {
    int status;
    std::string out, err;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the built qorb with shell words, collecting what it prints.
Outcome Qorb(const std::string& arguments, const std::string& input = "/dev/null") {
    // One directory per process, so parallel test processes do not share output files; it is
    // removed after each call.
    const fs::path dir = fs::temp_directory_path() / ("qorb-forms-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Output and errors go to files, and input comes from input, /dev/null by default, so the tool
    // never waits on the terminal.
    const std::string command = std::string("'") + QORB_CLI_PATH + "' " + arguments + " >'" + (dir / "out").string() +
                                "' 2>'" + (dir / "err").string() + "' <'" + input + "'";
    const int raw = std::system(command.c_str());
    // A tool killed by a signal gets status -1, which no expectation of 0 or 1 accepts.
    Outcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
    fs::remove_all(dir);
    return run;
}

std::string Line(const std::string& text, std::size_t n) {
    std::istringstream in(text);
    std::string line;
    // Reads up to n + 1 lines, so n = 0 is the header; past the end the last line read is
    // returned.
    for (std::size_t i = 0; i <= n && std::getline(in, line);) ++i;
    return line;
}

// A text as a CSV cell: quoted when it holds a separator or a quote.
std::string CsvText(const std::string& text) {
    // Matches how the tool echoes a date: '2003-09-19' stays bare, while 'Sep 19, 2003' becomes
    // "Sep 19, 2003" with any quote inside doubled.
    if (text.find_first_of(",;\"") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Counts newline characters, so a header and 80 rows each ending in one give 81.
std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

struct Form {
    const char* file;
    const char* flags;      // for the tool; "--missing skip" also reads with MissingValues::Skip
    std::size_t bars;       // 0: the file is refused
    const char* first;      // the first bar's date as the tool shows it, ISO 8601 ("" without dates)
    const char* last;       // the last bar's date as printed
    const char* said;       // a note (or, for a refused file, the error) on standard error; "" for silence
};

// Every form the reader takes, and every way it refuses one.
const Form kFormsTable[] = {
    {"month_names_newest_first.csv", "", 80, "2003-06-02", "2003-09-19", "newest first by their dates; reversed"},
    {"month_names_four_digit_year.csv", "", 80, "2003-06-02", "2003-09-19", ""},
    {"month_names_spaces.csv", "", 80, "2003-06-02", "2003-09-19", "reversed to oldest first"},
    {"month_first_with_comma.csv", "", 80, "2003-06-02", "2003-09-19", "reversed to oldest first"},
    {"us_two_digit_year.csv", "", 80, "2003-06-02", "2003-09-19", "reversed to oldest first"},
    {"european_slashes.csv", "", 80, "2003-06-02", "2003-09-19",
     "dates read as day/month/year (line 11: '13/06/2003')"},
    {"date_time_columns.csv", "", 80, "2024-03-07T09:30:00", "2024-03-08T10:09:00", "reversed to oldest first"},
    {"epoch_seconds.csv", "", 80, "2024-03-07T09:30:00", "2024-03-07T09:31:19", ""},
    {"epoch_milliseconds_open_time.csv", "", 80, "2024-03-07T09:30:00", "2024-03-07T10:49:00", ""},
    {"short_header.csv", "", 80, "2024-03-07T09:30:00", "2024-03-10T16:30:00", ""},
    {"tab_separated.tsv", "", 80, "2003-06-02", "2003-09-19", ""},
    {"thousands_quoted.csv", "", 80, "2003-06-02", "2003-09-19", ""},
    {"thousands_decimal_comma.csv", "", 80, "2003-06-02", "2003-09-19", ""},
    {"comment_line.csv", "", 80, "2003-06-02", "2003-09-19", ""},
    {"last_for_close.csv", "", 80, "2003-06-02", "2003-09-19", ""},
    {"no_dates.csv", "", 80, "", "", "no_dates.csv: no date column: rows taken as oldest first"},
    {"angle_brackets.tsv", "", 12, "2024-01-02T09:00:00", "2024-01-02T11:45:00", ""},
    {"price_column.csv", "", 12, "2024-01-02", "2024-01-13", "reversed to oldest first"},
    {"exchange_candles.csv", "", 12, "2024-01-02T00:00:00", "2024-01-02T11:00:00",
     "no header; read as exchange candles: open time, open, high, low, close, volume (columns 1 to 6)"},
    {"missing_values.csv", "--missing skip", 26, "2003-06-02", "2003-07-11",
     "skipped 4 rows with a missing price (lines 6, 11, 14, 22)"},
    {"missing_values.csv", "", 0, "", "", "missing_values.csv:6: column 3 'high': empty value"},
    {"out_of_order.csv", "", 0, "", "",
     "out_of_order.csv:8: 2003-06-09 comes before 2003-06-10 on line 7, but the rows run oldest first"},
    {"repeated_date.csv", "", 0, "", "", "repeated_date.csv:9: the same time as line 8 (2003-06-10)"},
    {"not_text.csv", "", 0, "", "", "not_text.csv:3: not a text file (it holds NUL bytes)"},
    {"not_utf8_header.csv", "", 0, "", "", "not_utf8_header.csv:1: not a text file (the header is not UTF-8)"},
    {"bad_bytes.csv", "", 0, "", "", "bad_bytes.csv:2: column 2 'high': not a number: '2\\x1B[2J\\x07zzz'"},
};

TEST(PriceForms, EachFormIsReadInTimeOrderByTheReaderAndTheTool) {
    // Each form is checked by the reader first, then by the tool on the file and on standard
    // input.
    for (const Form& form : kFormsTable) {
        SCOPED_TRACE(std::string(form.file) + " " + form.flags);
        const std::string path = kForms + form.file;
        ReadOptions options;
        // The reader gets the same missing-value rule as the tool's --missing skip flag.
        if (std::string(form.flags).find("skip") != std::string::npos) options.missing = MissingValues::Skip;

        // The reader.
        if (form.bars == 0) {
            try {
                (void)ReadPriceFile(path, options);
                ADD_FAILURE() << "read a file that should be refused";
            } catch (const PriceFileError& error) {
                // The error only has to contain said, not start with it.
                EXPECT_NE(std::string(error.what()).find(form.said), std::string::npos) << error.what();
            }
        } else {
            const PriceFile file = ReadPriceFile(path, options);
            EXPECT_EQ(file.size(), form.bars);
            EXPECT_EQ(file.low.size(), form.bars);
            EXPECT_EQ(file.close.size(), form.bars);
            if (*form.first == '\0') {
                // A form with no first date must leave the dates not understood, as in
                // no_dates.csv.
                EXPECT_FALSE(file.dates.understood());
            } else {
                ASSERT_TRUE(file.dates.understood());
                ASSERT_EQ(file.dates.size(), form.bars);
                EXPECT_EQ(file.dates.front(), form.first);
                EXPECT_EQ(file.dates.back(), form.last);
                // Sorted with no two equal neighbours means the times strictly increase after any
                // reversal.
                EXPECT_TRUE(std::is_sorted(file.dates.times.begin(), file.dates.times.end()));
                EXPECT_EQ(std::adjacent_find(file.dates.times.begin(), file.dates.times.end()),
                          file.dates.times.end());  // strictly increasing
            }
            for (std::size_t i = 0; i < file.size(); ++i) ASSERT_GE(file.high[i], file.low[i]) << i;
            std::string notes;
            for (const std::string& note : file.notes) notes += note + "\n";
            // For a file read silently the notes must be empty, not merely lack said.
            if (*form.said == '\0') EXPECT_EQ(notes, "");
            else EXPECT_NE(notes.find(form.said), std::string::npos) << notes;
        }

        // The tool, on the file and on standard input.
        const Outcome run = Qorb(std::string("analyze ") + form.flags + " '" + path + "'");
        if (form.bars == 0) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(form.said), std::string::npos) << run.err;
            // bad_bytes.csv holds control bytes; its error must show them only in escaped form.
            EXPECT_EQ(run.err.find('\x1B'), std::string::npos) << "raw control bytes reach the terminal";
            // A refusal is one line of standard error and nothing else.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        // The CSV on standard output has a header line and one line per bar.
        EXPECT_EQ(Lines(run.out), form.bars + 1);
        if (*form.first != '\0') {
            // The tool echoes each date as the file wrote it.
            ReadOptions echoed = options;
            // A second read with writtenDates keeps each date as the file wrote it, the form the
            // tool echoes.
            echoed.writtenDates = true;
            const PriceFile written = ReadPriceFile(path, echoed);
            char scratch[kMaxDateText];
            // Both calls share scratch, so each result is copied into a string before the next
            // call.
            const std::string first(written.dates.Written(0, scratch));
            const std::string last(written.dates.Written(form.bars - 1, scratch));
            EXPECT_EQ(Line(run.out, 0).rfind("date,", 0), 0U) << Line(run.out, 0);
            EXPECT_EQ(Line(run.out, 1).rfind(CsvText(first) + ",", 0), 0U) << Line(run.out, 1);
            EXPECT_EQ(Line(run.out, form.bars).rfind(CsvText(last) + ",", 0), 0U) << Line(run.out, form.bars);
        }
        // A silent form leaves standard error empty; otherwise a note starts with 'qorb: note: '
        // and the file's full path.
        if (*form.said == '\0') EXPECT_EQ(run.err, "");
        else EXPECT_NE(run.err.find(std::string("qorb: note: ") + kForms), std::string::npos) << run.err;
        // With an empty said this holds trivially; otherwise the note or error text must appear.
        EXPECT_NE(run.err.find(form.said), std::string::npos) << run.err;

        // '-' reads the same bytes from standard input; only the CSV is compared, and it must be
        // identical.
        const Outcome piped = Qorb(std::string("analyze ") + form.flags + " -", path);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, run.out);
    }
}

TEST(PriceForms, InputThatIsNoPriceFileIsRefusedWithoutHarm) {
    const fs::path dir = fs::temp_directory_path() / ("qorb-forms-long-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string longLine = (dir / "long.csv").string();
    std::ofstream(longLine) << "date,high,low,close\n2015-02-17,2,1,1.5\n" << std::string((1 << 20) + 10, '7') << "\n";
    struct Case {
        std::string arguments, message;
    };
    const Case cases[] = {
        {"analyze '" + longLine + "'", "long.csv:3: the line is longer than 1 MB"},
        // /dev/zero never ends: refused at its first bytes, under a memory limit far below a copy of it.
        {"analyze /dev/zero", "/dev/zero:1: not a text file (it holds NUL bytes)"},
        {"chart '" + kForms + "epoch_seconds.csv' -o '" + (dir / "chart.png").string() + "'",
         "chart.png: the chart cannot be written as .png; the formats written are: .svg, .html, .htm"},
    };
    for (const Case& c : cases) {
        // The parentheses run the memory limit and the tool in one subshell, so the redirects
        // below apply to both.
        const std::string limited = std::string("(") + kMemoryLimit + "'" + QORB_CLI_PATH + "' " + c.arguments + ")";
        const fs::path err = dir / "err";
        // Standard output is discarded; only the message on standard error is checked.
        const int raw = std::system((limited + " >/dev/null 2>'" + err.string() + "'").c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const std::string said = Slurp(err);
        EXPECT_NE(status, 0) << c.arguments;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        // Every refusal begins with 'qorb: ', whichever command gave it.
        EXPECT_EQ(said.rfind("qorb: ", 0), 0U) << said;
    }
    // The refused .png chart leaves no file behind.
    EXPECT_FALSE(fs::exists(dir / "chart.png"));
    fs::remove_all(dir);
}

TEST(PriceForms, DatesOfEveryFormSortInTime) {
    // Each text must give the key of the ISO date beside it. Two-digit years 68 and 69 land in
    // 2068 and 1969, and 12:00 AM is midnight, the same key as the bare date.
    const std::pair<const char*, const char*> sameDay[] = {
        {"19-Sep-03", "2003-09-19"},   {"19-Sep-2003", "2003-09-19"},       {"19 Sep 2003", "2003-09-19"},
        {"Sep 19, 2003", "2003-09-19"}, {"September 19 2003", "2003-09-19"}, {"09/19/03", "2003-09-19"},
        {"2003-Sep-19", "2003-09-19"},  {"1063929600", "2003-09-19"},        {"1063929600000", "2003-09-19"},
        {"01-Jan-68", "2068-01-01"},    {"01-Jan-69", "1969-01-01"},         {"2003-09-19 12:00 AM", "2003-09-19"},
    };
    for (const auto& [text, iso] : sameDay) {
        EXPECT_EQ(DateKey(text), DateKey(iso)) << text;
    }
    // Keys count milliseconds: 1:30 PM is 13 h 30 min after midnight, 48,600,000 ms.
    EXPECT_EQ(*DateKey("2003-09-19 1:30 PM") - *DateKey("2003-09-19"), (13 * 60 + 30) * 60 * 1000);
    // Fractional seconds count too: .250 adds 250 ms.
    EXPECT_EQ(*DateKey("2003-09-19T09:30:00.250") - *DateKey("2003-09-19T09:30"), 250);
    // Refused: a cut month name, an unknown month, 31 February, 29 February in 2003, month and day
    // both above 12, a five-digit number and a time alone.
    for (const char* text : {"Sept", "19-Foo-03", "31-Feb-2003", "2003-02-29", "13/13/2003", "12345", "9:30"}) {
        EXPECT_FALSE(DateKey(text)) << text;
    }
}

TEST(PriceForms, NumbersAndHeadersAsExportsWriteThem) {
    struct Case {
        const char* what;
        std::string text;
        float close;  // of the first row
    };
    // Where the file shows its decimal mark, thousands marks are dropped: '1,234.25' and
    // '1.234,25' both give 1234.25. Comment lines before the header are skipped, and the short
    // names t, o, h, l, c and 'last' name the columns.
    const Case cases[] = {
        {"thousands in a comma file", "date,high,low,close\n2015-02-17,\"1,250.5\",\"1,200\",\"1,234.25\"\n", 1234.25F},
        {"thousands in a semicolon file", "date;high;low;close\n2015-02-17;1.250,5;1.200;1.234,25\n", 1234.25F},
        {"millions", "date,high,low,close\n2015-02-17,\"2,000,000\",\"1,000,000\",\"1,500,000\"\n", 1500000.0F},
        {"tabs with decimal commas", "date\thigh\tlow\tclose\n2015-02-17\t2,5\t1,25\t1,75\n", 1.75F},
        {"comment lines first", "# source: an exchange\n# columns: date, prices\ndate,high,low,close\n2015-02-17,2,1,1.5\n",
         1.5F},
        {"t,o,h,l,c", "t,o,h,l,c\n1424131200,1,2,0.5,1.5\n", 1.5F},
        {"last for close", "timestamp,high,low,last\n1424131200,2,1,1.5\n", 1.5F},
    };
    for (const Case& c : cases) {
        const PriceFile file = ParsePriceText(c.text, "p.csv");
        ASSERT_EQ(file.size(), 1U) << c.what;
        EXPECT_EQ(file.close[0], c.close) << c.what;
    }
    // A thousands mark where the file has not yet shown its decimal mark is not guessed.
    try {
        (void)ParsePriceText("date\thigh\tlow\tclose\n2015-02-17\t2\t1\t1,234\n", "p.tsv");
        // Reached only if the tab file's '1,234' is read instead of refused; with no other number
        // showing the mark it stays ambiguous.
        ADD_FAILURE();
    } catch (const PriceFileError& error) {
        EXPECT_NE(std::string(error.what()).find("could be a thousands separator or a decimal comma"),
                  std::string::npos);
    }
}

TEST(PriceForms, MangledFormsAreReadInOrderOrRefusedNeverMisread) {
    // Random edits of files in several forms: each outcome keeps the reader's
    // promises (columns of one length, finite prices, high over low, times
    // strictly increasing, every date printable) or is a PriceFileError.
    const std::string bases[] = {
        "# comment\nDate,Open,High,Low,Close,Volume\n19-Sep-03,\"1,001.5\",\"1,002\",1000,\"1,001\",12\n"
        "18-Sep-03,1,2,0.5,1.5,\n",
        "date\ttime\to\th\tl\tc\n2024-03-07\t09:30\t1,5\t2\t1\t1,75\n2024-03-07\t09:31\t1\t2\t1\t1\n",
        "t;o;h;l;last\n1709803800000;1.240,5;1.250;1.200,25;1.245\n1709803860000;1;2;1;1\n",
        "timestamp,high,low,close\n09/19/03 1:30 PM,2,1,1.5\n09/20/03 9:00 AM,NA,1,1.5\n13/09/03,2,1,1\n",
    };
    // Includes high bytes and a NUL, appended on its own since a literal built as a C string ends
    // at it, so the reader meets broken text as well as broken numbers.
    const std::string alphabet = std::string(",;\"\t\n\r :/-.APMSepT0123456789#nul\xC3\xA9\xFF") + '\0';
    std::mt19937 random(2024);
    std::size_t read = 0;
    for (int round = 0; round < 12000; ++round) {
        // The bases are used in turn, so each is garbled 3000 times.
        std::string text = bases[static_cast<std::size_t>(round) % std::size(bases)];
        testing::Garble(text, random, alphabet);
        ReadOptions options;
        // Even rounds refuse missing values and odd rounds skip them, so both rules are garbled
        // alike.
        options.missing = round % 2 == 0 ? MissingValues::Fail : MissingValues::Skip;
        try {
            const PriceFile file = ParsePriceText(text, "p.csv", options);
            ASSERT_GT(file.size(), 0U);
            ASSERT_EQ(file.low.size(), file.size());
            ASSERT_EQ(file.close.size(), file.size());
            ASSERT_TRUE(file.open.empty() || file.open.size() == file.size());
            ASSERT_TRUE(file.volume.empty() || file.volume.size() == file.size());
            ASSERT_TRUE(file.dates.empty() || file.dates.size() == file.size());
            if (file.dates.understood()) {
                // Strictly increasing, so neither a repeated time nor a row out of order survives.
                for (std::size_t i = 1; i < file.size(); ++i) ASSERT_LT(file.dates.times[i - 1], file.dates.times[i]);
            }
            // Every date, understood or not, must have printable text, one per date.
            ASSERT_EQ(file.dates.Texts().size(), file.dates.size());
            for (std::size_t i = 0; i < file.size(); ++i) {
                ASSERT_TRUE(std::isfinite(file.high[i]) && std::isfinite(file.low[i]) && std::isfinite(file.close[i]));
                ASSERT_GE(file.high[i], file.low[i]);
            }
            ++read;
        } catch (const PriceFileError& error) {
            const std::string message = error.what();
            ASSERT_EQ(message.rfind("p.csv:", 0), 0U) << message;
            // Messages carry no byte below 0x20, so no newline or terminal control byte from the
            // file reaches the output.
            for (const char c : message) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20) << message;
        }
    }
    // At least 1000 of the 12000 edits must be readable for the promises above to be tried.
    EXPECT_GT(read, 1000U);
}

}  // namespace
}  // namespace qorb::prices
