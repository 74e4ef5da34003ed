// Momentum (the MACD histogram of the closes) and the strength of a leg.
#include <algorithm>
#include <cmath>

#include "points/momentum.h"
#include "qorb/points.h"

namespace qorb {

std::vector<double> Momentum(std::span<const float> close, const MomentumOptions& options) {
    std::vector<double> histogram(close.size());
    points_detail::MomentumRun run(options);
    for (std::size_t k = 0; k < close.size(); ++k) histogram[k] = run.Next(close[k]);
    return histogram;
}

double LegStrength(std::span<const double> histogram, const Move& leg, StrengthMeasure measure) noexcept {
    const bool rising = leg.direction == Direction::kUp;
    double area = 0.0, peak = 0.0;
    for (std::size_t k = leg.startBar + 1; k <= leg.endBar && k < histogram.size(); ++k) {
        const double h = histogram[k];
        if (rising ? !(h > 0.0) : !(h < 0.0)) continue;
        const double magnitude = std::fabs(h);
        area += magnitude;
        peak = std::max(peak, magnitude);
    }
    return measure == StrengthMeasure::kPeak ? peak : area;
}

}  // namespace qorb
