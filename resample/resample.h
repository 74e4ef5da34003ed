// Resampling: bars of a fine timeframe into a coarser one, on the clock.
//
//   const Timeframe tf = ParseTimeframe("30min");
//   const ResampledFile coarse = Resample(ReadPriceFile("es-1min.csv"), tf);
//   if (coarse.lastIncomplete) ...   // the last 30-minute bar is still open
//
// A coarse bar takes the first open, the highest high, the lowest low, the
// last close and the summed volume of the fine bars in its bucket, and the
// bucket's start as its time. Buckets are aligned to the clock: minutes and
// hours count from the start of the day (a 5-minute bar starts at :00, :05,
// ...; a 4-hour bar at 00:00, 04:00, ...), a day starts at midnight of the
// file's own time, a week on Monday, a month on the 1st. The day's start can
// be moved for sessions that cross midnight (ResampleOptions::dayStart); the
// intraday buckets then count from it, and weeks and months start with the
// day that starts there. Buckets no bar falls into make no bar.
//
// Linear in the bars, one pass, and no allocation per bar: the outputs are
// reserved once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "prices/dates.h"
#include "prices/price_file.h"

namespace qorb::prices {

// A bar length: a count of seconds, minutes, hours, days, weeks or months.
struct Timeframe {
    enum class Unit : std::uint8_t { kSecond, kMinute, kHour, kDay, kWeek, kMonth };
    Unit unit = Unit::kMinute;
    std::int32_t count = 1;
    friend bool operator==(const Timeframe&, const Timeframe&) = default;
};

// A timeframe or resampling request that cannot be honoured; the message says
// what and why.
class TimeframeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// "30min", "1h", "4h", "1d", "1w", "1mo", "15s" (any case; also "sec",
// "hour", "day", "week", "month" and their plurals). A bare "m" is refused as
// ambiguous (minute or month). Minutes, hours and seconds may not exceed a day.
// Throws TimeframeError naming the text.
Timeframe ParseTimeframe(std::string_view text);

// A comma-separated list, e.g. "5min,1h,1d"; empty items and repeats are errors.
std::vector<Timeframe> ParseTimeframes(std::string_view text);

// The short name: "30min", "1h", "1d", "1w", "1mo", "15s".
std::string NameOf(const Timeframe& timeframe);

// The shortest a bar of this timeframe can be, in milliseconds (a month: 28 days).
Timestamp ShortestLength(const Timeframe& timeframe);

// The spacing of a series of times: the smallest step between consecutive
// times, in milliseconds; nothing for fewer than two times.
std::optional<Timestamp> SmallestStep(std::span<const Timestamp> times);

// A step in words of the timeframe names: "1min", "1d", "1mo" (28 to 31 days), "90s", "250ms".
std::string DescribeStep(Timestamp step);

// A signed time of day offset: "-6h", "+17h", "-330min", "8:30", "-06:00".
// Throws TimeframeError unless strictly between -24h and +24h.
Timestamp ParseDayStart(std::string_view text);

struct ResampleOptions {
    // The day of date D runs from D 00:00 + dayStart to D+1 00:00 + dayStart;
    // negative when the session opens the evening before (-6h: 18:00). Strictly
    // between -24 and +24 hours.
    Timestamp dayStart = 0;
};

// Resampled bars: one entry per non-empty bucket, in time order. `open` and
// `volume` are empty when the input had none.
struct ResampledBars {
    std::vector<Timestamp> times;  // bucket starts
    std::vector<float> open, high, low, close;
    std::vector<double> volume;
    std::vector<std::size_t> firstBar;  // the first input bar of each bucket (input position)
    // The last bucket ends after the last input bar does (the input's bar
    // length taken as its smallest step): the bar is still open.
    bool lastIncomplete = false;
    Timestamp lastEnd = 0;  // where the last bucket ends on the clock
    [[nodiscard]] std::size_t size() const { return times.size(); }
};

// The resampling itself. `times` strictly increasing (an equal or earlier time
// is an error naming both bars); high, low, close of the same length; open and
// volume of the same length or empty. Volume is summed over the bars that have
// one (NaN where no bar of the bucket has one). Throws TimeframeError for a
// timeframe finer than the input's step (naming both) or a bad day start, and
// std::invalid_argument for unequal lengths or disordered times.
ResampledBars Resample(std::span<const Timestamp> times, std::span<const float> open, std::span<const float> high,
                       std::span<const float> low, std::span<const float> close, std::span<const double> volume,
                       const Timeframe& timeframe, const ResampleOptions& options = {});

struct ResampledFile {
    PriceFile prices;                   // the coarse bars, dates printed in the file's own form where it can
    std::vector<std::size_t> firstBar;  // the first bar of the file in each coarse bar
    bool lastIncomplete = false;
    Timestamp lastEnd = 0;
};

// A price file resampled. A file whose dates were not read as times (no date
// column, or dates not understood) is refused with a TimeframeError naming it.
ResampledFile Resample(const PriceFile& file, const Timeframe& timeframe, const ResampleOptions& options = {});

}  // namespace qorb::prices
