// Checks that hold on every path to the table functions -- a context of the
// test's own, or the built plug-in as the host loads it -- written once and
// driven through whichever path a test passes in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "context/records.h"
#include "tests/support/sample_data.h"

namespace qorb::testing {

// Every number of the host's table, ascending: 1 to 34, then 92 to 99.
inline std::vector<std::uint16_t> AllFunctionNumbers() {
    std::vector<std::uint16_t> numbers;
    for (std::uint16_t n = 1; n <= 34; ++n) numbers.push_back(n);
    for (std::uint16_t n = 92; n <= 99; ++n) numbers.push_back(n);
    return numbers;
}

// One call of table function `number` with series a, b, c (all of the same
// length, the output's too) and the given dataLen; returns the output, which
// starts filled with -777.
using TableCall = std::function<std::vector<float>(std::uint16_t number, std::int32_t dataLen,
                                                   const std::vector<float>& a, const std::vector<float>& b,
                                                   const std::vector<float>& c)>;

// A load of 300 bars read with dataLen 200, then a load of 120 read with
// dataLen 300: a reader writes min(dataLen, bars) slots and never one more.
inline void ExpectShrinkingLoadsLeaveSlotsBeyond(const TableCall& call) {
    const auto walk = RandomWalk(300, 5);
    call(99, 300, walk.high, walk.low, walk.close);
    const auto whole = call(16, 300, walk.high, walk.low, walk.close);
    const auto part = call(16, 200, walk.high, walk.low, walk.close);
    for (std::size_t k = 0; k < 300; ++k) EXPECT_EQ(part[k], k < 200 ? whole[k] : -777.0F) << k;
    call(1, 120, walk.high, walk.low, walk.close);
    const auto index = call(18, 300, walk.high, walk.low, walk.close);
    for (std::size_t k = 0; k < 300; ++k) EXPECT_EQ(index[k], k < 120 ? static_cast<float>(k + 1) : -777.0F) << k;
    // The version needs no bars: it fills the whole dataLen.
    EXPECT_EQ(call(97, 300, walk.high, walk.low, walk.close)[299], static_cast<float>(1.01));
}

// After `zones` were found on a longer series, the bars were reloaded with
// `bars` of them: the fills write nothing past the bars, and inside them each
// zone shows clipped to the bars, the last zone winning.
inline void ExpectFillsClipZonesToAShorterLoad(const TableCall& call, const std::vector<detail::ZoneRecord>& zones,
                                               std::int32_t bars, std::size_t length) {
    const std::vector<float> none(length, 0.0F);
    for (std::uint16_t number : {5, 6, 7, 8, 9, 10, 11, 14, 24, 25, 26, 27, 28, 29, 30, 33, 34}) {
        const auto out = call(number, bars, none, none, none);
        for (std::size_t i = static_cast<std::size_t>(bars); i < length; ++i) {
            ASSERT_EQ(out[i], -777.0F) << number << " at " << i;
        }
    }
    const auto mids = call(30, bars, none, none, none);
    std::vector<float> expected(length, -777.0F);
    for (const detail::ZoneRecord& z : zones) {
        for (std::int64_t i = std::max(z.startIndex - 1, 0); i <= std::min(z.endIndex - 1, bars - 1); ++i) {
            expected[static_cast<std::size_t>(i)] = z.bandMid;
        }
    }
    EXPECT_EQ(mids, expected);
}

}  // namespace qorb::testing
