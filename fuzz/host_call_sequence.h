// A byte string read as a sequence of host calls, each run through the
// HostCallChecker. The fuzzer feeds it mutated bytes; the corpus replay test
// and the replay tool feed it the files kept in fuzz/.
//
// Encoding, little-endian, read front to back (missing bytes read as zero;
// the sequence ends when the bytes run out before a call starts):
//
//   call   := number:u16 lengthKind:u8 length:u16 seriesKind:u8 payload
//   dataLen: lengthKind % 16 == 0  -> negative: -(length + 1), or INT32_MIN when length is 0xFFFF
//            lengthKind % 16 == 1  -> long: 4097 + 2 * length (up to 135167 bars)
//            otherwise             -> length % 4097 (0 to 4096)
//   seriesKind & 3:
//            0 walk     : seed:u32 tick:u8 swing:u8   (highs, lows and closes of one random walk)
//            1 constants: value value value           (every element of A, B, C)
//            2 patterns : three times count:u8 value{count % 16 + 1}, repeated along the series
//            3 spliced  : a walk, then count:u8 and count % 8 times position:u16 series:u8 value
//   seriesKind & 4: then strokeRule:u8 zoneRule:u8 overwrite element 0 of C and B with
//            small parameters (strokeRule % 12 - 1, zoneRule % 6 - 1)
//   value  := selector:u8; below kSpecialValues a special (NaN, infinities, -0, denormals,
//            extremes, int32 limits, guards), 255 -> raw bits:u32, otherwise selector - 40
//
// A sequence stops early once its calls have asked for more than kBarBudget
// bars in all, which keeps every input fast when no walk is quadratic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qorb::fuzzing {

inline constexpr std::int64_t kBarBudget = 1 << 21;

// One decoded host call.
struct HostCallSpec {
    std::uint16_t number = 0;
    std::int32_t dataLen = 0;
    std::vector<float> a, b, c;  // repeated along the series when shorter than dataLen
};

// The calls a byte string encodes.
[[nodiscard]] std::vector<HostCallSpec> DecodeHostCalls(std::span<const std::uint8_t> bytes);

// Runs the calls on a fresh process-wide context; returns the first broken
// rule, prefixed with the call's ordinal, or "" when every call kept the rules.
[[nodiscard]] std::string RunHostCalls(std::span<const HostCallSpec> calls);

// One line per call: number, dataLen and the head of each series.
[[nodiscard]] std::string DescribeHostCalls(std::span<const HostCallSpec> calls);

}  // namespace qorb::fuzzing
