/*
 * Builds the bars a command analyses and the words its outputs use for them. AtTimeframe either
 * keeps the file's own bars, recording only their smallest step, or resamples through
 * prices::Resample and copies out the first-bar map, the open-last-bar flag and that bucket's end.
 * IncompleteNote and IncompleteColumn read those last two fields back. DescribeBars, InWords and
 * StepInWords turn a timeframe and the file's step into the phrases headers print.
 */
#include "tools/qorb/timeframes.h"

#include <fmt/format.h>

namespace qorb::tool {

TimeframeBars AtTimeframe(PriceFile file, const std::optional<Timeframe>& timeframe, const ResampleOptions& options) {
    if (!timeframe) {
        TimeframeBars bars;
        // The step is taken before the next line moves the file into the result, while
        // file.dates.times still holds the times.
        bars.fileStep = prices::SmallestStep(file.dates.times);
        bars.prices = std::move(file);
        return bars;
    }
    // The file is passed on as an lvalue, so the resampling overload only reads it through its
    // const reference.
    return AtTimeframe(file, *timeframe, options);
}

TimeframeBars AtTimeframe(const PriceFile& file, const Timeframe& timeframe, const ResampleOptions& options) {
    prices::ResampledFile resampled = prices::Resample(file, timeframe, options);
    TimeframeBars bars;
    bars.fileStep = prices::SmallestStep(file.dates.times);
    bars.prices = std::move(resampled.prices);
    bars.timeframe = timeframe;
    bars.firstBar = std::move(resampled.firstBar);
    bars.lastIncomplete = resampled.lastIncomplete;
    bars.lastEnd = resampled.lastEnd;
    return bars;
}

std::string IncompleteNote(const TimeframeBars& bars) {
    // Unresampled bars never carry a note, even if lastIncomplete were set.
    if (!bars.lastIncomplete || !bars.timeframe) return "";
    // The bucket's end written as the bars' dates are.
    const prices::Dates end = prices::Dates::FromTimes({bars.lastEnd}, bars.prices.dates);
    return fmt::format("{}: the last {} bar ({}) is still open: the file ends before {}", bars.prices.path,
                       prices::NameOf(*bars.timeframe), bars.prices.dates.back(), end.front());
}

namespace {

using Unit = Timeframe::Unit;

std::string Counted(std::int64_t count, std::string_view unit) {
    // Counted(1, "hour") gives "1 hour" and Counted(30, "minute") gives "30 minutes"; any count
    // other than 1, zero included, takes the s.
    return fmt::format("{} {}{}", count, unit, count == 1 ? "" : "s");
}

}  // namespace

std::string InWords(const Timeframe& timeframe) {
    constexpr std::string_view kUnits[] = {"second", "minute", "hour", "day", "week", "month"};
    // The unit's enum value indexes the array, so the order of Timeframe::Unit must match it, from
    // seconds (0) through months (5).
    return Counted(timeframe.count, kUnits[static_cast<std::size_t>(timeframe.unit)]);
}

std::string StepInWords(prices::Timestamp step) {
    // The step as the timeframe it names ("1mo" is 28 to 31 days), when it names one.
    try {
        return InWords(prices::ParseTimeframe(prices::DescribeStep(step)));
    } catch (const prices::TimeframeError&) {
        // When the description names no timeframe, it is returned as written; for example, "250ms"
        // stays "250ms".
        return prices::DescribeStep(step);
    }
}

std::string DescribeBars(const std::optional<Timeframe>& timeframe, const std::optional<prices::Timestamp>& fileStep) {
    if (timeframe) {
        // For example, a 1h timeframe over a 60 s step gives "1 hour bars, resampled from 1
        // minute"; without times it gives "1 hour bars, resampled".
        return fileStep ? InWords(*timeframe) + " bars, resampled from " + StepInWords(*fileStep)
                        : InWords(*timeframe) + " bars, resampled";
    }
    return fileStep ? StepInWords(*fileStep) + " bars, as in the file" : "bars as in the file";
}

std::string DescribeBars(const TimeframeBars& bars) { return DescribeBars(bars.timeframe, bars.fileStep); }

Column IncompleteColumn(const TimeframeBars& bars) {
    std::vector<float> values(bars.prices.size(), 0.0F);
    // Only the last cell can be 1, and only when the last bucket is open; a file with no bars
    // gives an empty column.
    if (bars.lastIncomplete && !values.empty()) values.back() = 1.0F;
    return Column::Numbers("incomplete", std::move(values));
}

}  // namespace qorb::tool
