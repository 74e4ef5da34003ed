// The frame every table function shares: the host's arguments, integer
// parameters taken from a series, and the per-bar write.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "context/analysis_context.h"

namespace qorb::detail {

// The arguments of one host call. The inputs are only read.
struct HostCall {
    std::int32_t dataLen;
    float* out;
    const float* inA;
    const float* inB;
    const float* inC;
};

// A parameter is element 0 of its series truncated toward zero. The host may
// pass anything: NaN becomes 0 and a value outside int32 becomes INT32_MIN,
// which every stage treats as just another out-of-range parameter.
[[nodiscard]] std::int32_t ParameterOf(const float* series) noexcept;

}  // namespace qorb::detail
