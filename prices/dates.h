// Dates and times of price files: the forms people's exports write, read into
// milliseconds since 1970-01-01 00:00, and written back as text.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qorb::prices {

// Milliseconds since 1970-01-01 00:00 of the time as the file writes it: a
// wall-clock time with no time zone applied (Unix times are UTC by definition).
using Timestamp = std::int64_t;

inline constexpr Timestamp kMillisecondsPerDay = 86'400'000;

struct CalendarDate {
    int year, month, day;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
CalendarDate CivilFromDays(std::int64_t days);

// The calendar day a timestamp falls on, and its milliseconds within that day.
CalendarDate DateOf(Timestamp time);
std::int64_t MillisecondOfDay(Timestamp time);

// How a file writes its dates, so that a form the tool has always echoed is
// printed back exactly as written; every other form prints as ISO 8601.
struct DateLayout {
    enum class Order : std::uint8_t {
        Iso,         // YYYY-MM-DD, and THH:MM:SS when the column has times of day
        YearFirst,   // YYYY-MM-DD, YYYY/MM/DD or YYYY.MM.DD
        Compact,     // YYYYMMDD
        DayFirst,    // DD.MM.YYYY, DD-MM-YYYY or DD/MM/YYYY
        MonthFirst,  // MM/DD/YYYY (or with '-' or '.')
    };
    Order order = Order::Iso;
    char dateSeparator = '-';
    char timeSeparator = 'T';          // ' ' or 'T' between date and time
    std::uint8_t timeFields = 0;       // 0 no time, 2 hh:mm, 3 hh:mm:ss
    std::uint8_t fractionDigits = 0;   // digits after the seconds, 0 to 3
    friend bool operator==(const DateLayout&, const DateLayout&) = default;
};

// The longest text FormatDate or FormatIso writes.
inline constexpr std::size_t kMaxDateText = 40;

// Minutes east of UTC a file wrote after a time (+01:00, -0530, Z), or
// kNoOffset where it wrote none: the times themselves stay as written (wall
// clock), the offset only travels with them to be printed and handed on.
using UtcOffset = std::int16_t;
inline constexpr UtcOffset kNoOffset = INT16_MIN;

// Writes `time` in `layout` into `out` (at least kMaxDateText bytes); returns
// the length. For Order::Iso, `withTime` says whether to write the time of day
// and `withMilliseconds` whether to add .mmm.
std::size_t FormatDate(Timestamp time, const DateLayout& layout, bool withTime, bool withMilliseconds, char* out);

// The one way the tool shows a time it did not echo from the file: ISO 8601,
// `2024-01-02` for a date, `2024-01-02T09:30:00` with a time of day (`.mmm`
// when `withMilliseconds`), `2024-01-02T09:30:00+01:00` when the file wrote an
// offset (always with the time of day then; Z prints as +00:00). Into `out`
// (at least kMaxDateText bytes); returns the length.
std::size_t FormatIso(Timestamp time, bool withTime, bool withMilliseconds, UtcOffset offset, char* out);

// What one date text says.
struct ParsedDate {
    Timestamp time = 0;
    DateLayout layout;         // the form it was written in (Iso for the forms printed as ISO)
    bool hasTime = false;      // a time of day was written
    bool unixTime = false;     // seconds or milliseconds since 1970
    bool dayMonthSwappable = false;  // numeric day and month that could be either way round (both <= 12)
    bool dayFirstForced = false;     // the first number is above 12: day/month/year
    bool monthFirstForced = false;   // the second number is above 12: month/day/year
    bool yearLast = false;           // numeric day and month before the year: the file decides their order
    UtcOffset offset = kNoOffset;    // the offset written after the time, if any
};

// Reads one date or date-time text. Numeric dates with the year last are read
// with the day first when `dayFirst`, else with the month first, unless the
// numbers rule that out (which the result reports). Nothing when the text is
// not a date this reader knows. Accepted:
//   YYYY-MM-DD, YYYY/MM/DD, YYYY.MM.DD, YYYYMMDD
//   DD.MM.YYYY, DD-MM-YYYY, MM/DD/YYYY (or DD/MM/YYYY, see above), also with a two-digit year
//   month names in English, full or abbreviated: 19-Sep-03, 19-Sep-2003, 19 Sep 2003,
//     Sep 19, 2003, September 19 2003, 2003-Sep-19
//   each optionally followed by a time hh:mm[:ss[.fff]] (after a space or 'T'), with AM/PM
//   Unix time: 9 to 11 digits are seconds, 12 or 13 digits milliseconds
// A two-digit year yy is 20yy when yy <= kTwoDigitYearPivot, else 19yy.
std::optional<ParsedDate> ParseDate(std::string_view text, bool dayFirst);

// A time of day hh:mm[:ss[.fff]] (with AM/PM), in milliseconds, optionally
// followed by an offset from UTC (Z, +hh, +hh:mm or +hhmm, or with '-');
// `fields` and `fractionDigits` say how it was written, `offset` the offset
// (kNoOffset when none).
std::optional<std::int64_t> ParseTimeOfDay(std::string_view text, std::uint8_t* fields = nullptr,
                                           std::uint8_t* fractionDigits = nullptr, UtcOffset* offset = nullptr);

inline constexpr int kTwoDigitYearPivot = 68;  // 00-68: 2000-2068, 69-99: 1969-1999 (as POSIX strptime)

}  // namespace qorb::prices
