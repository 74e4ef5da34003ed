/*
 * Converts between millisecond timestamps, day counts from 1970-01-01 and proleptic Gregorian
 * dates, writes dates by a DateLayout and reads date and time text. ParseDate splits off a time of
 * day at the first colon, reads the rest as up to three tokens, and records the order, separators,
 * time fields and fraction digits it saw in the ParsedDate's layout, which FormatDate can then
 * write back. Numeric day and month orders that are ambiguous follow the caller's dayFirst, and
 * the result flags say whether the text forced an order. A written UTC offset is reported beside
 * the time, never applied to it.
 */
#include "prices/dates.h"

#include <array>
#include <charconv>

namespace qorb::prices {
namespace {

// Lowercase, in calendar order; MonthNumber compares lowered input against them.
constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                                       "july",    "august",   "september", "october", "november", "december"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Trailing commas go too, so "Sep 19, " becomes "Sep 19".
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == ',')) text.remove_suffix(1);
    return text;
}

// At most 9 digits, so the value always fits in an int; on failure `value` may hold a partial
// number.
bool Digits(std::string_view text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// 1 to 12 for an English month name, full or cut to at least three letters ("Sep", "Sept").
int MonthNumber(std::string_view word) {
    // Two letters could start more than one month ("ma", "ju").
    if (word.size() < 3) return 0;
    // The first month in calendar order that the word starts wins: "Sept" gives 9, "Sepx" gives 0.
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
        const std::string_view name = kMonths[m];
        if (word.size() > name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < word.size() && same; ++i) same = Lower(word[i]) == name[i];
        if (same) return static_cast<int>(m) + 1;
    }
    return 0;
}

// 1900 is not a leap year, 2000 is.
bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `m` must be 1 to 12; ParseDate checks the month before calling.
    return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Years up to kTwoDigitYearPivot go to the 2000s, the rest to the 1900s.
int FullYear(int twoDigits) { return twoDigits <= kTwoDigitYearPivot ? 2000 + twoDigits : 1900 + twoDigits; }

// Writes the last two decimal digits, zero-padded, with no terminator; `value` must not be
// negative.
char* Two(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// Years 0 to 9999 get four zero-padded digits (987 as "0987"); others are written by to_chars with
// a sign and no padding.
char* Year(char* out, int year) {
    if (year >= 0 && year <= 9999) {
        out = Two(out, year / 100);
        return Two(out, year % 100);
    }
    return std::to_chars(out, out + 12, year).ptr;
}

}  // namespace

// Counts years from March so that February and its leap day come last; January and February belong
// to the year before. Floor division of negative years keeps eras aligned. Example 1970-01-01: y
// 1969, era 4, yoe 369, doy 306, doe 135080, 4 * 146097 + 135080 - 719468 = 0.
std::int64_t DaysFromCivil(int year, int month, int day) {
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CalendarDate CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The year of the 400-year era, allowing for the leap days each 4-, 100- and 400-year cycle
    // adds.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index from March: 0 is March, 10 January, 11 February.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return CalendarDate{static_cast<int>(y), m, d};
}

CalendarDate DateOf(Timestamp time) {
    // Division truncates toward zero; stepping back one day floors it, so -1 ms is 1969-12-31.
    std::int64_t days = time / kMillisecondsPerDay;
    if (time % kMillisecondsPerDay < 0) --days;
    return CivilFromDays(days);
}

std::int64_t MillisecondOfDay(Timestamp time) {
    const std::int64_t ms = time % kMillisecondsPerDay;
    // Always in [0, kMillisecondsPerDay), by the same floor.
    return ms < 0 ? ms + kMillisecondsPerDay : ms;
}

