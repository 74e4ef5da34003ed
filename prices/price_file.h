// Reading one price series from a text file: a header row, then one row per
// bar. The reader streams (memory bounded by the bars kept), allocates nothing
// per row, keeps times as numbers and says what it did and why it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "prices/dates.h"

namespace qorb::prices {

// The dates of a price file, one per bar: times as numbers, printed on demand
// the way the file wrote them (for the numeric forms read since the first
// release) or as ISO 8601 (every other form, Unix times included). When the
// file's date column is not understood the texts are kept as written and
// there are no times.
class Dates {
public:
    std::vector<Timestamp> times;  // one per bar when understood; empty otherwise

    [[nodiscard]] std::size_t size() const { return times.empty() ? textEnds_.size() : times.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Whether the file's dates were read as times (false: none, or not understood).
    [[nodiscard]] bool understood() const { return !times.empty(); }
    // Whether any bar has a time of day other than midnight, or the file wrote times.
    [[nodiscard]] bool hasTimeOfDay() const { return timeOfDay_; }

    // The text of bar i, into `out` (kMaxDateText bytes at least, or the kept text's size).
    [[nodiscard]] std::string_view Text(std::size_t i, char* out) const;
    [[nodiscard]] std::string operator[](std::size_t i) const;
    [[nodiscard]] std::string front() const { return (*this)[0]; }
    [[nodiscard]] std::string back() const { return (*this)[size() - 1]; }
    [[nodiscard]] std::vector<std::string> Texts() const;
    void clear();

    // Dates of bars made from other bars (resampling): `times` printed in the
    // form of `like`, or as ISO 8601 when that form cannot show them.
    [[nodiscard]] static Dates FromTimes(std::vector<Timestamp> times, const Dates& like);

    friend bool operator==(const Dates& dates, const std::vector<std::string>& texts);

private:
    friend class Reader;
    DateLayout layout_;
    bool timeOfDay_ = false;
    bool milliseconds_ = false;
    std::string text_;                  // texts as written, end to end, when kept
    std::vector<std::uint64_t> textEnds_;
    [[nodiscard]] bool KeepsText() const { return !textEnds_.empty(); }
};

struct PriceFile {
    std::string path;                // as given; "standard input" for "-"
    Dates dates;                     // empty when the file has no date column
    std::vector<float> open;         // empty when the file has no open column
    std::vector<float> high, low, close;
    // Empty when the file has no volume column; NaN where a row has none. In
    // double, so that volumes beyond 2^24 (16.7 million) stay exact.
    std::vector<double> volume;
    std::vector<std::string> notes;  // things the reader did that the user should know
    [[nodiscard]] std::size_t size() const { return high.size(); }
};

// What went wrong and where: the message names the file, the 1-based line and,
// for a bad value, the column by name and 1-based number, with a short escaped
// excerpt of the bad text.
class PriceFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class MissingValues : std::uint8_t {
    Fail,  // an empty or missing price is an error naming file, line and column
    Skip,  // rows whose open, high, low or close is missing are dropped, with a note
};

struct ReadOptions {
    MissingValues missing = MissingValues::Fail;
    // A caller with no use for the opens or the volumes leaves them out of the
    // PriceFile (a screen needs highs, lows and closes; a formula prints no
    // price). Opens are still checked: a bad or missing open fails or skips the
    // row as it would otherwise.
    bool keepOpen = true;
    bool keepVolume = true;
};

// The longest line the reader takes; a longer one is an error naming the line.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

// The file's header row (after any blank lines, a UTF-8 byte order mark and
// leading '#' comment lines) names the columns, in any order and any case:
//   time: date, datetime, timestamp, time, open_time, t (the first present);
//         a date column with a separate time column holding times of day is
//         read as one timestamp
//   open (o), high (h), low (l), close (c; else last; else adj close), volume (vol, v)
// high, low and close are required; every other column is ignored. Fields are
// separated by commas, semicolons or tabs (whichever the header has most of),
// with optional double quotes. A semicolon file may write decimal commas;
// thousands separators are read where the value leaves no doubt. Rows are
// oldest first; a file whose times run newest first is reversed with a note;
// other disorder or a repeated time is an error naming the line. "-" reads
// standard input.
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
