// Where a chart's axes carry labels: round prices on the price axis, and on
// the time axis the bars where a year, month, day or round time of day
// begins. Pure functions of the bars and the room there is, so each can be
// checked alone; the SVG writer places what they return.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "prices/dates.h"

namespace qorb::tool::ticks {

// 1, 2 or 5 times a power of ten, giving about `count` steps over span.
[[nodiscard]] double NiceStep(double span, int count);

// The decimals a price axis with this step needs (0 to 6).
[[nodiscard]] int DecimalsFor(double step);

struct PriceTick {
    double price;
    std::string text;
};

// Multiples of a nice step from low to high, about `count` of them, written
// with the decimals the step needs.
[[nodiscard]] std::vector<PriceTick> LinearPrices(double low, double high, int count);

// Prices 1, 2 and 5 times a power of ten on a logarithmic axis (1 and 3 when
// a decade has less room, only the powers of ten when less still).
[[nodiscard]] std::vector<PriceTick> LogPrices(double low, double high, double pixelsPerDecade);

struct TimeTick {
    std::size_t position;  // the bar
    std::string text;
    int priority;  // larger first: years over months over days over times of day
};

// Daily or coarser bars (times[first, end)): a label where the year changes,
// where the month does (under ten years in view), and where the day does
// (under a year in view, when `slot` pixels per bar leave room every few bars).
[[nodiscard]] std::vector<TimeTick> CalendarTimes(std::span<const prices::Timestamp> times, std::size_t first,
                                                  std::size_t end, double slot);

// Bars with times of day: a label at the start of each interval of a round
// length (1 s to 12 h, the shortest that leaves `width` pixels room for the
// labels, counting only traded time), the day where it changes, the month
// and year above.
[[nodiscard]] std::vector<TimeTick> IntradayTimes(std::span<const prices::Timestamp> times, std::size_t first,
                                                  std::size_t end, double width);

// Bars without understood dates: "bar N" at about ten round bar numbers.
[[nodiscard]] std::vector<TimeTick> BarNumbers(std::size_t first, std::size_t count);

// The ticks that get a label: the most important first, each kept when it
// lies inside [left, right] and at least `room` pixels from every one kept;
// x(position) is where a bar is drawn. Returned in the order kept.
template <class X>
[[nodiscard]] std::vector<const TimeTick*> Placed(const std::vector<TimeTick>& ticks, X x, double left, double right,
                                                  double room);

}  // namespace qorb::tool::ticks

#include "tools/qorb/chart/ticks_placed.inl"
