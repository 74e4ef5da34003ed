// `qorb replay`: the history of one price file as the tool writes it, one
// flat row per event (a record set, moved, confirmed, withdrawn, dropped,
// extended, closed or changed; a trading point shown or gone), in the order
// the bars arrived. Applied from the first row, the rows rebuild the records
// `qorb structure` lists for the file cut after any bar, and the points of
// `qorb points --hindsight` on it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qorb/history.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/table.h"
#include "tools/qorb/timeframes.h"

namespace qorb::tool {

// The events of the bars analysed (`bars.prices`), every one of them.
std::vector<qorb::Event> EventsOfFile(const PriceFile& prices, const qorb::Options& options,
                                      const qorb::PointOptions& points);

// The times of the bars, as the history takes them: empty when the file's
// dates are not understood.
std::span<const std::int64_t> TimesOf(const PriceFile& prices);

// The rows of the events at or after bar `from`. Columns:
//   at_bar, at_date, [known_at], record, level, event, revision,
//   status, direction, start_bar, end_bar, start, end, start_price, end_price (moves),
//   band_top .. move (zones, as `qorb structure` writes them),
//   from_bar, from, from_price (a move's end before a `moved`),
//   bar, date, price, point, side, zone, first_leg_start .. second_strength,
//   voided_bar, voided_date (points).
// Cells a record lacks are empty. known_at (only when `bars` was resampled):
// the date of the last bar of the file in the event's bar, since a coarse bar
// is known whole only at its close. `fine` is the file as read.
std::vector<Column> ReplayColumns(const TimeframeBars& bars, const PriceFile& fine, std::span<const qorb::Event> log,
                                  std::size_t from);

}  // namespace qorb::tool
