// Reading bars from a CSV price file.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorb::tool {

struct PriceFile {
    std::string path;
    std::vector<std::string> dates;  // empty when the file has no date column
    std::vector<float> open;         // empty when the file has no open column
    std::vector<float> high, low, close;
    std::vector<std::string> notes;  // things the reader did that the user should know
    [[nodiscard]] std::size_t size() const { return high.size(); }
};

// What went wrong and where: the message names the file, the 1-based line and,
// for a bad value, the column by name and 1-based number.
class PriceFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A header row, then one row per bar. Columns are found by name, in any order,
// case-insensitive: high, low and close are required (`adj close` stands in
// when there is no close); date (or time, datetime, timestamp) and open are
// read when present; every other column is ignored. Comma or semicolon
// separated (a semicolon file may write decimal commas), optional double
// quotes, CRLF line ends and a UTF-8 byte order mark are accepted. Rows are
// oldest first; a file whose dates run newest first is reversed, with a note.
PriceFile ReadPriceFile(const std::string& path);
PriceFile ParsePriceText(const std::string& text, const std::string& path);

// A sortable key for a date or date-time text, or nothing when the text is
// not one of the accepted forms: YYYY-MM-DD (or / or . between), YYYYMMDD,
// DD.MM.YYYY, MM/DD/YYYY, each optionally followed by a time hh:mm[:ss]
// after a space or 'T', and Unix time in seconds or milliseconds.
std::optional<long long> DateKey(const std::string& text);

// Calendar parts of a date text, for axis labels; nothing when DateKey fails
// or the text is Unix time.
struct CalendarDate {
    int year, month, day;
};
std::optional<CalendarDate> ParseCalendarDate(const std::string& text);

}  // namespace qorb::tool
