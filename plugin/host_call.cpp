#include "plugin/host_call.h"

#include <climits>
#include <cmath>

namespace qorb::detail {

std::int32_t ParameterOf(const float* series) noexcept {
    const float value = series[0];
    if (std::isnan(value)) {
        return 0;
    }
    // 2^31 is exact in float; everything at or above it, or below -2^31, is out of range.
    if (value >= 2147483648.0F || value < -2147483648.0F) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace qorb::detail
