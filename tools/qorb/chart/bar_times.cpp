/*
 * Turns a price file's bar timestamps, which are in milliseconds (kSecond is 1000), into whole
 * seconds, and names the usual step between bars in words. BarSeconds gives up on the whole series
 * rather than approximate it. Spacing works on BarSeconds' result.
 */
#include "tools/qorb/chart/bar_times.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace qorb::tool {

std::optional<std::vector<long long>> BarSeconds(const PriceFile& prices) {
    if (!prices.dates.understood()) return std::nullopt;
    constexpr prices::Timestamp kSecond = 1000;
    std::vector<long long> times;
    times.reserve(prices.dates.times.size());
    for (const prices::Timestamp time : prices.dates.times) {
        // A single timestamp that is not a whole second, such as 1500 ms, drops the whole series.
        if (time % kSecond != 0) return std::nullopt;
        const long long seconds = time / kSecond;
        // Each step must be positive and fit in a signed 32-bit value. Equal or falling times also
        // reject the series.
        if (!times.empty() && (seconds <= times.back() ||
                               seconds - times.back() > std::numeric_limits<std::int32_t>::max())) {
            return std::nullopt;
        }
        times.push_back(seconds);
    }
    return times;
}

std::string Spacing(const std::vector<long long>& seconds) {
    if (seconds.size() < 2) return "";
    std::vector<long long> steps(seconds.size() - 1);
    for (std::size_t i = 1; i < seconds.size(); ++i) steps[i - 1] = seconds[i] - seconds[i - 1];
    // nth_element partly reorders a copy of the steps. With an even number of steps it picks the
    // upper middle: steps {60, 60, 300, 300} give 300.
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    const long long step = steps[steps.size() / 2];
    auto words = [](long long count, const char* unit) {
        return fmt::format("{} {}{}", count, unit, count == 1 ? "" : "s");
    };
    // This is tested first. A 30-day step (2592000) would otherwise read "30 days", and a 28-day
    // step would read "4 weeks".
    if (step >= 28 * 86400 && step <= 31 * 86400) return "1 month";
    if (step % (7 * 86400) == 0) return words(step / (7 * 86400), "week");
    if (step % 86400 == 0) return words(step / 86400, "day");
    if (step % 3600 == 0) return words(step / 3600, "hour");
    if (step % 60 == 0) return words(step / 60, "minute");
    // A step that is not a whole minute stays in seconds: 90 gives "90 seconds".
    return words(step, "second");
}

}  // namespace qorb::tool
