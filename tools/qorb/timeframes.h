// Timeframes in the tool: the bars a command analyses, either the file's own
// or the file resampled to a coarser timeframe (--timeframe), with what the
// outputs say about a last bar that is still open.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "resample/resample.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/table.h"

namespace qorb::tool {

using prices::ResampleOptions;
using prices::Timeframe;

// The bars of one timeframe.
struct TimeframeBars {
    PriceFile prices;
    std::optional<Timeframe> timeframe;  // none: the file's own bars
    std::vector<std::size_t> firstBar;   // the first bar of the file in each bar (resampled only)
    bool lastIncomplete = false;         // the last bar is a bucket the file ends inside
    prices::Timestamp lastEnd = 0;       // where that bucket ends
    std::optional<prices::Timestamp> fileStep;  // the file's own spacing (its smallest step), when it has times
};

// The file's own bars when `timeframe` is none, else the file resampled.
TimeframeBars AtTimeframe(PriceFile file, const std::optional<Timeframe>& timeframe, const ResampleOptions& options);
TimeframeBars AtTimeframe(const PriceFile& file, const Timeframe& timeframe, const ResampleOptions& options);

// "the last 30min bar (2024-01-12 15:30) is still open: the file ends before
// 16:00"; empty when the last bar is complete.
std::string IncompleteNote(const TimeframeBars& bars);

// The bars in words, as every header that describes a series says it: "1 hour
// bars, resampled from 1 minute", "1 day bars, as in the file", "bars as in
// the file" (no times). `fileStep`: the spacing of the file's own bars.
std::string DescribeBars(const std::optional<Timeframe>& timeframe, const std::optional<prices::Timestamp>& fileStep);
std::string DescribeBars(const TimeframeBars& bars);

// A timeframe or a step in words: "1 hour", "30 minutes", "1 month"; a step
// that is no whole number of seconds as DescribeStep writes it ("250ms").
std::string InWords(const Timeframe& timeframe);
std::string StepInWords(prices::Timestamp step);

// One cell per bar: 1 on a last bar that is still open, 0 elsewhere.
Column IncompleteColumn(const TimeframeBars& bars);

}  // namespace qorb::tool
