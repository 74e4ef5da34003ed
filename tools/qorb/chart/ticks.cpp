/*
 * Computes where a chart's axes get labels. Price ticks start from NiceStep: a linear axis walks
 * multiples of that rounded step, and a logarithmic axis takes 1, 2 and 5 (or 1 and 3, or just 1)
 * times powers of ten, depending on the pixels per decade. Time ticks compare each bar with the
 * one before it and emit a tick wherever the year, month, day or a round clock interval changes.
 * Each tick carries a priority, so the placer can decide which labels win when they overlap.
 * BarNumbers serves bars without dates, and every function simply returns a fresh vector.
 */
#include "tools/qorb/chart/ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "tools/qorb/table.h"

namespace qorb::tool::ticks {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Scales the raw step into [1, 10) by its decade, then rounds it to 1, 2, 5 or 10. Example: span
// 37 over 8 steps gives raw 4.625, magnitude 1 and normal 4.625, which rounds to 5. Span 0.12 over
// 10 steps gives raw 0.012 and magnitude 0.01; normal 1.2 rounds to 1, so the step is 0.01.
double NiceStep(double span, int count) {
    const double raw = span / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double normal = raw / magnitude;
    const double nice = normal < 1.5 ? 1.0 : normal < 3.0 ? 2.0 : normal < 7.0 ? 5.0 : 10.0;
    return nice * magnitude;
}

// The decimals needed to show the step's leading digit. Step 0.05 has log10 -1.30, floor -2, so 2
// decimals; step 5 gives 0; step 50 gives -1, which is clamped to 0. The 1e-9 nudge keeps an exact
// power such as 0.1, whose log10 may come out just under -1, from getting an extra decimal.
int DecimalsFor(double step) { return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6); }

std::vector<PriceTick> LinearPrices(double low, double high, int count) {
    std::vector<PriceTick> ticks;
    const double step = NiceStep(high - low, count);
    const int decimals = DecimalsFor(step);
    // Counted in steps, so prices far larger than a step still end the walk.
    const double firstStep = std::ceil(low / step);
    // Starts at the first multiple at or above low and stops at 100 ticks. Example: low 12.3, high
    // 31, count 4 gives span 18.7 and step 5; firstStep is ceil(2.46) = 3, so the ticks are 15,
    // 20, 25 and 30.
    for (int k = 0; k < 100 && (firstStep + k) * step <= high; ++k) {
        const double price = (firstStep + k) * step;
        ticks.push_back({price, fmt::format("{:.{}f}", price, decimals)});
    }
    return ticks;
}

std::vector<PriceTick> LogPrices(double low, double high, double pixelsPerDecade) {
    std::vector<PriceTick> ticks;
    // Over 120 pixels a decade leaves room for three labels in each decade, and over 50 pixels for
    // two.
    const std::vector<double> multiples = pixelsPerDecade > 120.0 ? std::vector<double>{1, 2, 5}
                                          : pixelsPerDecade > 50.0 ? std::vector<double>{1, 3}
                                                                   : std::vector<double>{1};
    // The walk covers the decades from floor(log10 low) to ceil(log10 high), capped at 40.
    // Example: low 3, high 250, multiples {1, 3} give 3, 10, 30 and 100; 1, 300 and 1000 fall
    // outside and are skipped.
    const int firstPower = static_cast<int>(std::floor(std::log10(low)));
    const int lastPower = static_cast<int>(std::ceil(std::log10(high)));
    for (int power = firstPower; power <= lastPower && power - firstPower < 40; ++power) {
        for (const double multiple : multiples) {
            const double price = multiple * std::pow(10.0, power);
            if (price < low || price > high) continue;
            // Log ticks are written through FormatNumber at float precision, not with a fixed
            // decimal count.
            ticks.push_back({price, FormatNumber(static_cast<float>(price))});
        }
    }
    return ticks;
}

std::vector<TimeTick> CalendarTimes(std::span<const prices::Timestamp> times, std::size_t first, std::size_t end,
                                    double slot) {
    std::vector<TimeTick> ticks;
    if (end <= first) return ticks;
    const prices::CalendarDate a = prices::DateOf(times[first]);
    const prices::CalendarDate b = prices::DateOf(times[end - 1]);
    // Whole months between the first and last bar in view. This gates the month labels (under 120,
    // i.e. ten years) and the day labels (under 12).
    const int months = (b.year - a.year) * 12 + (b.month - a.month);
    // Days only when a label fits every few bars; then every stride-th bar.
    const auto stride = static_cast<std::size_t>(std::ceil(60.0 / slot));
    prices::CalendarDate before = a;
    // Starts one bar in, because a tick marks a change from the previous bar; the first bar in
    // view never gets one. Priorities: year 2, month 1, day 0.
    for (std::size_t position = first + 1; position < end; ++position) {
        const prices::CalendarDate date = prices::DateOf(times[position]);
        if (date.year != before.year) {
            ticks.push_back({position, std::to_string(date.year), 2});
        } else if (date.month != before.month && months < 120) {
            ticks.push_back({position, kMonths[date.month - 1], 1});
        } else if (date.day != before.day && months < 12 && stride <= 10 && position % stride == 0) {
            ticks.push_back({position, fmt::format("{} {}", kMonths[date.month - 1], date.day), 0});
        }
        before = date;
    }
    return ticks;
}

