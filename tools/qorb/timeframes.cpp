#include "tools/qorb/timeframes.h"

#include <fmt/format.h>

namespace qorb::tool {

TimeframeBars AtTimeframe(PriceFile file, const std::optional<Timeframe>& timeframe, const ResampleOptions& options) {
    if (!timeframe) {
        TimeframeBars bars;
        bars.prices = std::move(file);
        return bars;
    }
    return AtTimeframe(file, *timeframe, options);
}

TimeframeBars AtTimeframe(const PriceFile& file, const Timeframe& timeframe, const ResampleOptions& options) {
    prices::ResampledFile resampled = prices::Resample(file, timeframe, options);
    TimeframeBars bars;
    bars.prices = std::move(resampled.prices);
    bars.timeframe = timeframe;
    bars.firstBar = std::move(resampled.firstBar);
    bars.lastIncomplete = resampled.lastIncomplete;
    bars.lastEnd = resampled.lastEnd;
    return bars;
}

std::string IncompleteNote(const TimeframeBars& bars) {
    if (!bars.lastIncomplete || !bars.timeframe) return "";
    // The bucket's end written as the bars' dates are.
    const prices::Dates end = prices::Dates::FromTimes({bars.lastEnd}, bars.prices.dates);
    return fmt::format("{}: the last {} bar ({}) is still open: the file ends before {}", bars.prices.path,
                       prices::NameOf(*bars.timeframe), bars.prices.dates.back(), end.front());
}

Column IncompleteColumn(const TimeframeBars& bars) {
    std::vector<float> values(bars.prices.size(), 0.0F);
    if (bars.lastIncomplete && !values.empty()) values.back() = 1.0F;
    return Column::Numbers("incomplete", std::move(values));
}

}  // namespace qorb::tool
