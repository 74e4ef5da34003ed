// Reading one price series from a text file: a header row, then one row per
// bar. The reader streams (memory bounded by the bars kept), allocates nothing
// per row, keeps times as numbers and says what it did and why it stopped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "prices/dates.h"

namespace qorb::prices {

// The dates of a price file, one per bar: times as numbers (wall clock as
// written), printed on demand in one form, ISO 8601 with the offset the file
// wrote (FormatIso), whatever form the file used; the file's own texts only
// through Written. When the file's date column is not understood the texts
// are kept as written and there are no times.
class Dates {
public:
    std::vector<Timestamp> times;  // one per bar when understood; empty otherwise
    // The offset from UTC the file wrote after each bar's time (kNoOffset
    // where a row wrote none); empty when no row wrote one.
    std::vector<UtcOffset> offsets;

    [[nodiscard]] std::size_t size() const { return times.empty() ? kept_.ends.size() : times.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Whether the file's dates were read as times (false: none, or not understood).
    [[nodiscard]] bool understood() const { return !times.empty(); }
    // Whether any bar has a time of day other than midnight, or the file wrote times.
    [[nodiscard]] bool hasTimeOfDay() const { return timeOfDay_; }

    // The text of bar i, into `out` (kMaxDateText bytes at least): FormatIso of
    // its time and offset; the kept text when the dates were not understood.
    [[nodiscard]] std::string_view Text(std::size_t i, char* out) const;
    // The offset the file wrote after bar i's time, kNoOffset when none.
    [[nodiscard]] UtcOffset Offset(std::size_t i) const { return i < offsets.size() ? offsets[i] : kNoOffset; }
    // The date of bar i exactly as the file wrote it (a separate time of day
    // after a space) when the reader kept it (ReadOptions::writtenDates), else Text.
    [[nodiscard]] std::string_view Written(std::size_t i, char* out) const;
    [[nodiscard]] std::string operator[](std::size_t i) const;
    [[nodiscard]] std::string front() const { return (*this)[0]; }
    [[nodiscard]] std::string back() const { return (*this)[size() - 1]; }
    [[nodiscard]] std::vector<std::string> Texts() const;
    void clear();

    // Dates of bars made from other bars (resampling): `times`, with the
    // offset of `like` when all its bars wrote the same one.
    [[nodiscard]] static Dates FromTimes(std::vector<Timestamp> times, const Dates& like);

    friend bool operator==(const Dates& dates, const std::vector<std::string>& texts);

private:
    friend class Reader;
    // Texts end to end, one a bar: no allocation per bar.
    struct TextList {
        std::string text;
        std::vector<std::uint64_t> ends;
        [[nodiscard]] bool empty() const { return ends.empty(); }
        [[nodiscard]] std::string_view operator[](std::size_t i) const {
            const std::uint64_t begin = i == 0 ? 0 : ends[i - 1];
            return std::string_view(text).substr(begin, ends[i] - begin);
        }
        void push_back(std::string_view more) {
            text.append(more);
            ends.push_back(text.size());
        }
        void Reverse();
        void clear() {
            text.clear();
            ends.clear();
        }
    };
    DateLayout layout_;
    bool timeOfDay_ = false;
    bool milliseconds_ = false;
    TextList kept_;     // texts as written when the reader could not print them back from the times
    TextList written_;  // every text as written, when asked for
    [[nodiscard]] bool KeepsText() const { return !kept_.empty(); }
};

struct PriceFile {
    std::string path;                // as given; "standard input" for "-"
    Dates dates;                     // empty when the file has no date column
    std::vector<float> open;         // empty when the file has no open column
    std::vector<float> high, low, close;
    // Empty when the file has no volume column; NaN where a row has none. In
    // double, so that volumes beyond 2^24 (16.7 million) stay exact.
    std::vector<double> volume;
    // The open, high, low and close as the file wrote them, in double (printed
    // back they read as written), when ReadOptions::writtenPrices asked for
    // them; empty otherwise. The analysis takes the float columns above, each
    // read from the text itself (never through the double).
    struct Written {
        std::vector<double> open, high, low, close;
    } written;
    std::vector<std::string> notes;  // things the reader did that the user should know
    // The questions of form the rows left open (each also said in a note): a
    // later row may still show the file's decimal mark, or a day above 12
    // that settles its day/month order. A follower of a growing file reads the
    // whole file again until both are settled.
    struct Unsettled {
        bool decimalMark = false;
        bool dayMonthOrder = false;
    } unsettled;
    [[nodiscard]] std::size_t size() const { return high.size(); }
};

// What went wrong, for callers that act on it (a scan telling price files
// from other files); the message is for people.
enum class PriceFileProblem : std::uint8_t {
    CannotOpen,     // no such file, no permission, a directory, a read error
    NotText,        // NUL bytes, a header that is not UTF-8, a line over the limit
    Empty,          // nothing but blank lines and comments
    MissingColumn,  // the header names no high, low or close
    NoRows,         // a header and no price rows (or every row skipped)
    BadRow,         // a row the reader cannot take: a bad or missing value, a quote never closed
    BadOrder,       // rows out of time order, a repeated time, mixed day/month orders
    TooLarge,       // out of memory, or more bars than a series holds
};

// What went wrong and where: the message names the file, the 1-based line and,
// for a bad value, the column by name and 1-based number, with a short escaped
// excerpt of the bad text.
class PriceFileError : public std::runtime_error {
public:
    PriceFileError(PriceFileProblem problem, const std::string& message)
        : std::runtime_error(message), problem_(problem) {}
    [[nodiscard]] PriceFileProblem problem() const { return problem_; }

private:
    PriceFileProblem problem_;
};

// The names a header may give each column, in order of preference (the first
// present wins), matched in any case. The one list: the tool's help and README
// table and the Python package's DataFrame columns are read from it.
inline constexpr std::string_view kTimeNames[] = {"date",      "time",      "datetime",  "timestamp",
                                                  "open_time", "open time", "date_time", "t"};
inline constexpr std::string_view kTimeOfDayNames[] = {"time"};  // beside a column named "date"
inline constexpr std::string_view kOpenNames[] = {"open", "o"};
inline constexpr std::string_view kHighNames[] = {"high", "h"};
inline constexpr std::string_view kLowNames[] = {"low", "l"};
inline constexpr std::string_view kCloseNames[] = {"close", "c", "last", "adj close", "adj_close", "adjclose",
                                                   "adjusted close", "price"};
inline constexpr std::string_view kVolumeNames[] = {"volume", "vol", "v", "tickvol"};
struct ColumnAliases {
    std::string_view column;
    std::span<const std::string_view> names;
};
inline constexpr ColumnAliases kColumnAliases[] = {
    {"time", kTimeNames}, {"time of day", kTimeOfDayNames}, {"open", kOpenNames},     {"high", kHighNames},
    {"low", kLowNames},   {"close", kCloseNames},           {"volume", kVolumeNames},
};

// What the user may name a column for (--columns ROLE=NAME, ROLE=#N), in
// the order of the ColumnMap: date (a date, a date-time or Unix time in
// seconds or milliseconds), time (a time of day beside the date), the prices
// and the volume.
inline constexpr std::string_view kColumnRoles[] = {"date", "time", "open", "high", "low", "close", "volume"};
inline constexpr std::size_t kRoleCount = std::size(kColumnRoles);

// The column the user named for a role: by its header name (any case, with
// or without angle brackets), or by its number from 1 (`number` > 0), which
// also reads files without a header.
struct ColumnChoice {
    std::string name;
    std::size_t number = 0;
    friend bool operator==(const ColumnChoice&, const ColumnChoice&) = default;
};
using ColumnMap = std::array<std::optional<ColumnChoice>, kRoleCount>;

// Adds ROLE=COLUMN to `map`: COLUMN a header name or #N. Throws
// std::invalid_argument saying what is wrong (an unknown role, a role given
// twice, #0, an empty name).
void MapColumn(ColumnMap& map, std::string_view role, std::string_view column);
// "close=Price,date=#1": MapColumn for each comma-separated ROLE=COLUMN.
ColumnMap ParseColumnMap(std::string_view text);
// ROLE=COLUMN,... back, for messages.
std::string ColumnMapText(const ColumnMap& map);

enum class MissingValues : std::uint8_t {
    Fail,  // an empty or missing price is an error naming file, line and column
    Skip,  // rows whose open, high, low or close is missing are dropped, with a note
};

struct ReadOptions {
    MissingValues missing = MissingValues::Fail;
    // A caller with no use for the opens or the volumes leaves them out of the
    // PriceFile (a screen needs highs, lows and closes; a formula prints no
    // price). They are still read: a bad or missing open fails or skips the
    // row, and a volume's syntax counts, as they would otherwise.
    bool keepOpen = true;
    bool keepVolume = true;
    // A caller that prints the file's own columns back (or hands them to the
    // user) keeps them as written as well: the prices in PriceFile::written,
    // the dates' texts for Dates::Written. Nobody else pays for the copies.
    bool writtenPrices = false;
    bool writtenDates = false;
    // Columns the user named; the other roles are found by their names
    // (kColumnAliases) in the header. When every role given is a number and
    // the first line holds numbers there, the file has no header.
    ColumnMap columns;
};

// The longest line the reader takes; a longer one is an error naming the line.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

// The file's header row (after any blank lines, a UTF-8 byte order mark and
// leading '#' comment lines) names the columns, in any order and any case, by
// the names of kColumnAliases; a date column with a separate time column
// holding times of day is read as one timestamp (a date column that already
// holds a time beside one is refused). Names in angle brackets (<CLOSE>, as
// some trading terminals export) are the names within. ReadOptions::columns
// names columns the names do not find. A file without a header whose rows
// start with an open time in milliseconds and then open, high, low, close and
// volume (an exchange's candle export) is read as such, with a note. high,
// low and close are required; every other column is ignored. Lines end in LF, CRLF or CR alone. Fields are
// separated by commas, semicolons or tabs (whichever the header has most of),
// with optional double quotes. The decimal mark and the day/month order are
// decided on the whole file (see README, "Price files"). Rows are oldest
// first; a file whose times run newest first is reversed with a note; other
// disorder or a repeated time is an error naming the line. "-" reads standard
// input.
//
// One reading whatever the caller keeps: the rows, the prices, the notes and
// whether the file is accepted do not depend on ReadOptions::keepOpen or
// keepVolume (the opens and volumes are read and checked either way).
PriceFile ReadPriceFile(const std::string& path, const ReadOptions& options = {});
PriceFile ReadPriceStream(std::istream& in, const std::string& name, const ReadOptions& options = {});
PriceFile ParsePriceText(std::string_view text, const std::string& name, const ReadOptions& options = {});

// Whether the first line of a file (after comments) names high, low and close:
// how `scan` tells price files from other text files in a folder.
bool LooksLikePriceFile(const std::string& path);

// A sortable key (milliseconds) for a date or date-time text, or nothing when
// the text is not a form ParseDate knows.
std::optional<Timestamp> DateKey(std::string_view text);

// Calendar parts of a date text; nothing when the text is not a date or is Unix time.
std::optional<CalendarDate> ParseCalendarDate(std::string_view text);

// At most `limit` bytes of `text` for a message: printable ASCII and valid
// UTF-8 as they are, every other byte as \xNN, "..." when cut.
std::string Excerpt(std::string_view text, std::size_t limit = 40);

}  // namespace qorb::prices
