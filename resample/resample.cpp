/*
 * Turns price bars of a fine timeframe into coarser bars aligned to the clock, and parses the
 * timeframe and day-start texts that ask for them. ParseTimeframe reads an optional count and a
 * unit spelling from kUnitNames and checks its bounds; ParseTimeframes and ParseDayStart build on
 * it. Resample first checks lengths, strict time order and that the timeframe is not finer than
 * the smallest step between bars. It then walks the bars once: a Clock maps a time to its bucket
 * [start, end), a bar at or past the current end opens a new output bar, and any other bar folds
 * into the last one. The PriceFile overload adds the file's path to errors and carries its dates'
 * form over to the bucket starts.
 */
#include "resample/resample.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace qorb::prices {
namespace {

// Lengths in milliseconds, the unit Timestamp counts in; kDay comes from the dates header.
constexpr Timestamp kSecond = 1000;
constexpr Timestamp kMinute = 60 * kSecond;
constexpr Timestamp kHour = 60 * kMinute;
constexpr Timestamp kDay = kMillisecondsPerDay;
constexpr Timestamp kWeek = 7 * kDay;
// 1970-01-01 was a Thursday: the first Monday is day 4.
constexpr std::int64_t kFirstMonday = 4;

using Unit = Timeframe::Unit;

struct UnitName {
    std::string_view text;
    Unit unit;
};

// Every spelling ParseTimeframe takes; the first of each unit is its short name.
constexpr std::array kUnitNames{
    UnitName{"s", Unit::kSecond},   UnitName{"sec", Unit::kSecond},   UnitName{"second", Unit::kSecond},
    UnitName{"seconds", Unit::kSecond},
    UnitName{"min", Unit::kMinute}, UnitName{"minute", Unit::kMinute}, UnitName{"minutes", Unit::kMinute},
    UnitName{"mins", Unit::kMinute}, UnitName{"t", Unit::kMinute},
    UnitName{"h", Unit::kHour},     UnitName{"hour", Unit::kHour},     UnitName{"hours", Unit::kHour},
    UnitName{"hr", Unit::kHour},
    UnitName{"d", Unit::kDay},      UnitName{"day", Unit::kDay},       UnitName{"days", Unit::kDay},
    UnitName{"w", Unit::kWeek},     UnitName{"week", Unit::kWeek},     UnitName{"weeks", Unit::kWeek},
    UnitName{"wk", Unit::kWeek},
    UnitName{"mo", Unit::kMonth},   UnitName{"month", Unit::kMonth},   UnitName{"months", Unit::kMonth},
    UnitName{"mon", Unit::kMonth},
};

// The first spelling listed for the unit in kUnitNames, so the table's order decides names such as
// "min" and "mo".
std::string_view ShortName(Unit unit) {
    for (const UnitName& name : kUnitNames) {
        if (name.unit == unit) return name.text;
    }
    return "?";
}

// A month counts as 28 days, its shortest length, which is what ShortestLength and the
// finer-than-input check rely on.
Timestamp UnitLength(Unit unit) {
    switch (unit) {
        case Unit::kSecond: return kSecond;
        case Unit::kMinute: return kMinute;
        case Unit::kHour: return kHour;
        case Unit::kDay: return kDay;
        case Unit::kWeek: return kWeek;
        case Unit::kMonth: return 28 * kDay;
    }
    return kDay;
}

// Rounds toward negative infinity where plain / truncates toward zero: FloorDiv(-1, 7) gives q =
// 0, a nonzero remainder with differing signs, so -1. Times before 1970 or before the day start
// then land in the earlier day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The casts to unsigned char keep std::isspace defined for bytes above 127.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string TimeText(Timestamp time) {
    char buffer[kMaxDateText];
    return {buffer, FormatDate(time, DateLayout{}, MillisecondOfDay(time) != 0, time % 1000 != 0, buffer)};
}

// The bucket a time falls in, on the clock: [start, end).
class Clock {
public:
    Clock(const Timeframe& timeframe, Timestamp dayStart) : timeframe_(timeframe), dayStart_(dayStart) {}

