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

std::size_t FindColumn(const std::vector<std::string>& lowerHeader, std::span<const std::string_view> names) {
    for (const std::string_view name : names) {
        const auto found = std::find(lowerHeader.begin(), lowerHeader.end(), name);
        if (found != lowerHeader.end()) return static_cast<std::size_t>(found - lowerHeader.begin());
    }
    return kNone;
}

// A header name as matched: lower case, without the angle brackets some
// trading terminals write around it ("<CLOSE>").
std::string Folded(std::string_view cell) {
    if (cell.size() > 2 && cell.front() == '<' && cell.back() == '>') cell = cell.substr(1, cell.size() - 2);
    std::string name(cell);
    std::transform(name.begin(), name.end(), name.begin(), LowerChar);
    return name;
}

// The roles of kColumnRoles, in its order.
enum class Role : std::uint8_t { Date, Time, Open, High, Low, Close, Volume };
static_assert(static_cast<std::size_t>(Role::Volume) + 1 == kRoleCount && kColumnRoles[5] == "close");

// An exchange's candle export: no header, each row the open time in
// milliseconds, then open, high, low, close and volume (then more numbers).
constexpr Role kCandleRoles[] = {Role::Date, Role::Open, Role::High, Role::Low, Role::Close, Role::Volume};

// A cell that is a number in some reading of its marks ("2,5", "1.234,5",
// "1e3"): how a row of numbers is told from a header of names.
bool IsNumber(std::string_view cell) {
    bool digit = false;
    for (const char c : cell) {
        if (c >= '0' && c <= '9') digit = true;
        else if (std::string_view("+-.,eE").find(c) == std::string_view::npos) return false;
    }
    return digit;
}

