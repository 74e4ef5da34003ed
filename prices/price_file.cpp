#include "prices/price_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include <fmt/format.h>

namespace qorb::prices {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kLinesListed = 5;  // line numbers a note lists before "..."

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerChar(a[i]) != b[i]) return false;
    }
    return true;
}

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Sequence(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned code = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) length = 2, code = c & 0x1F, minimum = 0x80;
    else if ((c & 0xF0) == 0xE0) length = 3, code = c & 0x0F, minimum = 0x800;
    else if ((c & 0xF8) == 0xF0) length = 4, code = c & 0x07, minimum = 0x10000;
    else return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Sequence(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::size_t CountOutsideQuotes(std::string_view line, char separator) {
    std::size_t count = 0;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == separator && !quoted) ++count;
    }
    return count;
}

// Splits a line into trimmed fields, as views into the line or, for a field
// with quotes, into `scratch` (reserved to the line's size, so it never moves
// while the row is split). At most `wanted` fields are split when wanted > 0.
// False for a quote that is never closed.
bool SplitRow(std::string_view line, char separator, std::vector<std::string_view>& cells, std::string& scratch,
              std::size_t wanted) {
    cells.clear();
    scratch.clear();
    if (scratch.capacity() < line.size()) scratch.reserve(line.size() * 2);
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        while (i < line.size() && line[i] != separator && line[i] != '"') ++i;
        if (i >= line.size() || line[i] == separator) {
            cells.push_back(Trim(line.substr(start, i - start)));
        } else {
            // A field with quotes: a doubled quote inside quotes is one quote.
            const std::size_t from = scratch.size();
            scratch.append(line.substr(start, i - start));
            bool quoted = false;
            for (; i < line.size(); ++i) {
                const char c = line[i];
                if (quoted) {
                    if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                        scratch.push_back('"');
                        ++i;
                    } else if (c == '"') {
                        quoted = false;
                    } else {
                        scratch.push_back(c);
                    }
                } else if (c == '"') {
                    quoted = true;
                } else if (c == separator) {
                    break;
                } else {
                    scratch.push_back(c);
                }
            }
            if (quoted) return false;
            cells.push_back(Trim(std::string_view(scratch).substr(from)));
        }
        if (i >= line.size()) return true;
        ++i;  // the separator
        if (wanted != 0 && cells.size() >= wanted) return true;
    }
}

std::size_t FindColumn(const std::vector<std::string>& lowerHeader, std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        const auto found = std::find(lowerHeader.begin(), lowerHeader.end(), name);
        if (found != lowerHeader.end()) return static_cast<std::size_t>(found - lowerHeader.begin());
    }
    return kNone;
}

bool IsMissingToken(std::string_view cell) {
    for (const std::string_view token : {"", "null", "nan", "na", "n/a", "-", "none", "#n/a"}) {
        if (EqualsNoCase(cell, token)) return true;
    }
    return false;
}

enum class NumberResult : std::uint8_t { Ok, Empty, Missing, NotNumber, NotFinite, Ambiguous };

