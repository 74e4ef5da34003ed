/*
 * Reads a delimited price table into a PriceFile of parallel open, high, low, close and date
 * series. ParsePriceText drops a UTF-8 byte-order mark and takes the first non-blank line as the
 * header. It picks comma or semicolon by counting them outside quotes, finds columns by lower-case
 * name, and parses every later non-blank row, checking that high is not below low. When the dates
 * run mostly backwards, all series are reversed together. A set of date helpers turns several
 * written date forms and Unix times into seconds since 1970, which serve both that order check and
 * DateKey. Failures throw PriceFileError naming the path and, where known, the line.
 */
#include "tools/qorb/price_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

namespace qorb::tool {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    // A text that is all blanks returns empty, so the npos result of find_last_not_of is never
    // used.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Counts separator candidates outside quotes.
std::size_t CountOutsideQuotes(std::string_view line, char separator) {
    std::size_t count = 0;
    bool quoted = false;
    for (const char c : line) {
        // A doubled quote toggles twice and so leaves the state as it was.
        if (c == '"') quoted = !quoted;
        else if (c == separator && !quoted) ++count;
    }
    return count;
}

// Splits one line into trimmed fields; a doubled quote inside quotes is one quote.
// Returns false for a quote that is never closed.
bool SplitRow(std::string_view line, char separator, std::vector<std::string>& cells) {
    cells.clear();
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            cells.emplace_back(Trim(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    // An empty line still yields one empty cell. Cells are trimmed after unquoting, so blanks at
    // the ends of a quoted value are dropped as well. Example: a,"b ""c""" gives a and b "c".
    cells.emplace_back(Trim(cell));
    return !quoted;
}

std::optional<std::size_t> FindColumn(const std::vector<std::string>& lowerHeader,
                                      std::initializer_list<std::string_view> names) {
    // Names are tried in the given order, so an earlier name wins over a later one even when it
    // stands further right. Among duplicates, the leftmost column wins. The header must already be
    // lower case.
    for (const std::string_view name : names) {
        const auto found = std::find(lowerHeader.begin(), lowerHeader.end(), name);
        if (found != lowerHeader.end()) return static_cast<std::size_t>(found - lowerHeader.begin());
    }
    return std::nullopt;
}

// The next line of the text without its line end; false at the end.
bool NextLine(std::string_view text, std::size_t& cursor, std::string_view& line) {
    if (cursor >= text.size()) return false;
    const auto end = text.find('\n', cursor);
    const auto stop = end == std::string_view::npos ? text.size() : end;
    line = text.substr(cursor, stop - cursor);
    // Removes one carriage return, so CRLF and LF files read alike. A final line without a newline
    // is still returned, and a text ending in a newline gives no extra empty line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    cursor = stop + 1;
    return true;
}

bool ParseInt(std::string_view text, int& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed. from_chars accepts a leading minus but not a plus or
    // blanks.
    return error == std::errc() && end == text.data() + text.size();
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long DaysFromCivil(int y, int m, int d) {
    // Counts years from March so that the leap day falls at the end. Example 1970-01-01: y 1969,
    // era 4, yoe 369, doy 306, doe 135080; 4 × 146097 + 135080 − 719468 gives 0.
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CalendarDate CivilFromDays(long long z) {
    z += 719468;
    // Shifting negative day counts before dividing makes the division round down, so dates before
    // the era's start land in the right era.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return CalendarDate{static_cast<int>(y), m, d};
}

struct DateTime {
    CalendarDate date;
    long long secondOfDay;
};

// Seconds of "hh:mm[:ss[.fff]]", or nothing.
std::optional<long long> ParseTime(std::string_view text) {
    const auto firstColon = text.find(':');
    if (firstColon == std::string_view::npos) return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    if (!ParseInt(text.substr(0, firstColon), hour)) return std::nullopt;
    std::string_view rest = text.substr(firstColon + 1);
    const auto secondColon = rest.find(':');
    if (!ParseInt(rest.substr(0, std::min(secondColon, rest.size())), minute)) return std::nullopt;
    if (secondColon != std::string_view::npos) {
        std::string_view seconds = rest.substr(secondColon + 1);
        // Fractions and zone suffixes are cut off and ignored. Example "09:30:15.250" gives 9 ×
        // 3600 + 30 × 60 + 15 = 34215.
        seconds = seconds.substr(0, seconds.find_first_of(".,Zz+-"));
        if (!ParseInt(seconds, second)) return std::nullopt;
    }
    // Hour 24 and second 60 are let through; negative parts are refused.
    if (hour < 0 || hour > 24 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
    return hour * 3600LL + minute * 60LL + second;
}

std::optional<DateTime> ParseDateTime(std::string_view text) {
    text = Trim(text);
    // Eight digits are always read as yyyymmdd, never as Unix seconds. Any other all-digit text is
    // a Unix time, for example "86400" gives 1970-01-02 at second 0.
    if (AllDigits(text) && text.size() != 8) {
        // Unix time: seconds (up to 11 digits) or milliseconds.
        if (text.size() > 13) return std::nullopt;
        long long value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        // Twelve or thirteen digits are taken as milliseconds and cut to whole seconds.
        if (text.size() > 11) value /= 1000;
        const long long days = value / 86400;
        return DateTime{CivilFromDays(days), value % 86400};
    }
    std::string_view datePart = text;
    long long seconds = 0;
    const auto split = text.find_first_of(" T");
    if (split != std::string_view::npos) {
        datePart = text.substr(0, split);
        const auto time = ParseTime(Trim(text.substr(split + 1)));
        // When a time part is present it must parse, or the whole date fails.
        if (!time) return std::nullopt;
        seconds = *time;
    }
    int y = 0, m = 0, d = 0;
    if (AllDigits(datePart) && datePart.size() == 8) {
        ParseInt(datePart.substr(0, 4), y);
        ParseInt(datePart.substr(4, 2), m);
        ParseInt(datePart.substr(6, 2), d);
    } else {
        const auto first = datePart.find_first_of("-/.");
        if (first == std::string_view::npos) return std::nullopt;
        const char separator = datePart[first];
        const auto second = datePart.find(separator, first + 1);
        if (second == std::string_view::npos) return std::nullopt;
        int a = 0, b = 0, c = 0;
        if (!ParseInt(datePart.substr(0, first), a) || !ParseInt(datePart.substr(first + 1, second - first - 1), b) ||
            !ParseInt(datePart.substr(second + 1), c)) {
            return std::nullopt;
        }
        // A first part four characters long means year first. Otherwise slashes mean
        // month/day/year, and dots or dashes mean day first.
        if (first == 4) {
            y = a, m = b, d = c;  // year first
        } else if (separator == '/') {
            y = c, m = a, d = b;  // 02/17/2015
        } else {
            y = c, m = b, d = a;  // 17.02.2015 or 17-02-2015
        }
    }
    // Only these ranges are checked here.
    if (y < 1000 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    return DateTime{CalendarDate{y, m, d}, seconds};
}

// Whether the dates run newest first: more steps back in time than forward.
bool NewestFirst(const std::vector<std::string>& dates) {
    std::optional<long long> previous;
    std::size_t forward = 0, backward = 0;
    for (const std::string& date : dates) {
        const auto key = DateKey(date);
        // Dates that do not parse are skipped, and equal neighbours count neither way. With no
        // date column the vector is empty and the result is false. Example: three descending dates
        // give 2 back and 0 forward, so the result is true.
        if (!key) continue;
        if (previous) {
            forward += *key > *previous ? 1 : 0;
            backward += *key < *previous ? 1 : 0;
        }
        previous = key;
    }
    return backward > forward;
}

}  // namespace

std::optional<long long> DateKey(const std::string& text) {
    const auto parsed = ParseDateTime(text);
    if (!parsed) return std::nullopt;
    // Seconds since 1970-01-01 for the date at its time of day.
    return DaysFromCivil(parsed->date.year, parsed->date.month, parsed->date.day) * 86400 + parsed->secondOfDay;
}

std::optional<CalendarDate> ParseCalendarDate(const std::string& text) {
    const auto parsed = ParseDateTime(text);
    if (!parsed) return std::nullopt;
    return parsed->date;
}

PriceFile ParsePriceText(const std::string& text, const std::string& path) {
    std::string_view rest = text;
    // A UTF-8 byte-order mark would otherwise become part of the first header name.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);

    std::size_t cursor = 0;
    std::size_t lineNumber = 0;
    std::string_view line;
    std::vector<std::string> header;
    char separator = ',';
    auto fail = [&](const std::string& what) {
        throw PriceFileError(fmt::format("{}:{}: {}", path, lineNumber, what));
    };

    while (NextLine(rest, cursor, line)) {
        // Blank lines are still counted, so error messages point at the real line.
        ++lineNumber;
        if (Trim(line).empty()) continue;
        // Semicolon is chosen only when it strictly outnumbers the comma; a tie keeps comma.
        separator = CountOutsideQuotes(line, ';') > CountOutsideQuotes(line, ',') ? ';' : ',';
        if (!SplitRow(line, separator, header)) fail("unterminated quote in the header");
        break;
    }
    // Reached only when no line is non-blank, since SplitRow always yields at least one cell.
    if (header.empty()) throw PriceFileError(path + ": empty file: no header row and no prices");

    std::vector<std::string> lowerHeader;
    for (const std::string& name : header) lowerHeader.push_back(Lower(name));
    const auto date = FindColumn(lowerHeader, {"date", "time", "datetime", "timestamp"});
    const auto open = FindColumn(lowerHeader, {"open"});
    const auto high = FindColumn(lowerHeader, {"high"});
    const auto low = FindColumn(lowerHeader, {"low"});
    // The plain "close" name is preferred over the adjusted names because it is listed first.
    const auto close = FindColumn(lowerHeader, {"close", "adj close", "adj_close", "adjclose", "adjusted close"});
    for (const auto& [column, name] : {std::pair{high, "high"}, {low, "low"}, {close, "close"}}) {
        if (!column) {
            fail(fmt::format("missing required column '{}' (the header has: {})", name,
                             fmt::join(header, ", ")));
        }
    }
    // Kept so that a file without rows is reported at its header line.
    const std::size_t headerLine = lineNumber;

    PriceFile file;
    file.path = path;
    std::vector<std::string> cells;
    std::string decimal;
    while (NextLine(rest, cursor, line)) {
        ++lineNumber;
        if (Trim(line).empty()) continue;
        if (!SplitRow(line, separator, cells)) fail("unterminated quote");
        auto number = [&](std::size_t column) {
            const auto where = fmt::format("column {} '{}'", column + 1, header[column]);
            if (column >= cells.size()) {
                fail(fmt::format("{}: missing value (the row has {} fields)", where, cells.size()));
            }
            std::string_view cell = cells[column];
            if (cell.empty()) fail(where + ": empty value");
            // Only semicolon files may use a decimal comma. Example "1,5" is read as 1.5. The
            // error messages still quote the raw cell.
            if (separator == ';' && cell.find(',') != std::string_view::npos) {
                decimal.assign(cell);  // a decimal comma
                std::replace(decimal.begin(), decimal.end(), ',', '.');
                cell = decimal;
            }
            float value = 0;
            const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
            // "inf" and "nan" parse without error but are refused here as not finite, just like
            // values out of the float range.
            if (error == std::errc::result_out_of_range || (error == std::errc() && !std::isfinite(value))) {
                fail(fmt::format("{}: not a finite price: '{}'", where, cells[column]));
            }
            if (error != std::errc() || end != cell.data() + cell.size()) {
                fail(fmt::format("{}: not a number: '{}'", where, cells[column]));
            }
            return value;
        };
        const float h = number(*high);
        const float l = number(*low);
        const float c = number(*close);
        if (h < l) {
            fail(fmt::format("column {} '{}': high {} is below low {} (column {})", *high + 1, header[*high],
                             cells[*high], cells[*low], *low + 1));
        }
        // Open is read only when the file has that column, so file.open is either empty or as long
        // as the other series.
        if (open) file.open.push_back(number(*open));
        file.high.push_back(h);
        file.low.push_back(l);
        file.close.push_back(c);
        // A row too short to reach the date column gets an empty date, which keeps dates aligned
        // with the prices.
        if (date) file.dates.push_back(*date < cells.size() ? cells[*date] : std::string());
    }
    if (file.size() == 0) {
        lineNumber = headerLine;
        fail("no price rows after the header");
    }
    if (file.size() > 0x7FFFFFFF) fail("more bars than one series can hold");

    // All five series are reversed together so that each row stays aligned. An empty open or dates
    // series is left as it is.
    if (NewestFirst(file.dates)) {
        std::reverse(file.dates.begin(), file.dates.end());
        std::reverse(file.open.begin(), file.open.end());
        std::reverse(file.high.begin(), file.high.end());
        std::reverse(file.low.begin(), file.low.end());
        std::reverse(file.close.begin(), file.close.end());
        file.notes.push_back(path + ": the rows run newest first by their dates; reversed to oldest first");
    }
    return file;
}

PriceFile ReadPriceFile(const std::string& path) {
    std::error_code error;
    // A directory gets its own message. With the error_code overload, a failed check returns false
    // instead of throwing, and the open below then reports the problem.
    if (std::filesystem::is_directory(path, error)) throw PriceFileError(path + ": is a directory, not a price file");
    // Opened in binary mode so the text arrives as it is stored, and NextLine handles the carriage
    // returns.
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw PriceFileError(path + ": cannot open the file");
    std::ostringstream text;
    // Reads the whole file into memory before parsing. An empty file then fails in ParsePriceText
    // as having no header.
    text << stream.rdbuf();
    if (stream.bad()) throw PriceFileError(path + ": cannot read the file");
    return ParsePriceText(text.str(), path);
}

}  // namespace qorb::tool