bool LooksLikeCandles(const std::vector<std::string_view>& cells) {
    if (cells.size() < std::size(kCandleRoles)) return false;
    const std::string_view time = cells[0];
    if (time.size() < 12 || time.size() > 13 || !std::all_of(time.begin(), time.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return false;
    }
    return std::all_of(cells.begin() + 1, cells.begin() + std::size(kCandleRoles), IsNumber);
}

bool IsMissingToken(std::string_view cell) {
    for (const std::string_view token : {"", "null", "nan", "na", "n/a", "-", "none", "#n/a"}) {
        if (EqualsNoCase(cell, token)) return true;
    }
    return false;
}

enum class NumberResult : std::uint8_t { Ok, Empty, Missing, NotNumber, NotFinite, TooSmall, Conflict };

// Whether `digits`, with `mark` between groups, is 1-3 digits (not starting
// with 0) then groups of 3: "1,234", "12.345.678".
bool Grouped(std::string_view digits, char mark) {
    std::size_t i = 0;
    if (!digits.empty() && digits[0] == '-') i = 1;
    if (i < digits.size() && digits[i] == '0') return false;  // "0.123" is a decimal, never thousands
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

// The file's decimal mark: a point or a comma, or not yet shown.
enum class Mark : std::uint8_t { Unknown, Point, Comma };

// What a number's marks say about the file's decimal mark.
enum class Shape : std::uint8_t {
    Plain,        // no mark at all
    ShowsPoint,   // only a decimal point reads it: "1.5", "1,234.5", "1,234,567", "0.125"
    ShowsComma,   // only a decimal comma reads it: "1,5", "1.234,5", "1.234.567"
    Either,       // one mark between 1-3 digits and 3 digits: "1,234", "15.240"
    Bad,          // no reading: "1.2.3", "1,2,3"
};

Shape ShapeOf(std::string_view cell) {
    const std::size_t comma = cell.find(',');
    const std::size_t dot = cell.find('.');
    if (comma == std::string_view::npos && dot == std::string_view::npos) return Shape::Plain;
    const std::size_t lastComma = cell.rfind(',');
    const std::size_t lastDot = cell.rfind('.');
    if (comma != std::string_view::npos && dot != std::string_view::npos) {
        // Both marks: the last one is the decimal mark ("28,470.5", "1.240,5").
        const bool commaLast = lastComma > lastDot;
        const std::size_t decimal = commaLast ? lastComma : lastDot;
        if ((commaLast ? comma : dot) != decimal || !Grouped(cell.substr(0, decimal), commaLast ? '.' : ',')) {
            return Shape::Bad;
        }
        return commaLast ? Shape::ShowsComma : Shape::ShowsPoint;
    }
    const bool isComma = comma != std::string_view::npos;
    const bool several = isComma ? comma != lastComma : dot != lastDot;
    const bool grouped = Grouped(cell, isComma ? ',' : '.');
    if (several) {  // thousands marks: the decimal mark is the other one
        if (!grouped) return Shape::Bad;
        return isComma ? Shape::ShowsPoint : Shape::ShowsComma;
    }
    if (grouped) return Shape::Either;
    return isComma ? Shape::ShowsComma : Shape::ShowsPoint;
}

// Whether a number beyond the range of its type is below 1 in size (it would
// become 0) rather than above: a negative exponent, or none and a zero
// before the decimal mark ("0.000...1").
bool BelowOne(std::string_view number) {
    const std::size_t exponent = number.find_first_of("eE");
    if (exponent != std::string_view::npos) return exponent + 1 < number.size() && number[exponent + 1] == '-';
    if (!number.empty() && (number[0] == '-' || number[0] == '+')) number.remove_prefix(1);
    return number.empty() || number[0] == '0' || number[0] == '.' || number[0] == ',';
}

// A number in the file's reading of its marks: `decimal` the decimal mark,
// the other mark between thousands.
template <class Value>
NumberResult Convert(std::string_view cell, Mark mark, Value& value) {
    const char decimal = mark == Mark::Comma ? ',' : '.';
    const char thousands = mark == Mark::Comma ? '.' : ',';
    char buffer[64];
    if (cell.size() >= sizeof(buffer)) return NumberResult::NotNumber;
    const std::size_t point = cell.find(decimal);
    if (point != std::string_view::npos && cell.find(decimal, point + 1) != std::string_view::npos) {
        return NumberResult::NotNumber;
    }
    const std::string_view integer = cell.substr(0, point);
    const bool hasThousands = integer.find(thousands) != std::string_view::npos;
    if (hasThousands && !Grouped(integer, thousands)) return NumberResult::NotNumber;
    if (point != std::string_view::npos && cell.find(thousands, point) != std::string_view::npos) {
        return NumberResult::NotNumber;
    }
    std::size_t length = 0;
    for (const char c : cell) {
        if (c == thousands) continue;
        buffer[length++] = c == decimal ? '.' : c;
    }
    const auto [stop, error] = std::from_chars(buffer, buffer + length, value);
    if (error == std::errc::result_out_of_range) {
        return BelowOne({buffer, length}) ? NumberResult::TooSmall : NumberResult::NotFinite;
    }
    if (error != std::errc() || stop != buffer + length) return NumberResult::NotNumber;
    return std::isfinite(value) ? NumberResult::Ok : NumberResult::NotFinite;
}

// The other reading of a number read from a cell of Shape::Either: "15.240"
// read as 15.24 becomes 15240 and back, "1,234" read as 1234 becomes 1.234 and
// back. Such a cell is 1-3 digits, a mark and 3 digits, so the reading as a
// whole number is at least 1000 and the other below 1000.
template <class Value>
Value OtherReading(Value value) {
    const double magnitude = std::fabs(static_cast<double>(value));
    const auto digits = static_cast<long long>(std::llround(magnitude >= 1000 ? magnitude : magnitude * 1000));
    if (magnitude < 1000) return static_cast<Value>(value < 0 ? -digits : digits);
    char buffer[32];
    const auto end = fmt::format_to_n(buffer, sizeof(buffer), "{}{}.{:03}", value < 0 ? "-" : "", digits / 1000,
                                      digits % 1000).out;
    Value other{};
    std::from_chars(buffer, end, other);
    return other;
}

// The first step against the oldest-first order and the first against
// newest-first, with their lines, to decide at the end.
struct OrderCheck {
    struct Step {
        std::size_t line = 0, previousLine = 0;
        Timestamp time = 0, previous = 0;
    };
    bool started = false;
    Timestamp last = 0;
    std::size_t lastLine = 0;
    int firstStep = 0;  // +1 forward, -1 backward, 2 a repeat, 0 none yet
    Step notForward, notBackward;

    void Add(Timestamp time, std::size_t line) {
        if (started) {
            const int step = time > last ? 1 : time < last ? -1 : 2;
            if (firstStep == 0) firstStep = step;
            if (step != 1 && notForward.line == 0) notForward = {line, lastLine, time, last};
            if (step != -1 && notBackward.line == 0) notBackward = {line, lastLine, time, last};
        }
        started = true;
        last = time;
        lastLine = line;
    }
};

// The time with day and month the other way round, where both are at most 12.
Timestamp DayMonthSwapped(Timestamp time) {
    const CalendarDate date = DateOf(time);
    if (date.day > 12) return time;
    return DaysFromCivil(date.year, date.day, date.month) * kMillisecondsPerDay + MillisecondOfDay(time);
}

}  // namespace

// ---------------------------------------------------------------- Dates

std::string_view Dates::Text(std::size_t i, char* out) const {
    if (times.empty()) return kept_[i];
    return {out, FormatIso(times[i], timeOfDay_, milliseconds_, Offset(i), out)};
}

std::string_view Dates::Written(std::size_t i, char* out) const {
    if (!written_.empty()) return written_[i];
    return Text(i, out);
}

void Dates::TextList::Reverse() {
    std::string reversed;
    reversed.reserve(text.size());
    std::vector<std::uint64_t> reversedEnds;
    reversedEnds.reserve(ends.size());
    for (std::size_t i = ends.size(); i-- > 0;) {
        reversed.append((*this)[i]);
        reversedEnds.push_back(reversed.size());
    }
    text = std::move(reversed);
    ends = std::move(reversedEnds);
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
    // A bucket's offset is its bars' when they all wrote the same one; with
    // offsets that change (summer time) the bucket times stay wall clock.
    const bool oneOffset = !like.offsets.empty() && like.offsets.size() == like.times.size() &&
                           like.offsets.front() != kNoOffset &&
                           std::all_of(like.offsets.begin(), like.offsets.end(),
                                       [&](UtcOffset o) { return o == like.offsets.front(); });
    if (oneOffset && !dates.times.empty()) dates.offsets.assign(dates.times.size(), like.offsets.front());
    return dates;
}

void Dates::clear() {
    times.clear();
    offsets.clear();
    kept_.clear();
    written_.clear();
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

    [[noreturn]] void Fail(std::size_t line, const std::string& what,
                           PriceFileProblem problem = PriceFileProblem::BadRow) const {
        throw PriceFileError(problem, fmt::format("{}:{}: {}", name_, line, what));
    }

    void Line(std::string_view line) {
        ++lineNumber_;
        bytesSeen_ += line.size() + 1;
        if (line.size() > kMaxLineBytes) {
            Fail(lineNumber_, fmt::format("the line is longer than {} MB; not a price file?", kMaxLineBytes >> 20),
                 PriceFileProblem::NotText);
        }
        if (std::memchr(line.data(), '\0', line.size()) != nullptr) {
            Fail(lineNumber_, "not a text file (it holds NUL bytes)", PriceFileProblem::NotText);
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
    NumberResult Number(std::string_view cell, Value& value, std::uint8_t slot);
    void ShowMark();
    void SettleEither();
    [[noreturn]] void FailNumber(std::size_t column, NumberResult result, std::string_view cell);
    std::string HeaderList() const;
    std::string Where(std::size_t column) const {
        return fmt::format("column {} '{}'", column + 1, Excerpt(header_[column]));
    }
    std::string Show(Timestamp time) const {
        char buffer[kMaxDateText];
        const DateLayout iso;
        return std::string(buffer, FormatDate(time, iso, MillisecondOfDay(time) != 0, time % 1000 != 0, buffer));
    }
    void KeepText(std::string_view text) { file_.dates.kept_.push_back(text); }
    // The offset the row wrote, before its time is added: the list starts at
    // the first row that wrote one (the rows before it wrote none).
    void KeepOffset(UtcOffset offset) {
        std::vector<UtcOffset>& offsets = file_.dates.offsets;
        if (offsets.empty() && offset == kNoOffset) return;
        if (offsets.empty()) {
            offsets.reserve(file_.dates.times.capacity());
            offsets.assign(file_.dates.times.size(), kNoOffset);
        }
        offsets.push_back(offset);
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

    // Numbers: the columns read as numbers, by slot; the file's decimal mark
    // and the row and number that showed it; the one the separator usually
    // goes with.
    static constexpr std::uint8_t kOpenSlot = 0, kHighSlot = 1, kLowSlot = 2, kCloseSlot = 3, kVolumeSlot = 4,
                                  kNumberColumns = 5;
    std::size_t numberColumns_[kNumberColumns] = {kNone, kNone, kNone, kNone, kNone};  // set with the header
    [[nodiscard]] std::size_t ColumnOf(std::uint8_t slot) const { return numberColumns_[slot]; }
    Mark mark_ = Mark::Unknown;
    Mark prior_ = Mark::Unknown;
    std::size_t markLine_ = 0;
    std::string markExample_;
    // Rows with a number such as "15.240" read before the mark was shown:
    // the slots of those numbers, to read them again once it is.
    struct EitherRow {
        std::size_t line;
        std::uint32_t index;
        std::uint8_t columns;
    };
    std::vector<EitherRow> eitherRows_;
    std::uint8_t rowEither_ = 0;
    std::size_t eitherLine_ = 0, eitherColumn_ = 0;  // the first such number, for messages
    std::string eitherExample_;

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

    // Order of the rows, and of the rows read with day and month swapped
    // while the file's dates leave their order open.
    OrderCheck order_, swappedOrder_;
    bool dayMonthOpen_ = false;

    // Rows dropped for a missing price.
    std::size_t skipped_ = 0;
    std::vector<std::size_t> skippedLines_;

    std::vector<std::string_view> cells_;
    std::string scratch_;
};

void Reader::Header(std::string_view line) {
    if (firstLine_ && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    firstLine_ = false;
    if (!ValidUtf8(line)) {
        Fail(lineNumber_, "not a text file (the header is not UTF-8): '" + Excerpt(line) + "'",
             PriceFileProblem::NotText);
    }
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') return;  // blank lines and comments before the header
    headerDone_ = true;
    headerLine_ = lineNumber_;

    const std::size_t commas = CountOutsideQuotes(line, ',');
    const std::size_t semicolons = CountOutsideQuotes(line, ';');
    const std::size_t tabs = CountOutsideQuotes(line, '\t');
    separator_ = semicolons > commas ? ';' : ',';
    if (tabs > std::max(commas, semicolons)) separator_ = '\t';
    // The mark taken when no number of the file shows one. A semicolon file
    // usually has decimal commas, but one whose every price has three decimals
    // (a yen pair: 151.234) was always read with points, and still is; a tab
    // file has no usual mark. The file's numbers decide when they can.
    prior_ = separator_ == '\t' ? Mark::Unknown : Mark::Point;

    std::vector<std::string_view> cells;
    std::string scratch;
    if (!SplitRow(line, separator_, cells, scratch, 0)) Fail(lineNumber_, "unterminated quote in the header");
    std::vector<std::string> lower;
    for (const std::string_view cell : cells) {
        header_.emplace_back(cell);
        lower.push_back(Folded(cell));
    }

    // The roles' columns: as the user named them, else by their names; a
    // line of numbers is a file without a header.
    ColumnMap map = options_.columns;
    const bool named = std::any_of(map.begin(), map.end(), [](const auto& choice) { return choice.has_value(); });
    const bool byNumber = named && std::all_of(map.begin(), map.end(), [](const auto& choice) {
                              return !choice || choice->number > 0;
                          });
    bool headerless = false;
    if (byNumber) {
        // Numbers where the prices are named: the first line is a row.
        headerless = true;
        for (const Role role : {Role::High, Role::Low, Role::Close}) {
            const auto& choice = map[static_cast<std::size_t>(role)];
            if (choice && choice->number <= cells.size() && !IsNumber(cells[choice->number - 1])) headerless = false;
        }
    } else if (!named && LooksLikeCandles(cells)) {
        headerless = true;
        for (std::size_t i = 0; i < std::size(kCandleRoles); ++i) {
            map[static_cast<std::size_t>(kCandleRoles[i])] = ColumnChoice{{}, i + 1};
        }
        file_.notes.push_back(fmt::format("{}: no header; read as exchange candles: open time, open, high, low, "
                                          "close, volume (columns 1 to {})",
                                          name_, std::size(kCandleRoles)));
    }
    if (headerless) {
        for (std::size_t i = 0; i < header_.size(); ++i) header_[i] = fmt::format("#{}", i + 1);
    }
    std::size_t* const roleColumns[kRoleCount] = {&date_, &time_, &open_, &high_, &low_, &close_, &volume_};
    for (std::size_t r = 0; r < kRoleCount; ++r) {
        const auto& choice = map[r];
        if (!choice) continue;
        std::size_t column = kNone;
        if (choice->number > 0) {
            if (choice->number > cells.size()) {
                Fail(lineNumber_,
                     fmt::format("columns: {}=#{}, but the {} has {} field{}", kColumnRoles[r], choice->number,
                                 headerless ? "first row" : "header", cells.size(), cells.size() == 1 ? "" : "s"),
                     PriceFileProblem::MissingColumn);
            }
            column = choice->number - 1;
        } else {
            const std::string wanted = Folded(choice->name);
            const std::string_view names[] = {wanted};
            column = FindColumn(lower, names);
            if (column == kNone) {
                Fail(lineNumber_,
                     fmt::format("columns: {}={}, but the header has no such column (it has: {})", kColumnRoles[r],
                                 Excerpt(choice->name), HeaderList()),
                     PriceFileProblem::MissingColumn);
            }
        }
        *roleColumns[r] = column;
        if (headerless) header_[column] = kColumnRoles[r];
    }
    if (!headerless) {
        auto find = [&](Role role, std::span<const std::string_view> names) {
            std::size_t& column = *roleColumns[static_cast<std::size_t>(role)];
            if (!map[static_cast<std::size_t>(role)]) column = FindColumn(lower, names);
        };
        find(Role::Date, kTimeNames);
        if (date_ != kNone && lower[date_] == "date") find(Role::Time, kTimeOfDayNames);
        find(Role::Open, kOpenNames);
        find(Role::High, kHighNames);
        find(Role::Low, kLowNames);
        find(Role::Close, kCloseNames);
        find(Role::Volume, kVolumeNames);
    }
    for (const auto& [column, name] : {std::pair{high_, "high"}, {low_, "low"}, {close_, "close"}}) {
        if (column != kNone) continue;
        std::string hint;
        if (cells.size() == 1 && trimmed.find(' ') != std::string_view::npos) {
            hint = "; fields must be separated by commas, semicolons or tabs";
        } else {
            hint = fmt::format("; name the columns with --columns {}=NAME,... (Python: columns={{\"{}\": \"NAME\"}}), "
                               "or {}=#N by number for a file without a header",
                               name, name, name);
        }
        Fail(lineNumber_, fmt::format("missing required column '{}' (the header has: {}){}", name, HeaderList(), hint),
             PriceFileProblem::MissingColumn);
    }
    for (const std::size_t column : {date_, time_, open_, high_, low_, close_, volume_}) {
        if (column != kNone) wanted_ = std::max(wanted_, column + 1);
    }
    const std::size_t numberColumns[kNumberColumns] = {open_, high_, low_, close_, volume_};
    std::copy(std::begin(numberColumns), std::end(numberColumns), numberColumns_);
    if (headerless) Row(line);
}

std::string Reader::HeaderList() const {
    // The header as read, cut short for a line that is no header at all.
    constexpr std::size_t kNamesShown = 16;
    std::string names;
    for (std::size_t i = 0; i < header_.size() && i < kNamesShown; ++i) {
        names += (names.empty() ? "" : ", ") + Excerpt(header_[i]);
    }
    if (header_.size() > kNamesShown) names += fmt::format(", ... ({} more)", header_.size() - kNamesShown);
    return names;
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
        if (volume_ != kNone && options_.keepVolume) file_.volume.reserve(rows);
        if (date_ != kNone && datesUnderstood_) file_.dates.times.reserve(rows);
        if (options_.writtenPrices) {
            for (std::vector<double>* column : {&file_.written.high, &file_.written.low, &file_.written.close}) {
                column->reserve(rows);
            }
            if (open_ != kNone && options_.keepOpen) file_.written.open.reserve(rows);
        }
    } catch (const std::bad_alloc&) {
        // Only an estimate: the columns grow as rows come instead.
    }
}

template <class Value>
NumberResult Reader::Number(std::string_view cell, Value& value, std::uint8_t slot) {
    const char* begin = cell.data();
    const char* end = begin + cell.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc() && stop == end &&
        (mark_ == Mark::Point || std::memchr(begin, '.', cell.size()) == nullptr)) {
        return std::isfinite(value) ? NumberResult::Ok : NumberResult::NotFinite;
    }
    if (cell.empty()) return NumberResult::Empty;
    if (IsMissingToken(cell)) return NumberResult::Missing;
    const Shape shape = ShapeOf(cell);
    if (shape == Shape::Plain) {
        if (error != std::errc::result_out_of_range) return NumberResult::NotNumber;
        return BelowOne(cell) ? NumberResult::TooSmall : NumberResult::NotFinite;
    }
    if (shape == Shape::Bad) return NumberResult::NotNumber;
    if (shape == Shape::Either) {
        if (mark_ != Mark::Unknown) return Convert(cell, mark_, value);
        // Read as the separator usually means, to be read again when a later
        // number shows the mark (or noted at the end when none does).
        const NumberResult result = Convert(cell, prior_ == Mark::Unknown ? Mark::Point : prior_, value);
        if (result == NumberResult::Ok) {
            rowEither_ |= static_cast<std::uint8_t>(1U << slot);
            if (eitherLine_ == 0) {
                eitherLine_ = lineNumber_;
                eitherColumn_ = ColumnOf(slot);
                eitherExample_ = Excerpt(cell);
            }
        }
        return result;
    }
    const Mark shown = shape == Shape::ShowsComma ? Mark::Comma : Mark::Point;
    if (mark_ != Mark::Unknown && mark_ != shown) return NumberResult::Conflict;
    return Convert(cell, shown, value);
}

// The decimal mark shown by a number of the row, before its values are read:
// every number of the row, and of the rows before it, is then read with it.
void Reader::ShowMark() {
    for (std::uint8_t slot = 0; slot < kNumberColumns; ++slot) {
        const std::size_t column = ColumnOf(slot);
        if (column >= cells_.size()) continue;
        const std::string_view cell = cells_[column];
        if (cell.find_first_of(".,") == std::string_view::npos) continue;
        const Shape shape = ShapeOf(cell);
        if (shape != Shape::ShowsPoint && shape != Shape::ShowsComma) continue;
        const Mark shown = shape == Shape::ShowsComma ? Mark::Comma : Mark::Point;
        double value = 0;
        if (Convert(cell, shown, value) != NumberResult::Ok) continue;  // not a number: says nothing
        mark_ = shown;
        markLine_ = lineNumber_;
        markExample_ = Excerpt(cell);
        SettleEither();
        return;
    }
}

// The rows read before the decimal mark was known, read again with it (or
// with the separator's usual mark at the end), and checked as every row is.
void Reader::SettleEither() {
    const Mark reading = mark_ == Mark::Unknown ? prior_ : mark_;
    const bool again = reading != (prior_ == Mark::Unknown ? Mark::Point : prior_);
    for (const EitherRow& row : eitherRows_) {
        auto settle = [&](std::uint8_t slot, auto& values) {
            if ((row.columns & (1U << slot)) != 0 && again && row.index < values.size()) {
                values[row.index] = OtherReading(values[row.index]);
            }
        };
        settle(kOpenSlot, file_.open);
        settle(kHighSlot, file_.high);
        settle(kLowSlot, file_.low);
        settle(kCloseSlot, file_.close);
        settle(kVolumeSlot, file_.volume);
        settle(kOpenSlot, file_.written.open);
        settle(kHighSlot, file_.written.high);
        settle(kLowSlot, file_.written.low);
        settle(kCloseSlot, file_.written.close);
        if (file_.high[row.index] < file_.low[row.index]) {
            Fail(row.line, fmt::format("{}: high {} is below low {} (column {}), with {} as the decimal mark{}",
                                       Where(high_), file_.high[row.index], file_.low[row.index], low_ + 1,
                                       reading == Mark::Comma ? "a comma" : "a point",
                                       markLine_ == 0 ? std::string()
                                                      : fmt::format(" (line {}: '{}')", markLine_, markExample_)));
        }
    }
    eitherRows_.clear();
    eitherRows_.shrink_to_fit();
}

void Reader::FailNumber(std::size_t column, NumberResult result, std::string_view cell) {
    const std::string where = Where(column);
    switch (result) {
        case NumberResult::Empty:
            Fail(lineNumber_, where + ": empty value (--missing skip drops rows without a price)");
        case NumberResult::NotFinite:
            Fail(lineNumber_, fmt::format("{}: not a finite price: '{}'", where, Excerpt(cell)));
        case NumberResult::TooSmall:
            Fail(lineNumber_, fmt::format("{}: '{}' is too small for single precision: it would become 0", where,
                                          Excerpt(cell)));
        case NumberResult::Conflict:
            Fail(lineNumber_,
                 fmt::format("{}: '{}' takes {} as the decimal mark, but line {} ('{}') takes {}{}", where,
                             Excerpt(cell), mark_ == Mark::Comma ? "a point" : "a comma", markLine_, markExample_,
                             mark_ == Mark::Comma ? "a comma" : "a point",
                             mark_ == Mark::Comma ? "; a point between thousands needs groups of three digits" : ""));
        case NumberResult::Missing:
            Fail(lineNumber_, fmt::format("{}: not a number: '{}' (--missing skip drops rows without a price)", where,
                                          Excerpt(cell)));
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
            KeepOffset(kNoOffset);
            dates.times.push_back(time);
            return;
        }
    }
    const bool first = dates.times.empty() && dates.kept_.empty() && !datesUnderstood_;
    if (first) {
        dayFirst_ = cell.find('/') == std::string_view::npos;  // 02/17/2015 month first, 17.02.2015 day first
        const auto parsed = ParseDate(cell, dayFirst_);
        if (!parsed) {
            KeepText(cell);
            return;
        }
        datesUnderstood_ = true;
        dayMonthOpen_ = parsed->yearLast;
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
                Fail(lineNumber_,
                     fmt::format("{}: '{}' is {} but line {} ('{}') is {}", Where(column), Excerpt(cell),
                                 wantsDayFirst ? "day/month/year" : "month/day/year", orderFixedLine_, orderExample_,
                                 wantsDayFirst ? "month/day/year" : "day/month/year"),
                     PriceFileProblem::BadOrder);
            }
            // Every earlier date had day and month at most 12: swap them, and
            // take the order check that ran on them swapped.
            for (Timestamp& time : dates.times) time = DayMonthSwapped(time);
            if (swappedOrder_.started) order_ = swappedOrder_;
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
            dayMonthOpen_ = false;
        }
    } else if (parsed->dayMonthSwappable && !swappableSeen_) {
        swappableSeen_ = true;
        swappableExample_ = Excerpt(cell);
    }
    Timestamp time = parsed->time;
    UtcOffset offset = parsed->offset;
    if (combineTime_) {
        if (parsed->hasTime) {
            Fail(lineNumber_, fmt::format("{}: '{}' already holds a time of day, beside {} ('{}'): the time would "
                                          "count twice; give the date alone, or drop the column '{}'",
                                          Where(column), Excerpt(cell), Where(time_), Excerpt(timeCell),
                                          Excerpt(header_[time_])));
        }
        const auto timeOfDay = ParseTimeOfDay(timeCell, nullptr, nullptr, &offset);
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
    KeepOffset(offset);
    dates.times.push_back(time);
}

// The order check runs on the times as finally read: while the file has not
// shown its day/month order, it runs on both readings, and the one the file
// shows is kept.
void Reader::Order(Timestamp time) {
    order_.Add(time, lineNumber_);
    if (dayMonthOpen_) swappedOrder_.Add(DayMonthSwapped(time), lineNumber_);
}

void Reader::Row(std::string_view line) {
    if (!SplitRow(line, separator_, cells_, scratch_, wanted_)) Fail(lineNumber_, "unterminated quote");
    if (file_.high.empty() && file_.high.capacity() == 0 && date_ == kNone) Reserve();
    if (mark_ == Mark::Unknown) ShowMark();
    rowEither_ = 0;
    const bool written = options_.writtenPrices;
    double asWritten[kNumberColumns] = {};
    auto price = [&](std::uint8_t slot, float& value) {
        const std::size_t column = ColumnOf(slot);
        if (column >= cells_.size()) {
            std::vector<std::string_view> all;
            std::string scratch;
            SplitRow(line, separator_, all, scratch, 0);
            Fail(lineNumber_, fmt::format("{}: missing value (the row has {} fields)", Where(column), all.size()));
        }
        const NumberResult result = Number(cells_[column], value, slot);
        if (result == NumberResult::Ok) {
            // The same reading of the same text, in double: it cannot fail
            // where the float reading passed, and marks the same row.
            if (written) (void)Number(cells_[column], asWritten[slot], slot);
            return true;
        }
        const bool missing = result == NumberResult::Empty || result == NumberResult::Missing ||
                             (result == NumberResult::NotFinite && IsMissingToken(cells_[column]));
        if (missing && options_.missing == MissingValues::Skip) return false;
        FailNumber(column, result, cells_[column]);
    };
    float h = 0, l = 0, c = 0, o = 0;
    const bool complete = price(kHighSlot, h) && price(kLowSlot, l) && price(kCloseSlot, c) &&
                          (open_ == kNone || price(kOpenSlot, o));
    if (!complete) {
        ++skipped_;
        if (skippedLines_.size() < kLinesListed) skippedLines_.push_back(lineNumber_);
        return;
    }
    // A volume that is not a number is read as none; one that takes the other
    // decimal mark than the file's is refused, as a price would be.
    double v = std::numeric_limits<double>::quiet_NaN();
    if (volume_ < cells_.size()) {
        const NumberResult result = Number(cells_[volume_], v, kVolumeSlot);
        if (result == NumberResult::Conflict) FailNumber(volume_, result, cells_[volume_]);
        if (result != NumberResult::Ok) v = std::numeric_limits<double>::quiet_NaN();
    }
    // Against the decimal mark still to be shown, the check waits for it.
    if (h < l && (rowEither_ & ((1U << kHighSlot) | (1U << kLowSlot))) == 0) {
        Fail(lineNumber_, fmt::format("{}: high {} is below low {} (column {})", Where(high_), Excerpt(cells_[high_]),
                                      Excerpt(cells_[low_]), low_ + 1));
    }
    if (date_ != kNone) {
        const std::string_view dateCell = date_ < cells_.size() ? cells_[date_] : std::string_view();
        const std::string_view timeCell = time_ != kNone && time_ < cells_.size() ? cells_[time_] : std::string_view();
        ReadDate(dateCell, timeCell, date_);
        if (options_.writtenDates) {
            Dates::TextList& texts = file_.dates.written_;
            texts.text.append(dateCell);
            if (combineTime_) texts.text.append(" ").append(timeCell);
            texts.ends.push_back(texts.text.size());
        }
    }
    if (rowEither_ != 0) {
        eitherRows_.push_back({lineNumber_, static_cast<std::uint32_t>(file_.high.size()), rowEither_});
    }
    if (open_ != kNone && options_.keepOpen) file_.open.push_back(o);  // checked either way
    if (written) {
        if (open_ != kNone && options_.keepOpen) file_.written.open.push_back(asWritten[kOpenSlot]);
        file_.written.high.push_back(asWritten[kHighSlot]);
        file_.written.low.push_back(asWritten[kLowSlot]);
        file_.written.close.push_back(asWritten[kCloseSlot]);
    }
    file_.high.push_back(h);
    file_.low.push_back(l);
    file_.close.push_back(c);
    if (volume_ != kNone && options_.keepVolume) file_.volume.push_back(v);
}

PriceFile Reader::Finish() {
    if (!headerDone_) {
        throw PriceFileError(PriceFileProblem::Empty, name_ + ": empty file: no header row and no prices");
    }
    if (file_.size() == 0) {
        if (skipped_ > 0) {
            Fail(headerLine_, fmt::format("no price rows left after skipping {} rows with a missing price", skipped_),
                 PriceFileProblem::NoRows);
        }
        Fail(headerLine_, "no price rows after the header", PriceFileProblem::NoRows);
    }
    if (file_.size() > 0x7FFFFFFF) Fail(lineNumber_, "more bars than one series can hold", PriceFileProblem::TooLarge);
    Dates& dates = file_.dates;
    std::vector<std::string>& notes = file_.notes;

    if (mark_ == Mark::Unknown && eitherLine_ != 0) {
        // No number showed the decimal mark: the separator's usual one, said;
        // a tab file has none, and a guess could be off by a factor of 1000.
        if (prior_ == Mark::Unknown) {
            Fail(eitherLine_, fmt::format("{}: '{}' could be a thousands separator or a decimal {}, and no number in "
                                          "the file shows its decimal mark; write the number without thousands "
                                          "separators",
                                          Where(eitherColumn_), eitherExample_,
                                          eitherExample_.find(',') != std::string::npos ? "comma" : "point"));
        }
        SettleEither();
        file_.unsettled.decimalMark = true;
        notes.push_back(fmt::format("{}: no number in the file shows its decimal mark; numbers such as '{}' (line {}) "
                                    "read with a decimal point (write one price with its decimals, such as "
                                    "'15.240,0', if the mark is a comma)",
                                    name_, eitherExample_, eitherLine_));
    }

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
        file_.unsettled.dayMonthOrder = true;
        notes.push_back(fmt::format("{}: no date in the file has a day above 12; dates such as '{}' read as {}", name_,
                                    swappableExample_, dayFirst_ ? "day/month/year" : "month/day/year"));
    }

    if (order_.notForward.line != 0) {
        if (order_.notBackward.line == 0) {
            auto reverse = [](auto& column) { std::reverse(column.begin(), column.end()); };
            reverse(dates.times);
            reverse(dates.offsets);
            reverse(file_.open);
            reverse(file_.high);
            reverse(file_.low);
            reverse(file_.close);
            reverse(file_.volume);
            reverse(file_.written.open);
            reverse(file_.written.high);
            reverse(file_.written.low);
            reverse(file_.written.close);
            dates.kept_.Reverse();
            dates.written_.Reverse();
            notes.push_back(name_ + ": the rows run newest first by their dates; reversed to oldest first");
        } else {
            const bool forward = order_.firstStep != -1;
            const OrderCheck::Step& step = forward ? order_.notForward : order_.notBackward;
            const std::size_t line = step.line;
            const std::size_t previous = step.previousLine;
            const Timestamp time = step.time;
            const Timestamp before = step.previous;
            if (time == before) {
                Fail(line, fmt::format("the same time as line {} ({}); every bar needs a time of its own", previous,
                                       Show(time)),
                     PriceFileProblem::BadOrder);
            }
            Fail(line, fmt::format("{} comes {} {} on line {}, but the rows run {}; sort the file by time", Show(time),
                                   forward ? "before" : "after", Show(before), previous,
                                   forward ? "oldest first" : "newest first"),
                 PriceFileProblem::BadOrder);
        }
    }
    return std::move(file_);
}