// Writes no terminator and returns the count of chars. Iso ignores the layout's separators and
// time settings and takes withTime and withMilliseconds instead; the other orders use the layout's
// fields and ignore those flags.
std::size_t FormatDate(Timestamp time, const DateLayout& layout, bool withTime, bool withMilliseconds, char* out) {
    const CalendarDate date = DateOf(time);
    const std::int64_t ms = MillisecondOfDay(time);
    char* p = out;
    const char sep = layout.dateSeparator;
    using Order = DateLayout::Order;
    switch (layout.order) {
        case Order::Iso:
        case Order::YearFirst:
            p = Year(p, date.year);
            *p++ = layout.order == Order::Iso ? '-' : sep;
            p = Two(p, date.month);
            *p++ = layout.order == Order::Iso ? '-' : sep;
            p = Two(p, date.day);
            break;
        case Order::Compact:
            p = Year(p, date.year);
            p = Two(p, date.month);
            p = Two(p, date.day);
            break;
        case Order::DayFirst:
        case Order::MonthFirst:
            p = Two(p, layout.order == Order::DayFirst ? date.day : date.month);
            *p++ = sep;
            p = Two(p, layout.order == Order::DayFirst ? date.month : date.day);
            *p++ = sep;
            p = Year(p, date.year);
            break;
    }
    int fields = 0, fraction = 0;
    char between = layout.timeSeparator;
    if (layout.order == Order::Iso) {
        fields = withTime ? 3 : 0;
        // The fraction is written only after seconds, so withMilliseconds has no effect without
        // withTime.
        fraction = withMilliseconds ? 3 : 0;
        between = 'T';
    } else {
        fields = layout.timeFields;
        fraction = layout.fractionDigits;
    }
    if (fields > 0) {
        const auto seconds = static_cast<int>(ms / 1000);
        *p++ = between;
        p = Two(p, seconds / 3600);
        *p++ = ':';
        p = Two(p, seconds / 60 % 60);
        // One or two fields both write hh:mm; seconds need three.
        if (fields > 2) {
            *p++ = ':';
            p = Two(p, seconds % 60);
            if (fraction > 0) {
                *p++ = '.';
                int rest = static_cast<int>(ms % 1000);
                // Digits are taken from the left of the three-digit milliseconds: 120 ms with two
                // digits writes "12".
                for (int i = 0, divisor = 100; i < fraction; ++i, divisor /= 10) {
                    *p++ = static_cast<char>('0' + rest / divisor);
                    rest %= divisor;
                }
            }
        }
    }
    return static_cast<std::size_t>(p - out);
}

std::size_t FormatIso(Timestamp time, bool withTime, bool withMilliseconds, UtcOffset offset, char* out) {
    const bool hasOffset = offset != kNoOffset;
    // An offset forces the time on, as it follows the time: "+05:30" is minutes 330, "-00:30" is
    // -30. The time written is not shifted by it.
    std::size_t length = FormatDate(time, DateLayout{}, withTime || hasOffset, withMilliseconds, out);
    if (hasOffset) {
        char* p = out + length;
        *p++ = offset < 0 ? '-' : '+';
        const int minutes = offset < 0 ? -offset : offset;
        p = Two(p, minutes / 60);
        *p++ = ':';
        p = Two(p, minutes % 60);
        length = static_cast<std::size_t>(p - out);
    }
    return length;
}

namespace {

// An offset from UTC after a time: Z, or a sign and hh, hh:mm or hhmm (at most 18 hours).
std::optional<UtcOffset> ParseOffset(std::string_view text) {
    if (text.size() == 1 && (text[0] == 'Z' || text[0] == 'z')) return UtcOffset{0};
    if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    const int sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
    int hours = 0, minutes = 0;
    // Accepted forms: "+05:30", "+0530" and "+05".
    if (text.size() == 5 && text[2] == ':') {
        if (!Digits(text.substr(0, 2), hours) || !Digits(text.substr(3, 2), minutes)) return std::nullopt;
    } else if (text.size() == 4) {
        if (!Digits(text.substr(0, 2), hours) || !Digits(text.substr(2, 2), minutes)) return std::nullopt;
    } else if (text.size() != 2 || !Digits(text, hours)) {
        return std::nullopt;
    }
    if (hours > 18 || minutes > 59) return std::nullopt;
    return static_cast<UtcOffset>(sign * (hours * 60 + minutes));
}

}  // namespace