    // The trading day is found relative to dayStart first, so time - dayBegin is never negative
    // and the intraday case can use plain division. Example for 5min and dayStart 0 at 00:07:30:
    // 450000 / 300000 = 1, so the bucket is [00:05, 00:10).
    void Bucket(Timestamp time, Timestamp& start, Timestamp& end) const {
        const std::int64_t day = FloorDiv(time - dayStart_, kDay);  // the trading day the time belongs to
        const Timestamp dayBegin = day * kDay + dayStart_;
        const std::int64_t n = timeframe_.count;
        switch (timeframe_.unit) {
            case Unit::kSecond:
            case Unit::kMinute:
            case Unit::kHour: {
                const Timestamp length = n * UnitLength(timeframe_.unit);
                start = dayBegin + (time - dayBegin) / length * length;
                // With 7h the buckets start at 00:00, 07:00, 14:00 and 21:00, and the last one
                // ends at 24:00 instead of 28:00, so it never takes bars of the next day.
                end = std::min(start + length, dayBegin + kDay);  // a length that does not divide the day
                return;
            }
            case Unit::kDay: {
                // Groups of n days count from 1970-01-01: for 2d, day 5 gives FloorDiv(5, 2) = 2
                // and a start at day 4.
                start = FloorDiv(day, n) * n * kDay + dayStart_;
                end = start + n * kDay;
                return;
            }
            case Unit::kWeek: {
                // Weeks count from day 4, Monday 1970-01-05. For 1w, day 10 (Sunday 1970-01-11)
                // gives FloorDiv(6, 7) = 0, so its week starts on day 4.
                start = (kFirstMonday + FloorDiv(day - kFirstMonday, 7 * n) * 7 * n) * kDay + dayStart_;
                end = start + n * kWeek;
                return;
            }
            case Unit::kMonth: {
                // The month comes from the trading day, so with a day start of -6h a bar at 18:00
                // on 31 January falls in February. For 3mo, March 2024 is month 24290, which
                // floors to 24288, January 2024, giving calendar quarters.
                const CalendarDate date = CivilFromDays(day);
                const std::int64_t month = FloorDiv(std::int64_t{date.year} * 12 + (date.month - 1), n) * n;
                start = MonthStart(month);
                end = MonthStart(month + n);
                return;
            }
        }
    }

private:
    // Splits a month index back into year and month; FloorDiv keeps negative indexes in the right
    // year, and adding dayStart makes a month begin where its first trading day begins.
    [[nodiscard]] Timestamp MonthStart(std::int64_t month) const {
        const auto year = static_cast<int>(FloorDiv(month, 12));
        const auto monthOfYear = static_cast<int>(month - std::int64_t{year} * 12) + 1;
        return DaysFromCivil(year, monthOfYear, 1) * kDay + dayStart_;
    }

    Timeframe timeframe_;
    Timestamp dayStart_;
};

}  // namespace

// Takes an optional count (1 when absent) then a unit that may stand after spaces, as in "5 min".
Timeframe ParseTimeframe(std::string_view text) {
    const std::string_view trimmed = Trim(text);
    const auto bad = [&](std::string_view why) {
        return TimeframeError(fmt::format("bad timeframe '{}': {}", Excerpt(text), why));
    };
    if (trimmed.empty()) throw bad("empty (say e.g. 5min, 1h, 1d, 1w or 1mo)");
    std::size_t digits = 0;
    while (digits < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[digits]))) ++digits;
    std::int64_t count = 1;
    if (digits > 0) {
        // At most six digits, so from_chars always fits and the later cast to int32 keeps the
        // value.
        if (digits > 6) throw bad("the count is too large");
        std::from_chars(trimmed.data(), trimmed.data() + digits, count);
        // Catches "0min" and "00h" alike.
        if (count == 0) throw bad("the count must be at least 1");
    }
    const std::string unit = Lower(Trim(trimmed.substr(digits)));
    if (unit == "m") throw bad("'m' could be minutes or months: say min or mo");
    const auto found = std::find_if(kUnitNames.begin(), kUnitNames.end(),
                                    [&](const UnitName& name) { return name.text == unit; });
    if (found == kUnitNames.end()) {
        throw bad(unit.empty() ? "no unit (s, min, h, d, w or mo)" : "unknown unit (s, min, h, d, w or mo)");
    }
    const Timeframe timeframe{found->unit, static_cast<std::int32_t>(count)};
    // 25h is 90000000 ms, more than a day, and is refused; 24h and 1440min equal a day and pass.
    if (timeframe.unit <= Unit::kHour && count * UnitLength(timeframe.unit) > kDay) {
        throw bad("longer than a day: count in days (1d, 2d, ...)");
    }
    // Days, weeks and months are capped at 1000.
    if (timeframe.unit >= Unit::kDay && count > 1000) throw bad("the count is too large");
    return timeframe;
}