// ---------------------------------------------------------------- input

namespace {

// How the text's lines end: '\n' (LF, and CRLF, whose CR the reader drops),
// '\r' for classic CR-only line ends, or 0 while the text so far has no line
// end (or ends in a CR whose next byte is still to come).
char LineEnd(std::string_view text, bool whole) {
    const std::size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos) return 0;
    if (text[at] == '\n') return '\n';
    if (at + 1 < text.size()) return text[at + 1] == '\n' ? '\n' : '\r';
    return whole ? '\r' : 0;
}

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
    char lineEnd = 0;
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
            reader.Fail(reader.LineNumber() + lines + 1, "not a text file (it holds NUL bytes)",
                        PriceFileProblem::NotText);
        }
        end += got;
        if (lineEnd == 0) lineEnd = LineEnd(std::string_view(buffer.get() + start, end - start), false);
        while (const void* newline = lineEnd == 0 ? nullptr : std::memchr(buffer.get() + start, lineEnd, end - start)) {
            const auto stop = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.get());
            reader.Line(std::string_view(buffer.get() + start, stop - start));
            start = stop + 1;
        }
        if (end - start > kMaxLineBytes) {
            reader.Fail(reader.LineNumber() + 1,
                        fmt::format("the line is longer than {} MB; not a price file?", kMaxLineBytes >> 20),
                        PriceFileProblem::NotText);
        }
    }
    if (lineEnd == 0) lineEnd = LineEnd(std::string_view(buffer.get() + start, end - start), true);
    while (const void* newline = lineEnd == 0 ? nullptr : std::memchr(buffer.get() + start, lineEnd, end - start)) {
        const auto stop = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.get());
        reader.Line(std::string_view(buffer.get() + start, stop - start));
        start = stop + 1;
    }
    if (end > start) reader.Line(std::string_view(buffer.get() + start, end - start));
    return reader.Finish();
}