// Whether digits[begin, end) with `mark` between groups is 1-3 digits then groups of 3.
bool Grouped(std::string_view digits, char mark) {
    std::size_t i = 0;
    if (!digits.empty() && digits[0] == '-') i = 1;
    std::size_t run = 0;
    bool first = true;
    for (; i <= digits.size(); ++i) {
        if (i == digits.size() || digits[i] == mark) {
            if (first ? (run < 1 || run > 3) : run != 3) return false;
            first = false;
            run = 0;
            continue;
        }
        if (digits[i] < '0' || digits[i] > '9') return false;
        ++run;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- Dates

std::string_view Dates::Text(std::size_t i, char* out) const {
    if (KeepsText()) {
        const std::uint64_t begin = i == 0 ? 0 : textEnds_[i - 1];
        return std::string_view(text_).substr(begin, textEnds_[i] - begin);
    }
    return {out, FormatDate(times[i], layout_, timeOfDay_, milliseconds_, out)};
}

std::string Dates::operator[](std::size_t i) const {
    char buffer[kMaxDateText];
    return std::string(Text(i, buffer));
}

std::vector<std::string> Dates::Texts() const {
    std::vector<std::string> texts;
    texts.reserve(size());
    char buffer[kMaxDateText];
    for (std::size_t i = 0; i < size(); ++i) texts.emplace_back(Text(i, buffer));
    return texts;
}

Dates Dates::FromTimes(std::vector<Timestamp> times, const Dates& like) {
    Dates dates;
    dates.times = std::move(times);
    for (const Timestamp time : dates.times) {
        const std::int64_t ms = MillisecondOfDay(time);
        dates.timeOfDay_ = dates.timeOfDay_ || ms != 0;
        dates.milliseconds_ = dates.milliseconds_ || ms % 1000 != 0;
    }
    dates.layout_ = like.layout_;
    const bool showsTime = like.layout_.order == DateLayout::Order::Iso ||
                           (like.layout_.timeFields == 3 && like.layout_.fractionDigits >= (dates.milliseconds_ ? 3 : 0)) ||
                           (like.layout_.timeFields == 2 && !dates.milliseconds_ &&
                            std::all_of(dates.times.begin(), dates.times.end(),
                                        [](Timestamp t) { return MillisecondOfDay(t) % 60'000 == 0; }));
    if (like.KeepsText() || (dates.timeOfDay_ && !showsTime)) dates.layout_ = DateLayout{};
    // Days, weeks and months from intraday bars: the dates alone.
    if (!dates.timeOfDay_) dates.layout_.timeFields = 0;
    return dates;
}

void Dates::clear() {
    times.clear();
    text_.clear();
    textEnds_.clear();
    timeOfDay_ = milliseconds_ = false;
}

bool operator==(const Dates& dates, const std::vector<std::string>& texts) {
    if (dates.size() != texts.size()) return false;
    char buffer[kMaxDateText];
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (dates.Text(i, buffer) != texts[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------- Reader

// Reads one file line by line; every line's bytes are read where they lie.
class Reader {
public:
    Reader(std::string name, const ReadOptions& options) : name_(std::move(name)), options_(options) {
        file_.path = name_;
    }

    [[nodiscard]] std::size_t LineNumber() const { return lineNumber_; }

    // The whole input's size when known, to reserve the columns once.
    void SizeHint(std::uint64_t bytes) { sizeHint_ = bytes; }

    [[noreturn]] void Fail(std::size_t line, const std::string& what) const {
        throw PriceFileError(fmt::format("{}:{}: {}", name_, line, what));
    }

    void Line(std::string_view line) {
        ++lineNumber_;
        bytesSeen_ += line.size() + 1;
        if (line.size() > kMaxLineBytes) {
            Fail(lineNumber_, fmt::format("the line is longer than {} MB; not a price file?", kMaxLineBytes >> 20));
        }
        if (std::memchr(line.data(), '\0', line.size()) != nullptr) {
            Fail(lineNumber_, "not a text file (it holds NUL bytes)");
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!headerDone_) {
            Header(line);
            return;
        }
        if (Trim(line).empty()) return;
        Row(line);
    }

    PriceFile Finish();

private:
    void Header(std::string_view line);
    void Row(std::string_view line);
    void ReadDate(std::string_view cell, std::string_view timeCell, std::size_t column);
    void Order(Timestamp time);
    template <class Value>  // float (prices) or double (volumes)
    NumberResult Number(std::string_view cell, Value& value);
    [[noreturn]] void FailNumber(std::size_t column, NumberResult result, std::string_view cell);
    std::string Where(std::size_t column) const {
        return fmt::format("column {} '{}'", column + 1, Excerpt(header_[column]));
    }
    std::string Show(Timestamp time) const {
        char buffer[kMaxDateText];
        const DateLayout iso;
        return std::string(buffer, FormatDate(time, iso, MillisecondOfDay(time) != 0, time % 1000 != 0, buffer));
    }
    void KeepText(std::string_view text) {
        file_.dates.text_.append(text);
        file_.dates.textEnds_.push_back(file_.dates.text_.size());
    }
    void Reserve();

    std::string name_;
    ReadOptions options_;
    PriceFile file_;
    std::size_t lineNumber_ = 0;
    std::uint64_t bytesSeen_ = 0;
    std::uint64_t sizeHint_ = 0;
    bool headerDone_ = false;
    bool firstLine_ = true;
    std::size_t headerLine_ = 0;
    char separator_ = ',';
    std::vector<std::string> header_;
    std::size_t date_ = kNone, time_ = kNone, open_ = kNone, high_ = kNone, low_ = kNone, close_ = kNone,
                volume_ = kNone;
    std::size_t wanted_ = 0;  // fields a row needs split

    // Numbers: whether ',' is the decimal mark (1), a thousands mark (0), or not yet known (-1).
    int decimalComma_ = 0;
    char numberBuffer_[64] = {};

    // Dates.
    bool datesUnderstood_ = false;
    bool echoLayout_ = false;       // printed back in the file's own layout
    bool dayFirst_ = true;
    std::size_t orderFixedLine_ = 0;  // the line whose numbers fixed day/month order
    std::size_t orderFlippedLine_ = 0;  // set when that line overturned the separator's usual order
    std::string orderExample_;
    bool swappableSeen_ = false;
    std::string swappableExample_;
    bool combineTime_ = false;
    // The last date read the long way, for rows of the same day in the file's
    // own layout (most rows of an intraday file): its text and its midnight.
    char dayText_[16] = {};
    std::size_t dayLength_ = 0;
    Timestamp dayStart_ = 0;
    bool SameDayFastPath(std::string_view cell, Timestamp& time) const;

    // Order of the rows.
    std::size_t previousLine_ = 0;
    int firstStep_ = 0;  // +1 forward, -1 backward, 2 a repeat, 0 none yet
    std::size_t notForwardLine_ = 0, notForwardPrevious_ = 0;
    std::size_t notBackwardLine_ = 0, notBackwardPrevious_ = 0;
    Timestamp notForwardTime_ = 0, notForwardPreviousTime_ = 0, notBackwardTime_ = 0, notBackwardPreviousTime_ = 0;

    // Rows dropped for a missing price.
    std::size_t skipped_ = 0;
    std::vector<std::size_t> skippedLines_;

    std::vector<std::string_view> cells_;
    std::string scratch_;
};

void Reader::Header(std::string_view line) {
    if (firstLine_ && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    firstLine_ = false;
    if (!ValidUtf8(line)) Fail(lineNumber_, "not a text file (the header is not UTF-8): '" + Excerpt(line) + "'");
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') return;  // blank lines and comments before the header
    headerDone_ = true;
    headerLine_ = lineNumber_;

    const std::size_t commas = CountOutsideQuotes(line, ',');
    const std::size_t semicolons = CountOutsideQuotes(line, ';');
    const std::size_t tabs = CountOutsideQuotes(line, '\t');
    separator_ = semicolons > commas ? ';' : ',';
    if (tabs > std::max(commas, semicolons)) separator_ = '\t';
    decimalComma_ = separator_ == ';' ? 1 : separator_ == ',' ? 0 : -1;

    std::vector<std::string_view> cells;
    std::string scratch;
    if (!SplitRow(line, separator_, cells, scratch, 0)) Fail(lineNumber_, "unterminated quote in the header");
    std::vector<std::string> lower;
    for (const std::string_view cell : cells) {
        header_.emplace_back(cell);
        std::string name(cell);
        std::transform(name.begin(), name.end(), name.begin(), LowerChar);
        lower.push_back(std::move(name));
    }
    date_ = FindColumn(lower, {"date", "time", "datetime", "timestamp", "open_time", "open time", "date_time", "t"});
    if (date_ != kNone && lower[date_] == "date") time_ = FindColumn(lower, {"time"});
    open_ = FindColumn(lower, {"open", "o"});
    high_ = FindColumn(lower, {"high", "h"});
    low_ = FindColumn(lower, {"low", "l"});
    close_ = FindColumn(lower, {"close", "c", "last", "adj close", "adj_close", "adjclose", "adjusted close"});
    // A volume that is not a number is read as none, so a caller that uses no
    // volume loses nothing when the column is not read at all.
    if (options_.keepVolume) volume_ = FindColumn(lower, {"volume", "vol", "v"});
    for (const auto& [column, name] : {std::pair{high_, "high"}, {low_, "low"}, {close_, "close"}}) {
        if (column != kNone) continue;
        // The header as read, cut short for a line that is no header at all.
        constexpr std::size_t kNamesShown = 16;
        std::string names;
        for (std::size_t i = 0; i < header_.size() && i < kNamesShown; ++i) {
            names += (names.empty() ? "" : ", ") + Excerpt(header_[i]);
        }
        if (header_.size() > kNamesShown) names += fmt::format(", ... ({} more)", header_.size() - kNamesShown);
        std::string hint;
        if (cells.size() == 1 && trimmed.find(' ') != std::string_view::npos) {
            hint = "; fields must be separated by commas, semicolons or tabs";
        }
        Fail(lineNumber_, fmt::format("missing required column '{}' (the header has: {}){}", name, names, hint));
    }
    for (const std::size_t column : {date_, time_, open_, high_, low_, close_, volume_}) {
        if (column != kNone) wanted_ = std::max(wanted_, column + 1);
    }
}

void Reader::Reserve() {
    if (sizeHint_ == 0 || bytesSeen_ == 0) return;
    // An estimate from the first lines; never below 16 bytes a row, so a short
    // first line cannot ask for far more than the file can hold.
    const std::uint64_t perRow = std::max<std::uint64_t>(16, bytesSeen_ / std::max<std::size_t>(1, lineNumber_));
    const auto rows = static_cast<std::size_t>(std::min<std::uint64_t>(sizeHint_ / perRow + sizeHint_ / perRow / 16 + 16,
                                                                         std::uint64_t{1} << 31));
    try {
        file_.high.reserve(rows);
        file_.low.reserve(rows);
        file_.close.reserve(rows);
        if (open_ != kNone && options_.keepOpen) file_.open.reserve(rows);
        if (volume_ != kNone) file_.volume.reserve(rows);
        if (date_ != kNone && datesUnderstood_) file_.dates.times.reserve(rows);
    } catch (const std::bad_alloc&) {
        // Only an estimate: the columns grow as rows come instead.
    }
}

template <class Value>
NumberResult Reader::Number(std::string_view cell, Value& value) {
    const char* begin = cell.data();
    const char* end = begin + cell.size();
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc() && stop == end) return std::isfinite(value) ? NumberResult::Ok : NumberResult::NotFinite;
    if (cell.empty()) return NumberResult::Empty;
    if (IsMissingToken(cell)) return NumberResult::Missing;
    if (error == std::errc::result_out_of_range) return NumberResult::NotFinite;

    // Thousands marks and decimal commas: rewrite the number with a decimal point.
    const std::size_t comma = cell.find(',');
    const std::size_t lastComma = cell.rfind(',');
    const std::size_t dot = cell.find('.');
    const std::size_t lastDot = cell.rfind('.');
    if ((comma == std::string_view::npos && dot == lastDot) || cell.size() >= sizeof(numberBuffer_)) {
        return NumberResult::NotNumber;
    }
    char decimal = 0, thousands = 0;
    if (comma != std::string_view::npos && dot != std::string_view::npos) {
        // Both marks: the last one is the decimal mark ("28,470.5", "1.240,5").
        decimal = lastComma > lastDot ? ',' : '.';
        thousands = decimal == ',' ? '.' : ',';
        if (cell.find(decimal) != (decimal == ',' ? lastComma : lastDot)) return NumberResult::NotNumber;
    } else if (comma != std::string_view::npos) {
        const bool oneComma = comma == lastComma;
        const bool groups = Grouped(cell, ',');
        if (oneComma && decimalComma_ == 1) {
            decimal = ',';
        } else if (!oneComma || decimalComma_ == 0) {
            if (!groups) return NumberResult::NotNumber;
            thousands = ',';
        } else if (groups) {
            return NumberResult::Ambiguous;  // "1,234" in a file that has not yet shown its decimal mark
        } else {
            decimalComma_ = 1;  // "127,83": the file writes decimal commas
            decimal = ',';
        }
    } else {
        thousands = '.';  // "1.240.000"
    }
    const std::string_view integer = cell.substr(0, decimal == 0 ? cell.size() : cell.find(decimal));
    if (thousands != 0 && !Grouped(integer, thousands)) return NumberResult::NotNumber;
    if (thousands == ',' && decimalComma_ == -1) decimalComma_ = 0;
    std::size_t length = 0;
    for (const char c : cell) {
        if (c == thousands) continue;
        numberBuffer_[length++] = c == decimal ? '.' : c;
    }
    auto [stop2, error2] = std::from_chars(numberBuffer_, numberBuffer_ + length, value);
    if (error2 == std::errc::result_out_of_range || (error2 == std::errc() && !std::isfinite(value))) {
        return NumberResult::NotFinite;
    }
    if (error2 != std::errc() || stop2 != numberBuffer_ + length) return NumberResult::NotNumber;
    return NumberResult::Ok;
}

void Reader::FailNumber(std::size_t column, NumberResult result, std::string_view cell) {
    const std::string where = Where(column);
    switch (result) {
        case NumberResult::Empty:
            Fail(lineNumber_, where + ": empty value (--missing skip drops rows without a price)");
        case NumberResult::NotFinite:
            Fail(lineNumber_, fmt::format("{}: not a finite price: '{}'", where, Excerpt(cell)));
        case NumberResult::Missing:
            Fail(lineNumber_, fmt::format("{}: not a number: '{}' (--missing skip drops rows without a price)", where,
                                          Excerpt(cell)));
        case NumberResult::Ambiguous:
            Fail(lineNumber_, fmt::format("{}: '{}' could be a thousands separator or a decimal comma; write the "
                                          "number without thousands separators",
                                          where, Excerpt(cell)));
        default:
            Fail(lineNumber_, fmt::format("{}: not a number: '{}'", where, Excerpt(cell)));
    }
}

// A date in exactly the layout FormatDate writes, on the day of the row
// before: only the time of day is read (it prints back as written, by
// construction).
bool Reader::SameDayFastPath(std::string_view cell, Timestamp& time) const {
    const DateLayout& layout = file_.dates.layout_;
    if (dayLength_ == 0 || layout.fractionDigits != 0) return false;
    const std::size_t timeLength = layout.timeFields == 3 ? 8 : layout.timeFields == 2 ? 5 : 0;
    if (cell.size() != dayLength_ + (timeLength == 0 ? 0 : timeLength + 1)) return false;
    if (std::memcmp(cell.data(), dayText_, dayLength_) != 0) return false;
    if (timeLength == 0) {
        time = dayStart_;
        return true;
    }
    const char* t = cell.data() + dayLength_;
    if (t[0] != layout.timeSeparator) return false;
    auto two = [&](std::size_t at, int limit, int& value) {
        const unsigned a = static_cast<unsigned>(t[at] - '0'), b = static_cast<unsigned>(t[at + 1] - '0');
        value = static_cast<int>(a * 10 + b);
        return a < 10 && b < 10 && value <= limit;
    };
    int hour = 0, minute = 0, second = 0;
    if (!two(1, 23, hour) || t[3] != ':' || !two(4, 59, minute)) return false;
    if (timeLength == 8 && (t[6] != ':' || !two(7, 59, second))) return false;
    time = dayStart_ + ((hour * 60LL + minute) * 60 + second) * 1000;
    return true;
}

void Reader::ReadDate(std::string_view cell, std::string_view timeCell, std::size_t column) {
    Dates& dates = file_.dates;
    if (echoLayout_ && !dates.KeepsText() && !combineTime_) {
        Timestamp time = 0;
        if (SameDayFastPath(cell, time)) {
            const std::int64_t ms = MillisecondOfDay(time);
            dates.timeOfDay_ = dates.timeOfDay_ || ms != 0;
            Order(time);
            dates.times.push_back(time);
            return;
        }
    }
    const bool first = dates.times.empty() && dates.textEnds_.empty() && !datesUnderstood_;
    if (first) {
        dayFirst_ = cell.find('/') == std::string_view::npos;  // 02/17/2015 month first, 17.02.2015 day first
        const auto parsed = ParseDate(cell, dayFirst_);
        if (!parsed) {
            KeepText(cell);
            return;
        }
        datesUnderstood_ = true;
        dates.layout_ = parsed->layout;
        echoLayout_ = parsed->layout.order != DateLayout::Order::Iso && !parsed->unixTime;
        if (time_ != kNone && ParseTimeOfDay(timeCell)) {
            combineTime_ = true;
            echoLayout_ = false;
            dates.layout_ = DateLayout{};
        }
        Reserve();
    } else if (!datesUnderstood_) {
        KeepText(cell);
        return;
    }

    auto parsed = ParseDate(cell, dayFirst_);
    if (!parsed) {
        Fail(lineNumber_, fmt::format("{}: not a date: '{}' (the first row's date was read as {})", Where(column),
                                      Excerpt(cell), Show(dates.times.empty() ? 0 : dates.times.front())));
    }
    // Day and month: the file's own numbers decide; the separator's usual order otherwise.
    if (parsed->dayFirstForced || parsed->monthFirstForced) {
        const bool wantsDayFirst = parsed->dayFirstForced;
        if (wantsDayFirst != dayFirst_) {
            if (orderFixedLine_ != 0) {
                Fail(lineNumber_, fmt::format("{}: '{}' is {} but line {} ('{}') is {}", Where(column), Excerpt(cell),
                                              wantsDayFirst ? "day/month/year" : "month/day/year", orderFixedLine_,
                                              orderExample_, wantsDayFirst ? "month/day/year" : "day/month/year"));
            }
            // Every earlier date had day and month at most 12: swap them.
            for (Timestamp& time : dates.times) {
                const CalendarDate date = DateOf(time);
                time = DaysFromCivil(date.year, date.day, date.month) * kMillisecondsPerDay + MillisecondOfDay(time);
            }
            dayFirst_ = wantsDayFirst;
            orderFlippedLine_ = lineNumber_;
            dayLength_ = 0;
            if (dates.layout_.order == DateLayout::Order::DayFirst || dates.layout_.order == DateLayout::Order::MonthFirst) {
                dates.layout_.order = dayFirst_ ? DateLayout::Order::DayFirst : DateLayout::Order::MonthFirst;
            }
        }
        if (orderFixedLine_ == 0) {
            orderFixedLine_ = lineNumber_;
            orderExample_ = Excerpt(cell);
        }
    } else if (parsed->dayMonthSwappable && !swappableSeen_) {
        swappableSeen_ = true;
        swappableExample_ = Excerpt(cell);
    }
    Timestamp time = parsed->time;
    if (combineTime_) {
        const auto timeOfDay = ParseTimeOfDay(timeCell);
        if (!timeOfDay) {
            Fail(lineNumber_, fmt::format("{}: not a time of day: '{}'", Where(time_), Excerpt(timeCell)));
        }
        time += *timeOfDay;
    }
    if (echoLayout_ && !dates.KeepsText()) {
        char buffer[kMaxDateText];
        const std::size_t length = FormatDate(time, dates.layout_, false, false, buffer);
        if (std::string_view(buffer, length) != cell) {
            // Not quite the first row's layout: keep every text as written.
            for (const Timestamp earlier : dates.times) KeepText({buffer, FormatDate(earlier, dates.layout_, false, false, buffer)});
            KeepText(cell);
        } else {
            const std::size_t dateLength = dates.layout_.order == DateLayout::Order::Compact ? 8 : 10;
            if (cell.size() >= dateLength && dateLength <= sizeof(dayText_)) {
                std::memcpy(dayText_, cell.data(), dateLength);
                dayLength_ = dateLength;
                dayStart_ = time - MillisecondOfDay(time);
            }
        }
    } else if (dates.KeepsText()) {
        KeepText(cell);
    }
    const std::int64_t ms = MillisecondOfDay(time);
    dates.timeOfDay_ = dates.timeOfDay_ || ms != 0;
    dates.milliseconds_ = dates.milliseconds_ || ms % 1000 != 0;
    Order(time);
    dates.times.push_back(time);
}

// Keeps the first step against the oldest-first order and the first against
// newest-first, with their lines, to decide at the end.
void Reader::Order(Timestamp time) {
    Dates& dates = file_.dates;
    if (!dates.times.empty()) {
        const Timestamp previous = dates.times.back();
        const int step = time > previous ? 1 : time < previous ? -1 : 2;
        if (firstStep_ == 0) firstStep_ = step;
        if (step != 1 && notForwardLine_ == 0) {
            notForwardLine_ = lineNumber_, notForwardPrevious_ = previousLine_;
            notForwardTime_ = time, notForwardPreviousTime_ = previous;
        }
        if (step != -1 && notBackwardLine_ == 0) {
            notBackwardLine_ = lineNumber_, notBackwardPrevious_ = previousLine_;
            notBackwardTime_ = time, notBackwardPreviousTime_ = previous;
        }
    }
    previousLine_ = lineNumber_;
}

void Reader::Row(std::string_view line) {
    if (!SplitRow(line, separator_, cells_, scratch_, wanted_)) Fail(lineNumber_, "unterminated quote");
    if (file_.high.empty() && file_.high.capacity() == 0 && date_ == kNone) Reserve();
    auto price = [&](std::size_t column, float& value) {
        if (column >= cells_.size()) {
            std::vector<std::string_view> all;
            std::string scratch;
            SplitRow(line, separator_, all, scratch, 0);
            Fail(lineNumber_, fmt::format("{}: missing value (the row has {} fields)", Where(column), all.size()));
        }
        const NumberResult result = Number(cells_[column], value);
        if (result == NumberResult::Ok) return true;
        const bool missing = result == NumberResult::Empty || result == NumberResult::Missing ||
                             (result == NumberResult::NotFinite && IsMissingToken(cells_[column]));
        if (missing && options_.missing == MissingValues::Skip) return false;
        FailNumber(column, result, cells_[column]);
    };
    float h = 0, l = 0, c = 0, o = 0;
    const bool complete = price(high_, h) && price(low_, l) && price(close_, c) && (open_ == kNone || price(open_, o));
    if (!complete) {
        ++skipped_;
        if (skippedLines_.size() < kLinesListed) skippedLines_.push_back(lineNumber_);
        return;
    }
    if (h < l) {
        Fail(lineNumber_, fmt::format("{}: high {} is below low {} (column {})", Where(high_), Excerpt(cells_[high_]),
                                      Excerpt(cells_[low_]), low_ + 1));
    }
    if (date_ != kNone) {
        const std::string_view dateCell = date_ < cells_.size() ? cells_[date_] : std::string_view();
        const std::string_view timeCell = time_ != kNone && time_ < cells_.size() ? cells_[time_] : std::string_view();
        ReadDate(dateCell, timeCell, date_);
    }
    if (open_ != kNone && options_.keepOpen) file_.open.push_back(o);  // checked either way
    file_.high.push_back(h);
    file_.low.push_back(l);
    file_.close.push_back(c);
    if (volume_ != kNone) {
        double v = std::numeric_limits<double>::quiet_NaN();
        if (volume_ < cells_.size() && Number(cells_[volume_], v) != NumberResult::Ok) {
            v = std::numeric_limits<double>::quiet_NaN();
        }
        file_.volume.push_back(v);
    }
}

PriceFile Reader::Finish() {
    if (!headerDone_) throw PriceFileError(name_ + ": empty file: no header row and no prices");
    if (file_.size() == 0) {
        if (skipped_ > 0) {
            Fail(headerLine_, fmt::format("no price rows left after skipping {} rows with a missing price", skipped_));
        }
        Fail(headerLine_, "no price rows after the header");
    }
    if (file_.size() > 0x7FFFFFFF) Fail(lineNumber_, "more bars than one series can hold");
    Dates& dates = file_.dates;
    std::vector<std::string>& notes = file_.notes;

    auto listLines = [&] {
        std::string list;
        for (const std::size_t line : skippedLines_) list += (list.empty() ? "" : ", ") + std::to_string(line);
        return list + (skipped_ > skippedLines_.size() ? ", ..." : "");
    };
    if (skipped_ > 0) {
        notes.push_back(fmt::format("{}: skipped {} row{} with a missing price (line{} {})", name_, skipped_,
                                    skipped_ == 1 ? "" : "s", skipped_ == 1 ? "" : "s", listLines()));
    }

    if (!datesUnderstood_) {
        notes.push_back(name_ + (date_ == kNone ? ": no date column" : ": dates not understood") +
                        ": rows taken as oldest first");
        return std::move(file_);
    }
    if (orderFlippedLine_ != 0) {
        notes.push_back(fmt::format("{}: dates read as {} (line {}: '{}')", name_,
                                    dayFirst_ ? "day/month/year" : "month/day/year", orderFixedLine_, orderExample_));
    } else if (orderFixedLine_ == 0 && swappableSeen_) {
        notes.push_back(fmt::format("{}: no date in the file has a day above 12; dates such as '{}' read as {}", name_,
                                    swappableExample_, dayFirst_ ? "day/month/year" : "month/day/year"));
    }

    if (notForwardLine_ != 0) {
        if (notBackwardLine_ == 0) {
            auto reverse = [](auto& column) { std::reverse(column.begin(), column.end()); };
            reverse(dates.times);
            reverse(file_.open);
            reverse(file_.high);
            reverse(file_.low);
            reverse(file_.close);
            reverse(file_.volume);
            if (dates.KeepsText()) {
                std::string text;
                text.reserve(dates.text_.size());
                std::vector<std::uint64_t> ends;
                ends.reserve(dates.textEnds_.size());
                for (std::size_t i = dates.textEnds_.size(); i-- > 0;) {
                    const std::uint64_t begin = i == 0 ? 0 : dates.textEnds_[i - 1];
                    text.append(dates.text_, begin, dates.textEnds_[i] - begin);
                    ends.push_back(text.size());
                }
                dates.text_ = std::move(text);
                dates.textEnds_ = std::move(ends);
            }
            notes.push_back(name_ + ": the rows run newest first by their dates; reversed to oldest first");
        } else {
            const bool forward = firstStep_ != -1;
            const std::size_t line = forward ? notForwardLine_ : notBackwardLine_;
            const std::size_t previous = forward ? notForwardPrevious_ : notBackwardPrevious_;
            const Timestamp time = forward ? notForwardTime_ : notBackwardTime_;
            const Timestamp before = forward ? notForwardPreviousTime_ : notBackwardPreviousTime_;
            if (time == before) {
                Fail(line, fmt::format("the same time as line {} ({}); every bar needs a time of its own", previous,
                                       Show(time)));
            }
            Fail(line, fmt::format("{} comes {} {} on line {}, but the rows run {}; sort the file by time", Show(time),
                                   forward ? "before" : "after", Show(before), previous,
                                   forward ? "oldest first" : "newest first"));
        }
    }
    return std::move(file_);
}

// ---------------------------------------------------------------- input

namespace {

// Feeds `reader` the lines of whatever `readSome` returns, in chunks, holding
// at most one unfinished line beside the chunk. The buffer starts at the
// input's size when that is small and known (a short file costs no more than
// itself), and grows to hold the longest line allowed.
template <class ReadSome>
PriceFile Stream(Reader& reader, ReadSome readSome, std::uint64_t knownSize) {
    constexpr std::size_t kChunk = 1 << 18;
    constexpr std::size_t kCapacity = kMaxLineBytes + 1 + kChunk;
    std::size_t capacity = knownSize == 0 ? std::size_t{1} << 16
                                          : static_cast<std::size_t>(std::clamp<std::uint64_t>(knownSize + 1, 4096, kCapacity));
    std::unique_ptr<char[]> buffer(new char[capacity]);
    std::size_t start = 0, end = 0;
    while (true) {
        if (capacity - end < capacity / 4) {
            std::memmove(buffer.get(), buffer.get() + start, end - start);
            end -= start;
            start = 0;
            if (capacity - end < capacity / 4 && capacity < kCapacity) {
                const std::size_t grown = std::min(kCapacity, capacity * 2);
                std::unique_ptr<char[]> larger(new char[grown]);
                std::memcpy(larger.get(), buffer.get(), end);
                buffer = std::move(larger);
                capacity = grown;
            }
        }
        const std::size_t got = readSome(buffer.get() + end, capacity - end);
        if (got == 0) break;
        if (const void* nul = std::memchr(buffer.get() + end, '\0', got)) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer.get());
            const auto lines = static_cast<std::size_t>(std::count(buffer.get() + start, buffer.get() + at, '\n'));
            reader.Fail(reader.LineNumber() + lines + 1, "not a text file (it holds NUL bytes)");
        }
        end += got;
        while (const void* newline = std::memchr(buffer.get() + start, '\n', end - start)) {
            const auto stop = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.get());
            reader.Line(std::string_view(buffer.get() + start, stop - start));
            start = stop + 1;
        }
        if (end - start > kMaxLineBytes) {
            reader.Fail(reader.LineNumber() + 1,
                        fmt::format("the line is longer than {} MB; not a price file?", kMaxLineBytes >> 20));
        }
    }
    if (end > start) reader.Line(std::string_view(buffer.get() + start, end - start));
    return reader.Finish();
}

template <class Body>
PriceFile Guarded(const std::string& name, std::size_t* lines, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        throw PriceFileError(fmt::format("{}: out of memory while reading the file (after line {})", name, *lines));
    } catch (const std::length_error&) {
        throw PriceFileError(fmt::format("{}: too large to hold (after line {})", name, *lines));
    }
}

std::string SystemError(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = LowerChar(text[0]);
    return text;
}

}  // namespace

PriceFile ReadPriceFile(const std::string& path, const ReadOptions& options) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    int fd = 0;
    if (!standardInput) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw PriceFileError(fmt::format("{}: cannot open the file: {}", path, SystemError(errno)));
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd > 0) ::close(fd);
        }
    } closer{standardInput ? -1 : fd};
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        throw PriceFileError(path + ": is a directory, not a price file");
    }
    Reader reader(name, options);
    std::uint64_t size = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) size = static_cast<std::uint64_t>(info.st_size);
    reader.SizeHint(size);
    std::size_t lines = 0;
    return Guarded(name, &lines, [&] {
        return Stream(reader, [&](char* out, std::size_t room) -> std::size_t {
            lines = reader.LineNumber();
            while (true) {
                const ssize_t got = ::read(fd, out, room);
                if (got >= 0) return static_cast<std::size_t>(got);
                if (errno != EINTR) {
                    throw PriceFileError(fmt::format("{}: cannot read the file: {}", name, SystemError(errno)));
                }
            }
        }, size);
    });
}

