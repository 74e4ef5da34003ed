// The limits of the analysis, in the lowest layer that needs them: the series
// lengths below which a stage or an output does nothing, and the longest
// series. Every other place (the stages, the table functions, the analysis
// API, the fuzz checker, the benchmarks, the docs) takes them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace qorb::detail {

inline constexpr std::int32_t kAnyLength = std::numeric_limits<std::int32_t>::min();  // no minimum
inline constexpr std::int32_t kOneBar = 1;
inline constexpr std::int32_t kSegmentMinimumBars = 22;       // segment marking and segment candidates
inline constexpr std::int32_t kZoneMinimumBars = 22;          // zone finding and its fills
inline constexpr std::int32_t kMajorSegmentMinimumBars = 63;  // major segment marking
inline constexpr std::int32_t kMajorFillMinimumBars = 63;     // fills of the major zones
inline constexpr std::int32_t kMajorZoneMinimumBars = 64;     // major zone finding

// The longest series: bar positions are 32-bit throughout.
inline constexpr std::size_t kMaxBars = std::numeric_limits<std::int32_t>::max();

}  // namespace qorb::detail
