// One way to show a time: every output the tool prints that is not the file's
// own date column echoed back shows a bar's time as ISO 8601 (a date alone
// for daily files, THH:MM:SS for intraday ones), with the offset from UTC the
// file wrote when it wrote one, whatever form the file's dates take.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

class TimeDisplay : public qorb::testing::ToolTest {
protected:
    TimeDisplay() : ToolTest("qorb-time-display") {}
};

// The rows of a price file with synthetic dates: the prices of the minute
// sample, the dates written by `write` (bar number -> text).
struct Form {
    const char* what;
    std::string header;                         // the date column(s), before ",open,high,low,close"
    std::string (*write)(int bar);              // the file's date cell(s) of a bar
    std::string (*shown)(int bar);              // the one way the tool shows that bar's time
};

std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
// Bar i: day 2 + i / 300 of January 2024 (one bar a day for daily forms), minute 09:30 + i % 300.
int Day(int bar) { return 2 + bar / 300; }
std::string Clock(int bar) { return Two(9 + (30 + bar % 300) / 60) + ":" + Two((30 + bar % 300) % 60); }
// Daily forms: one bar a day from 2023-01-01 on, through several months.
int DailyDays(int bar) { return bar; }
std::string DailyIso(int bar) {
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int day = DailyDays(bar), month = 0;
    while (day >= lengths[month]) day -= lengths[month++];
    return "2023-" + Two(month + 1) + "-" + Two(day + 1);
}

std::string WriteForm(const Form& form, int bars) {
    std::ifstream sample(QORB_MINUTE_CSV);
    std::string line;
    std::getline(sample, line);
    std::ostringstream out;
    out << form.header << ",open,high,low,close\n";
    for (int bar = 0; bar < bars && std::getline(sample, line); ++bar) {
        // time,open,high,low,close,volume: keep the four prices.
        const std::size_t first = line.find(',');
        const std::size_t last = line.rfind(',');
        out << form.write(bar) << line.substr(first, last - first) << "\n";
    }
    return out.str();
}

const Form kForms[] = {
    {"daily, ISO", "date", [](int b) { return DailyIso(b); }, [](int b) { return DailyIso(b); }},
    {"daily, day first", "date",
     [](int b) {
         const std::string iso = DailyIso(b);
         return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
     },
     [](int b) { return DailyIso(b); }},
    {"daily, month first", "date",
     [](int b) {
         const std::string iso = DailyIso(b);
         return iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4);
     },
     [](int b) { return DailyIso(b); }},
    {"daily, compact", "date",
     [](int b) {
         const std::string iso = DailyIso(b);
         return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
     },
     [](int b) { return DailyIso(b); }},
    {"intraday, a space and minutes", "time",
     [](int b) { return "2024-01-" + Two(Day(b)) + " " + Clock(b); },
     [](int b) { return "2024-01-" + Two(Day(b)) + "T" + Clock(b) + ":00"; }},
    {"intraday, day first", "time",
     [](int b) { return Two(Day(b)) + ".01.2024 " + Clock(b) + ":00"; },
     [](int b) { return "2024-01-" + Two(Day(b)) + "T" + Clock(b) + ":00"; }},
    {"intraday, a date and a time apart", "date,time",
     [](int b) { return "2024/01/" + Two(Day(b)) + "," + Clock(b); },
     [](int b) { return "2024-01-" + Two(Day(b)) + "T" + Clock(b) + ":00"; }},
    {"intraday with an offset", "time",
     [](int b) { return "2024-01-" + Two(Day(b)) + "T" + Clock(b) + ":00+01:00"; },
     [](int b) { return "2024-01-" + Two(Day(b)) + "T" + Clock(b) + ":00+01:00"; }},
    {"intraday with a negative offset, no colon", "time",
     [](int b) { return "2024-01-" + Two(Day(b)) + " " + Clock(b) + ":00-0530"; },
     [](int b) { return "2024-01-" + Two(Day(b)) + "T" + Clock(b) + ":00-05:30"; }},
    {"intraday in UTC, Z", "time",
     [](int b) { return "2024-01-" + Two(Day(b)) + "T" + Clock(b) + ":00Z"; },
     [](int b) { return "2024-01-" + Two(Day(b)) + "T" + Clock(b) + ":00+00:00"; }},
};

// Anything in an output that looks like a date, with whatever follows it up to a separator.
const std::regex kDateLike(R"((\d{4}[-/.]\d\d[-/.]\d\d|\d\d[-/.]\d\d[-/.]\d{4}|\b(19|20)\d{6}\b)[^,;"\s)]*( \d\d:\d\d[^,;"\s)]*)?)");

// The date-like texts of `out`, leaving out the first field of each line when `skipFirst` (analyze's echo).
std::vector<std::string> DatesIn(const std::string& out, bool skipFirst) {
    std::vector<std::string> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (skipFirst) line = line.substr(std::min(line.size(), line.find(',')));
        for (std::sregex_iterator it(line.begin(), line.end(), kDateLike), end; it != end; ++it) {
            found.push_back(it->str());
        }
    }
    return found;
}

TEST_F(TimeDisplay, EveryOutputShowsTimesOneWay) {
    constexpr int kBars = 360;
    const std::string svg = Path("chart.svg");
    // The commands and outputs that print times; analyze's first column is the file's own date, echoed.
    struct Command {
        std::string arguments;
        bool echoFirstColumn = false;
    };
    const Command commands[] = {
        {"analyze", true},
        {"analyze --timeframe 1h"},
        {"structure"},
        {"structure --format json"},
        {"points"},
        {"points --format json"},
        {"replay"},
        {"run --formula '1; 2'"},
        {"scan"},
        {"scan --format json"},
        {"chart --summary -o '" + svg + "'"},
    };
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.what);
        const std::string file = Path("prices.csv");
        std::ofstream(file, std::ios::binary) << WriteForm(form, kBars);
        std::set<std::string> shown;
        for (int bar = 0; bar < kBars; ++bar) shown.insert(form.shown(bar));
        const bool intraday = form.header != "date";
        for (const Command& command : commands) {
            SCOPED_TRACE(command.arguments);
            if (!intraday && command.arguments.find("--timeframe") != std::string::npos) continue;
            const auto run = Run(command.arguments + " '" + file + "'");
            ASSERT_EQ(run.status, 0) << run.err;
            const auto dates = DatesIn(run.out, command.echoFirstColumn);
            if (command.arguments != "analyze") {
                EXPECT_FALSE(dates.empty()) << run.out.substr(0, 2000);
            }
            for (const std::string& date : dates) {
                if (intraday && command.arguments.find("--timeframe 1h") != std::string::npos) {
                    // Hour bars: the times of their starts, in the same form.
                    EXPECT_EQ(date.size(), form.shown(0).size()) << date;
                    EXPECT_EQ(date.substr(19), form.shown(0).substr(19)) << date;
                    continue;
                }
                EXPECT_TRUE(shown.contains(date)) << date << " is not shown as " << form.shown(0);
            }
        }
    }
}

}  // namespace
