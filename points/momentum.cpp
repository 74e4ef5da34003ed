// Momentum (the MACD histogram of the closes) and the strength of a leg.
#include <algorithm>
#include <cmath>

#include "qorb/points.h"

namespace qorb {
namespace {

double Factor(int period) { return 2.0 / (static_cast<double>(std::max(period, 1)) + 1.0); }

}  // namespace

std::vector<double> Momentum(std::span<const float> close, const MomentumOptions& options) {
    std::vector<double> histogram(close.size());
    if (close.empty()) return histogram;
    const double fastA = Factor(options.fast), slowA = Factor(options.slow), signalA = Factor(options.signal);
    double fast = close[0], slow = close[0];
    double signal = fast - slow;
    for (std::size_t k = 0; k < close.size(); ++k) {
        const double x = close[k];
        if (k > 0) {
            fast = fastA * x + (1.0 - fastA) * fast;
            slow = slowA * x + (1.0 - slowA) * slow;
        }
        const double difference = fast - slow;
        if (k > 0) signal = signalA * difference + (1.0 - signalA) * signal;
        histogram[k] = difference - signal;
    }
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
