// Momentum (the MACD histogram of the closes) and the strength of a leg.
#include <algorithm>
#include <cmath>

#include "points/find_points.h"
#include "points/momentum.h"
#include "qorb/points.h"

namespace qorb {

// histogram[k] depends only on closes 0 to k, so a longer series leaves earlier values unchanged;
// empty input gives an empty histogram.
std::vector<double> Momentum(std::span<const float> close, const MomentumOptions& options) {
    std::vector<double> histogram(close.size());
    detail::MomentumRun run(options);
    for (std::size_t k = 0; k < close.size(); ++k) histogram[k] = run.Next(close[k]);
    return histogram;
}

namespace detail {

double ExtendStrength(std::span<const double> histogram, const Move& leg, std::size_t through, double sofar,
                      StrengthMeasure measure) noexcept {
    const bool rising = leg.direction == Direction::kUp;
    const bool peak = measure == StrengthMeasure::kPeak;
    // Only bars after `through` are read, so a leg's start bar never counts; bars past the
    // histogram's end are ignored.
    for (std::size_t k = through + 1; k <= leg.endBar && k < histogram.size(); ++k) {
        const double h = histogram[k];
        // Only bars on the leg's side of zero count; zero and NaN are skipped.
        if (rising ? !(h > 0.0) : !(h < 0.0)) continue;
        const double magnitude = std::fabs(h);
        // Peak keeps the largest magnitude, area adds them.
        sofar = peak ? std::max(sofar, magnitude) : sofar + magnitude;
    }
    return sofar;
}

}  // namespace detail

double LegStrength(std::span<const double> histogram, const Move& leg, StrengthMeasure measure) noexcept {
    return detail::ExtendStrength(histogram, leg, leg.startBar, 0.0, measure);
}

}  // namespace qorb