std::vector<TimeTick> IntradayTimes(std::span<const prices::Timestamp> times, std::size_t first, std::size_t end,
                                    double width) {
    std::vector<TimeTick> ticks;
    constexpr std::int64_t kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute;
    constexpr std::int64_t kIntervals[] = {kSecond,      2 * kSecond,  5 * kSecond,  10 * kSecond, 15 * kSecond,
                                           30 * kSecond, kMinute,      2 * kMinute,  5 * kMinute,  10 * kMinute,
                                           15 * kMinute, 30 * kMinute, kHour,        2 * kHour,    3 * kHour,
                                           4 * kHour,    6 * kHour,    12 * kHour};
    // Time in view, counting only the bars (not the nights and weekends
    // between sessions): the bars times the shortest step between two.
    std::int64_t bar = 0;
    // The shortest positive gap between neighbouring bars; repeated or backward times are ignored.
    // Example: 78 five-minute bars give traded = 5 min × 78 = 390 min.
    for (std::size_t i = first + 1; i < end; ++i) {
        const std::int64_t step = times[i] - times[i - 1];
        if (step > 0 && (bar == 0 || step < bar)) bar = step;
    }
    const std::int64_t traded = bar * static_cast<std::int64_t>(end - first);
    // One label per 80 pixels, at least 2. The first interval whose count over the traded time
    // fits is chosen. Example: 390 min at width 800 allows 10 labels; 30 min would need 13, so 1 h
    // (6.5) is taken. If even 12 h is too short, interval stays 0 and only date changes get ticks.
    const double labels = std::max(2.0, width / 80.0);
    std::int64_t interval = 0;
    for (const std::int64_t candidate : kIntervals) {
        if (static_cast<double>(traded) / static_cast<double>(candidate) <= labels) {
            interval = candidate;
            break;
        }
    }
    // Division rounding toward negative infinity, so times before the epoch fall into the same
    // epoch-aligned buckets as later ones. A time tick goes on the first bar of each new bucket.
    auto floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); };
    for (std::size_t i = first + 1; i < end; ++i) {
        const prices::CalendarDate date = prices::DateOf(times[i]);
        const prices::CalendarDate before = prices::DateOf(times[i - 1]);
        if (date.year != before.year) {
            ticks.push_back({i, std::to_string(date.year), 4});
        } else if (date.month != before.month) {
            // A month change shows the day too, e.g. "Mar 3", at priority 3 (above a plain day
            // change, below a year).
            ticks.push_back({i, fmt::format("{} {}", kMonths[date.month - 1], date.day), 3});
        } else if (date.day != before.day) {
            ticks.push_back({i, fmt::format("{} {}", kMonths[date.month - 1], date.day), 2});
        } else if (interval != 0 && floorDiv(times[i], interval) != floorDiv(times[i - 1], interval)) {
            const std::int64_t ms = prices::MillisecondOfDay(times[i]);
            const auto seconds = static_cast<int>(ms / 1000);
            // Seconds are shown only when the interval is under a minute.
            const std::string text = interval < kMinute
                                         ? fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60)
                                         : fmt::format("{:02}:{:02}", seconds / 3600, seconds / 60 % 60);
            // Whole hours get priority 1 over other times of day, so they survive crowding first.
            ticks.push_back({i, text, ms % kHour == 0 ? 1 : 0});
        }
    }
    return ticks;
}

std::vector<TimeTick> BarNumbers(std::size_t first, std::size_t count) {
    std::vector<TimeTick> ticks;
    // About ten labels: NiceStep of the count over 10, kept at least 1 so the modulo never divides
    // by zero. Example: first 100, count 340 gives step 50, so the ticks are bar 100, 150, …, 400.
    const auto step = static_cast<std::size_t>(std::max(1.0, NiceStep(static_cast<double>(count), 10)));
    for (std::size_t i = first; i < first + count; ++i) {
        if (i % step == 0) ticks.push_back({i, fmt::format("bar {}", i), 1});
    }
    return ticks;
}

}  // namespace qorb::tool::ticks