template <class Body>
PriceFile Guarded(const std::string& name, std::size_t* lines, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        throw PriceFileError(PriceFileProblem::TooLarge,
                             fmt::format("{}: out of memory while reading the file (after line {})", name, *lines));
    } catch (const std::length_error&) {
        throw PriceFileError(PriceFileProblem::TooLarge,
                             fmt::format("{}: too large to hold (after line {})", name, *lines));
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
        if (fd < 0) {
            throw PriceFileError(PriceFileProblem::CannotOpen,
                                 fmt::format("{}: cannot open the file: {}", path, SystemError(errno)));
        }
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd > 0) ::close(fd);
        }
    } closer{standardInput ? -1 : fd};
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        throw PriceFileError(PriceFileProblem::CannotOpen, path + ": is a directory, not a price file");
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
                    throw PriceFileError(PriceFileProblem::CannotOpen,
                                         fmt::format("{}: cannot read the file: {}", name, SystemError(errno)));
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
            if (in.bad()) throw PriceFileError(PriceFileProblem::CannotOpen, name + ": cannot read the input");
            return static_cast<std::size_t>(in.gcount());
        }, 0);
    });
}

PriceFile ParsePriceText(std::string_view text, const std::string& name, const ReadOptions& options) {
    Reader reader(name, options);
    reader.SizeHint(text.size());
    std::size_t lines = 0;
    return Guarded(name, &lines, [&] {
        const char lineEnd = LineEnd(text, true) == '\r' ? '\r' : '\n';
        std::size_t cursor = 0;
        while (cursor < text.size()) {
            const std::size_t stop = std::min(text.find(lineEnd, cursor), text.size());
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
        const PriceFileProblem problem = error.problem();
        return problem != PriceFileProblem::MissingColumn && problem != PriceFileProblem::NotText &&
               problem != PriceFileProblem::Empty;
    }
}

void MapColumn(ColumnMap& map, std::string_view role, std::string_view column) {
    role = Trim(role);
    column = Trim(column);
    const auto* found = std::find_if(std::begin(kColumnRoles), std::end(kColumnRoles),
                                     [&](std::string_view name) { return Folded(role) == name; });
    if (found == std::end(kColumnRoles)) {
        std::string roles;
        for (const std::string_view name : kColumnRoles) roles += (roles.empty() ? "" : ", ") + std::string(name);
        throw std::invalid_argument(fmt::format("'{}' is not a column role; the roles are {}", Excerpt(role), roles));
    }
    std::optional<ColumnChoice>& choice = map[static_cast<std::size_t>(found - std::begin(kColumnRoles))];
    if (choice) throw std::invalid_argument(fmt::format("the column for '{}' is given twice", *found));
    if (column.empty()) throw std::invalid_argument(fmt::format("{}= names no column", *found));
    if (column.front() == '#') {
        std::size_t number = 0;
        const std::string_view digits = column.substr(1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || number == 0) {
            throw std::invalid_argument(fmt::format("{}={}: a column number is #1, #2, ... (from 1)", *found,
                                                    Excerpt(column)));
        }
        choice = ColumnChoice{{}, number};
    } else {
        choice = ColumnChoice{std::string(column), 0};
    }
}

ColumnMap ParseColumnMap(std::string_view text) {
    ColumnMap map;
    while (!Trim(text).empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        const std::string_view pair = text.substr(0, comma);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) {
            throw std::invalid_argument(fmt::format("'{}' is not ROLE=NAME or ROLE=#N", Excerpt(Trim(pair))));
        }
        MapColumn(map, pair.substr(0, equals), pair.substr(equals + 1));
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    return map;
}

std::string ColumnMapText(const ColumnMap& map) {
    std::string text;
    for (std::size_t r = 0; r < kRoleCount; ++r) {
        if (!map[r]) continue;
        text += fmt::format("{}{}={}", text.empty() ? "" : ",", kColumnRoles[r],
                            map[r]->number > 0 ? fmt::format("#{}", map[r]->number) : map[r]->name);
    }
    return text;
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
