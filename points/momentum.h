// The MACD histogram one close at a time: the forward EMAs of Momentum, kept
// so that a growing series extends its histogram without reading it again.
#pragma once

#include <algorithm>

#include "qorb/points.h"

namespace qorb::detail {

class MomentumRun {
public:
    explicit MomentumRun(const MomentumOptions& options)
        : fastA_(Factor(options.fast)), slowA_(Factor(options.slow)), signalA_(Factor(options.signal)) {}

    // The histogram value of the next close.
    double Next(float close) {
        const double x = close;
        if (seen_) {
            fast_ = fastA_ * x + (1.0 - fastA_) * fast_;
            slow_ = slowA_ * x + (1.0 - slowA_) * slow_;
        } else {
            fast_ = x;
            slow_ = x;
        }
        const double difference = fast_ - slow_;
        signal_ = seen_ ? signalA_ * difference + (1.0 - signalA_) * signal_ : difference;
        seen_ = true;
        return difference - signal_;
    }

private:
    static double Factor(int period) { return 2.0 / (static_cast<double>(std::max(period, 1)) + 1.0); }

    double fastA_, slowA_, signalA_;
    double fast_ = 0.0, slow_ = 0.0, signal_ = 0.0;
    bool seen_ = false;
};

}  // namespace qorb::detail