// Splits at commas; the last item runs to the end, and an empty item such as the one after a
// trailing comma is refused.
std::vector<Timeframe> ParseTimeframes(std::string_view text) {
    std::vector<Timeframe> timeframes;
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = text.find(',', begin);
        const std::string_view item = text.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
        if (Trim(item).empty()) throw TimeframeError(fmt::format("bad timeframe list '{}': an empty item", Excerpt(text)));
        const Timeframe timeframe = ParseTimeframe(item);
        // 1h and 60min make the same bars.
        const auto same = [&](const Timeframe& other) {
            // Intraday timeframes match by length, so 1h after 60min is a repeat; days, weeks and
            // months match only exactly, so 7d and 1w may both stand.
            return other == timeframe || (other.unit <= Unit::kHour && timeframe.unit <= Unit::kHour &&
                                          ShortestLength(other) == ShortestLength(timeframe));
        };
        if (std::any_of(timeframes.begin(), timeframes.end(), same)) {
            throw TimeframeError(fmt::format("bad timeframe list '{}': {} twice", Excerpt(text), NameOf(timeframe)));
        }
        timeframes.push_back(timeframe);
        if (comma == std::string_view::npos) break;
        begin = comma + 1;
    }
    return timeframes;
}

std::string NameOf(const Timeframe& timeframe) {
    return fmt::format("{}{}", timeframe.count, ShortName(timeframe.unit));
}

Timestamp ShortestLength(const Timeframe& timeframe) { return timeframe.count * UnitLength(timeframe.unit); }

// With strictly increasing times, as Resample requires, the result is above zero.
std::optional<Timestamp> SmallestStep(std::span<const Timestamp> times) {
    if (times.size() < 2) return std::nullopt;
    Timestamp step = std::numeric_limits<Timestamp>::max();
    for (std::size_t i = 1; i < times.size(); ++i) step = std::min(step, times[i] - times[i - 1]);
    return step;
}

// 28 to 31 days are named 1mo before the units are tried; otherwise the largest unit that divides
// the step wins. 90000 ms is not a whole minute, so it reads "90s"; a step of zero or below falls
// through to "ms".
std::string DescribeStep(Timestamp step) {
    if (step >= 28 * kDay && step <= 31 * kDay) return "1mo";
    for (const Unit unit : {Unit::kWeek, Unit::kDay, Unit::kHour, Unit::kMinute, Unit::kSecond}) {
        if (step > 0 && step % UnitLength(unit) == 0) return fmt::format("{}{}", step / UnitLength(unit), ShortName(unit));
    }
    return fmt::format("{}ms", step);
}

// A text with a colon is read as a time of day; any other must be a timeframe in hours, minutes or
// seconds. "-330min" gives 19800000 ms, then -19800000.
Timestamp ParseDayStart(std::string_view text) {
    std::string_view rest = Trim(text);
    const auto bad = [&](std::string_view why) {
        return TimeframeError(fmt::format("bad day start '{}': {}", Excerpt(text), why));
    };
    Timestamp sign = 1;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        sign = rest.front() == '-' ? -1 : 1;
        rest.remove_prefix(1);
    }
    Timestamp offset = 0;
    if (rest.find(':') != std::string_view::npos) {
        const auto time = ParseTimeOfDay(rest);
        if (!time) throw bad("not a time hh:mm");
        offset = *time;
    } else {
        Timeframe timeframe;
        try {
            timeframe = ParseTimeframe(rest);
        } catch (const TimeframeError&) {
            throw bad("say an offset from midnight such as -6h, 17h, -330min or 08:30");
        }
        if (timeframe.unit > Unit::kHour) throw bad("an offset in hours, minutes or seconds");
        offset = ShortestLength(timeframe);
    }
    // ParseTimeframe accepts 24h, so the full day is refused here; with the sign applied the
    // result lies strictly between -24h and +24h.
    if (offset >= kDay) throw bad("the offset must be less than a day");
    return sign * offset;
}

