// The series lengths below which a stage or an output does nothing. Every
// other place (table functions, the analysis API, the fuzz checker, the
// benchmarks, the docs) takes them from here.
#pragma once

#include <cstdint>
#include <limits>

namespace qorb {

inline constexpr std::int32_t kAnyLength = std::numeric_limits<std::int32_t>::min();  // no minimum
inline constexpr std::int32_t kOneBar = 1;
inline constexpr std::int32_t kZoneMinimumBars = 22;       // zone finding and its fills
inline constexpr std::int32_t kMajorFillMinimumBars = 63;  // fills of the major zones
inline constexpr std::int32_t kMajorZoneMinimumBars = 64;  // major zone finding

}  // namespace qorb