PriceFile ReadPriceStream(std::istream& in, const std::string& name, const ReadOptions& options) {
    Reader reader(name, options);
    std::size_t lines = 0;
    return Guarded(name, &lines, [&] {
        return Stream(reader, [&](char* out, std::size_t room) -> std::size_t {
            lines = reader.LineNumber();
            in.read(out, static_cast<std::streamsize>(room));
            if (in.bad()) throw PriceFileError(name + ": cannot read the input");
            return static_cast<std::size_t>(in.gcount());
        }, 0);
    });
}

PriceFile ParsePriceText(std::string_view text, const std::string& name, const ReadOptions& options) {
    Reader reader(name, options);
    reader.SizeHint(text.size());
    std::size_t lines = 0;
    return Guarded(name, &lines, [&] {
        std::size_t cursor = 0;
        while (cursor < text.size()) {
            const std::size_t stop = std::min(text.find('\n', cursor), text.size());
            reader.Line(text.substr(cursor, stop - cursor));
            lines = reader.LineNumber();
            cursor = stop + 1;
        }
        return reader.Finish();
    });
}

bool LooksLikePriceFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // let the reader say why it cannot be read
    char buffer[8192];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    if (got <= 0) return false;
    std::string_view text(buffer, static_cast<std::size_t>(got));
    if (text.size() == sizeof(buffer) && text.rfind('\n') != std::string_view::npos) {
        text = text.substr(0, text.rfind('\n'));  // whole lines only
    }
    try {
        (void)ParsePriceText(text, path);
        return true;
    } catch (const PriceFileError& error) {
        return std::string_view(error.what()).find("missing required column") == std::string_view::npos &&
               std::string_view(error.what()).find("not a text file") == std::string_view::npos &&
               std::string_view(error.what()).find("empty file") == std::string_view::npos;
    }
}

std::optional<Timestamp> DateKey(std::string_view text) {
    const auto parsed = ParseDate(text, text.find('/') == std::string_view::npos);
    if (!parsed) return std::nullopt;
    return parsed->time;
}

std::optional<CalendarDate> ParseCalendarDate(std::string_view text) {
    const auto parsed = ParseDate(text, text.find('/') == std::string_view::npos);
    if (!parsed || parsed->unixTime) return std::nullopt;
    return DateOf(parsed->time);
}

std::string Excerpt(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    for (; i < text.size() && out.size() < limit; ) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Sequence(text, i);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += fmt::format("\\x{:02X}", c);
            ++i;
        }
    }
    if (i < text.size()) out += "...";
    return out;
}

}  // namespace qorb::prices