// Returns milliseconds from midnight. The outputs are optional and written only when the whole
// text is accepted: fields 2 or 3, fraction digits 0 to 3, and the offset or kNoOffset.
std::optional<std::int64_t> ParseTimeOfDay(std::string_view text, std::uint8_t* fieldsOut,
                                           std::uint8_t* fractionOut, UtcOffset* offsetOut) {
    text = Trim(text);
    // AM/PM, with or without a space before it.
    int meridiem = 0;
    if (text.size() >= 2) {
        const char a = Lower(text[text.size() - 2]);
        const char m = Lower(text.back());
        // "am" or "pm" in any case ends the text; it is cut off before the numbers are read.
        if ((a == 'a' || a == 'p') && m == 'm') {
            meridiem = a == 'a' ? 1 : 2;
            text = Trim(text.substr(0, text.size() - 2));
        }
    }
    std::size_t i = 0;
    auto number = [&](int& value) {
        const std::size_t start = i;
        while (i < text.size() && IsDigit(text[i])) ++i;
        // Hours, minutes and seconds take one or two digits each.
        return i - start >= 1 && i - start <= 2 && Digits(text.substr(start, i - start), value);
    };
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    std::uint8_t fields = 2, fractionDigits = 0;
    if (!number(hour) || i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    if (!number(minute)) return std::nullopt;
    if (i < text.size() && text[i] == ':') {
        ++i;
        if (!number(second)) return std::nullopt;
        fields = 3;
        if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
            ++i;
            const std::size_t start = i;
            while (i < text.size() && IsDigit(text[i])) {
                // Only the first three fraction digits are kept.
                if (i - start < 3) millisecond = millisecond * 10 + (text[i] - '0');
                ++i;
            }
            if (i == start) return std::nullopt;
            fractionDigits = static_cast<std::uint8_t>(std::min<std::size_t>(i - start, 3));
            // Scales short fractions to milliseconds: ".5" gives 500 with one fraction digit.
            for (std::size_t k = i - start; k < 3; ++k) millisecond *= 10;
        }
    }
    // An offset after the time is kept beside it, not applied: the times
    // stay as the file writes them.
    UtcOffset offset = kNoOffset;
    if (i < text.size()) {
        const auto written = ParseOffset(Trim(text.substr(i)));
        if (!written) return std::nullopt;
        offset = *written;
    }
    if (meridiem != 0) {
        if (hour < 1 || hour > 12) return std::nullopt;
        // 12 AM is hour 0, 12 PM hour 12, 1 PM hour 13.
        hour = hour % 12 + (meridiem == 2 ? 12 : 0);
    }
    // Allows 24:00 as the end of a day and a leap second 60.
    if (hour > 24 || minute > 59 || second > 60 || (hour == 24 && (minute != 0 || second != 0))) return std::nullopt;
    if (fieldsOut) *fieldsOut = fields;
    if (fractionOut) *fractionOut = fractionDigits;
    if (offsetOut) *offsetOut = offset;
    return ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
}