ResampledBars Resample(std::span<const Timestamp> times, std::span<const float> open, std::span<const float> high,
                       std::span<const float> low, std::span<const float> close, std::span<const double> volume,
                       const Timeframe& timeframe, const ResampleOptions& options) {
    const std::size_t n = times.size();
    if (high.size() != n || low.size() != n || close.size() != n || (!open.empty() && open.size() != n) ||
        (!volume.empty() && volume.size() != n)) {
        throw std::invalid_argument(fmt::format(
            "resample: times, high, low and close must have equal lengths (and open and volume, when given): "
            "{} times, {} open, {} high, {} low, {} close, {} volume",
            n, open.size(), high.size(), low.size(), close.size(), volume.size()));
    }
    if (timeframe.count < 1) throw TimeframeError(fmt::format("bad timeframe: a count of {}", timeframe.count));
    // The same range ParseDayStart keeps, checked again for options set directly.
    if (options.dayStart <= -kDay || options.dayStart >= kDay) {
        throw TimeframeError(fmt::format("bad day start: {} ms is a day or more", options.dayStart));
    }
    // Strict increase also makes every step positive for SmallestStep.
    for (std::size_t i = 1; i < n; ++i) {
        if (times[i] <= times[i - 1]) {
            throw std::invalid_argument(fmt::format(
                "resample: bar {} ({}) is {} bar {} ({}): times must increase strictly", i + 1, TimeText(times[i]),
                times[i] == times[i - 1] ? "at the same time as" : "before", i, TimeText(times[i - 1])));
        }
    }
    const std::optional<Timestamp> step = SmallestStep(times);
    // Resampling 1-minute bars to 30s is refused; an equal length such as 1min to 1min passes, and
    // daily bars pass for 1mo because a month counts as 28 days.
    if (step && ShortestLength(timeframe) < *step) {
        throw TimeframeError(fmt::format("{} is finer than the bars it would be made from ({}): resampling makes "
                                         "bars only coarser",
                                         NameOf(timeframe), DescribeStep(*step)));
    }

    ResampledBars out;
    // Room for every bucket the span of time can hold, or every bar when fewer.
    std::size_t room = n;
    // Reserves the span over the shortest bucket length plus two, for partial buckets at each end,
    // never more than n: bars from 09:00 to 16:00 at 1h give 7 + 2 = 9.
    if (n > 1) {
        const auto buckets = static_cast<std::uint64_t>((times[n - 1] - times[0]) / ShortestLength(timeframe)) + 2;
        room = static_cast<std::size_t>(std::min<std::uint64_t>(buckets, n));
    }
    out.times.reserve(room);
    out.firstBar.reserve(room);
    out.high.reserve(room);
    out.low.reserve(room);
    out.close.reserve(room);
    if (!open.empty()) out.open.reserve(room);
    if (!volume.empty()) out.volume.reserve(room);

    const Clock clock(timeframe, options.dayStart);
    // end starts at the lowest Timestamp so the first bar always opens a bucket.
    Timestamp start = 0, end = std::numeric_limits<Timestamp>::min();
    double volumeSum = 0.0;
    bool volumeSeen = false;
    // Pushes the running sum, or NaN when no bar of the bucket had a volume; it runs once per
    // bucket, so volume stays aligned with times.
    const auto closeVolume = [&] {
        if (!volume.empty()) {
            out.volume.push_back(volumeSeen ? volumeSum : std::numeric_limits<double>::quiet_NaN());
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Timestamp time = times[i];
        // The next bucket comes from this bar's own time, so buckets no bar falls into make no
        // output bar.
        if (time >= end) {
            if (!out.times.empty()) closeVolume();
            clock.Bucket(time, start, end);
            out.times.push_back(start);
            out.firstBar.push_back(i);
            if (!open.empty()) out.open.push_back(open[i]);
            out.high.push_back(high[i]);
            out.low.push_back(low[i]);
            out.close.push_back(close[i]);
            volumeSum = 0.0;
            volumeSeen = false;
        } else {
            if (high[i] > out.high.back()) out.high.back() = high[i];
            if (low[i] < out.low.back()) out.low.back() = low[i];
            out.close.back() = close[i];
        }
        // Runs for the bucket's first bar too; NaN volumes are left out of the sum.
        if (!volume.empty() && !std::isnan(volume[i])) {
            volumeSum += volume[i];
            volumeSeen = true;
        }
    }
    if (!out.times.empty()) {
        closeVolume();
        out.lastEnd = end;
        // The last input bar covers its own step; a bucket that reaches beyond it may still grow.
        out.lastIncomplete = times[n - 1] + step.value_or(0) < end;
    }
    return out;
}

ResampledFile Resample(const PriceFile& file, const Timeframe& timeframe, const ResampleOptions& options) {
    // Dates that were not read as times leave nothing to put on the clock.
    if (!file.dates.understood()) {
        throw TimeframeError(fmt::format(
            "{}: cannot resample to {}: {}", file.path, NameOf(timeframe),
            file.dates.empty() ? "the file has no date column"
                               : fmt::format("its dates are not read as times (first: '{}')", Excerpt(file.dates.front()))));
    }
    ResampledBars bars;
    try {
        bars = Resample(file.dates.times, file.open, file.high, file.low, file.close, file.volume, timeframe, options);
    } catch (const std::invalid_argument& error) {
        throw TimeframeError(fmt::format("{}: {}", file.path, error.what()));
    }
    ResampledFile resampled;
    resampled.prices.path = file.path;
    // The bucket starts go in together with the file's dates, from which the new dates take their
    // form.
    resampled.prices.dates = Dates::FromTimes(std::move(bars.times), file.dates);
    resampled.prices.open = std::move(bars.open);
    resampled.prices.high = std::move(bars.high);
    resampled.prices.low = std::move(bars.low);
    resampled.prices.close = std::move(bars.close);
    resampled.prices.volume = std::move(bars.volume);
    // Lets a caller map each coarse bar back to the file's bar where it begins.
    resampled.firstBar = std::move(bars.firstBar);
    resampled.lastIncomplete = bars.lastIncomplete;
    resampled.lastEnd = bars.lastEnd;
    return resampled;
}

}  // namespace qorb::prices