// `dayFirst` settles only numeric dates whose first two numbers could each be the day.
std::optional<ParsedDate> ParseDate(std::string_view text, bool dayFirst) {
    text = Trim(text);
    if (text.empty()) return std::nullopt;
    ParsedDate parsed;

    bool allDigits = true;
    for (const char c : text) allDigits = allDigits && IsDigit(c);
    // Eight digits are read below as YYYYMMDD, not as a Unix time.
    if (allDigits && text.size() != 8) {
        // Unix time: 9 to 11 digits are seconds (from 1973 on), 12 or 13 milliseconds.
        if (text.size() < 9 || text.size() > 13) return std::nullopt;
        std::int64_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        // Ten digits count as seconds and are multiplied by 1000; twelve or thirteen are
        // milliseconds.
        parsed.time = text.size() > 11 ? value : value * 1000;
        parsed.unixTime = true;
        parsed.hasTime = true;
        return parsed;
    }

    // A time of day starts after the last space or 'T' before the first colon.
    std::string_view datePart = text;
    std::int64_t timeOfDay = 0;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        std::size_t start = colon;
        while (start > 0 && IsDigit(text[start - 1])) --start;
        // The time's digits must follow a space or 'T' and must not start the text, so a time with
        // no date fails. "2003-09-19T14:05" gives the time "14:05", separator 'T', date
        // "2003-09-19".
        if (start == 0 || start == colon || (text[start - 1] != ' ' && text[start - 1] != 'T')) return std::nullopt;
        const auto time = ParseTimeOfDay(text.substr(start), &parsed.layout.timeFields,
                                         &parsed.layout.fractionDigits, &parsed.offset);
        if (!time) return std::nullopt;
        parsed.layout.timeSeparator = text[start - 1];
        timeOfDay = *time;
        parsed.hasTime = true;
        datePart = Trim(text.substr(0, start - 1));
    }

    // Up to three tokens of digits or letters between separators.
    std::array<std::string_view, 3> tokens;
    std::array<char, 2> separators{};
    std::size_t count = 0;
    std::size_t i = 0;
    // Each token is a run of digits or of letters; a letter right after a digit counts as a
    // separator and fails. "Sep 19, 2003" gives tokens Sep, 19, 2003 and separators ' ' and ','.
    while (i < datePart.size()) {
        const std::size_t start = i;
        const bool digits = IsDigit(datePart[i]);
        while (i < datePart.size() && (digits ? IsDigit(datePart[i]) : IsLetter(datePart[i]))) ++i;
        if (i == start || count == 3) return std::nullopt;
        tokens[count++] = datePart.substr(start, i - start);
        if (i == datePart.size()) break;
        const char separator = datePart[i];
        if (separator != '-' && separator != '/' && separator != '.' && separator != ' ' && separator != ',') {
            return std::nullopt;
        }
        // Only the first two separators are kept; the date forms compare them.
        if (count <= 2) separators[count - 1] = separator;
        while (i < datePart.size() && (datePart[i] == ' ' || datePart[i] == ',')) ++i;  // "Sep 19, 2003"
        if (i < datePart.size() && datePart[i] == separator) ++i;
        while (i < datePart.size() && datePart[i] == ' ') ++i;
    }

    int year = 0, month = 0, day = 0;
    DateLayout& layout = parsed.layout;
    // Two-digit years go through FullYear; four-digit years must be at least 1000; other lengths
    // fail.
    auto readYear = [&](std::string_view token) {
        if (!Digits(token, year)) return false;
        if (token.size() == 2) {
            year = FullYear(year);
            return true;
        }
        return token.size() == 4 && year >= 1000;
    };
    if (count == 1 && tokens[0].size() == 8) {
        // The token is all digits here, so these reads cannot fail.
        Digits(tokens[0].substr(0, 4), year);
        Digits(tokens[0].substr(4, 2), month);
        Digits(tokens[0].substr(6, 2), day);
        if (year < 1000) return std::nullopt;
        layout.order = DateLayout::Order::Compact;
    } else if (count != 3) {
        return std::nullopt;
    } else if (IsLetter(tokens[0][0]) || IsLetter(tokens[1][0])) {
        const bool nameFirst = IsLetter(tokens[0][0]);
        month = MonthNumber(tokens[nameFirst ? 0 : 1]);
        if (month == 0 || IsLetter(tokens[2][0]) || (!nameFirst && IsLetter(tokens[0][0]))) return std::nullopt;
        if (nameFirst) {  // Sep 19, 2003
            if (!Digits(tokens[1], day) || tokens[1].size() > 2 || !readYear(tokens[2])) return std::nullopt;
        } else if (tokens[0].size() == 4) {  // 2003-Sep-19
            if (!readYear(tokens[0]) || !Digits(tokens[2], day) || tokens[2].size() > 2) return std::nullopt;
        } else {  // 19-Sep-03
            if (!Digits(tokens[0], day) || tokens[0].size() > 2 || !readYear(tokens[2])) return std::nullopt;
        }
        // Dates with a month name are recorded as Iso, so they are written back as ISO dates.
        layout.order = DateLayout::Order::Iso;
    } else if (IsLetter(tokens[2][0])) {
        return std::nullopt;
    } else if (tokens[0].size() == 4) {
        // Both separators must match and be neither space nor comma: "2003/09/19" is taken,
        // "2003/09-19" is not.
        if (separators[0] != separators[1] || separators[0] == ' ' || separators[0] == ',') return std::nullopt;
        if (!readYear(tokens[0]) || !Digits(tokens[1], month) || !Digits(tokens[2], day)) return std::nullopt;
        if (tokens[1].size() > 2 || tokens[2].size() > 2) return std::nullopt;
        layout.order = DateLayout::Order::YearFirst;
        layout.dateSeparator = separators[0];
    } else {
        if (separators[0] != separators[1] || separators[0] == ' ' || separators[0] == ',') return std::nullopt;
        int a = 0, b = 0;
        if (tokens[0].size() > 2 || tokens[1].size() > 2 || !Digits(tokens[0], a) || !Digits(tokens[1], b) ||
            !readYear(tokens[2])) {
            return std::nullopt;
        }
        // A number above 12 can only be the day: "25/12/2003" is day-first whatever `dayFirst`
        // says. Both numbers equal, as in 05/05, cannot be swapped.
        if (a > 12 && b > 12) return std::nullopt;
        parsed.dayFirstForced = a > 12;
        parsed.monthFirstForced = b > 12;
        parsed.dayMonthSwappable = a <= 12 && b <= 12 && a != b;
        parsed.yearLast = true;
        const bool takeDayFirst = parsed.dayFirstForced || (dayFirst && !parsed.monthFirstForced);
        day = takeDayFirst ? a : b;
        month = takeDayFirst ? b : a;
        // A two-digit year falls back to the Iso order.
        layout.order = tokens[2].size() == 2 ? DateLayout::Order::Iso
                       : takeDayFirst        ? DateLayout::Order::DayFirst
                                             : DateLayout::Order::MonthFirst;
        layout.dateSeparator = separators[0];
    }
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    // Iso writes its own separator and takes its time settings from FormatDate's flags, so the
    // ones read are cleared.
    if (layout.order == DateLayout::Order::Iso) {
        layout.timeFields = 0;
        layout.fractionDigits = 0;
        layout.timeSeparator = 'T';
    }
    // The offset stays in `parsed.offset`; the time is left as written.
    parsed.time = DaysFromCivil(year, month, day) * kMillisecondsPerDay + timeOfDay;
    return parsed;
}

}  // namespace qorb::prices
