// The point finder's search from the end of a list against the plain
// std::partition_point, on every key over lists that hold runs of equal
// values, a single value, nothing, and values wholly on one side of the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "points/find_points.h"

namespace qorb {
namespace {

TEST(SearchFromEnd, AgreesWithPartitionPointOnEveryKey) {
    const std::vector<std::vector<int>> lists = {
        {},
        {5},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
        {3, 3, 3, 3, 3, 3, 3, 3, 3},
        {0, 0, 1, 1, 1, 2, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 9, 20},
        {1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9},
    };
    for (std::size_t l = 0; l < lists.size(); ++l) {
        const std::vector<int>& list = lists[l];
        for (int key = -1; key <= 22; ++key) {
            // lower_bound's and upper_bound's predicates.
            const auto below = [&](int v) { return v < key; };
            const auto notAbove = [&](int v) { return !(key < v); };
            EXPECT_EQ(detail::PartitionPointFromEnd(list.begin(), list.end(), below),
                      std::partition_point(list.begin(), list.end(), below))
                << "list " << l << ", below " << key;
            EXPECT_EQ(detail::PartitionPointFromEnd(list.begin(), list.end(), notAbove),
                      std::partition_point(list.begin(), list.end(), notAbove))
                << "list " << l << ", not above " << key;
        }
    }
}

// Every length up to a few hundred and every place of the point in it: the
// steps that double must land on each side of it.
TEST(SearchFromEnd, FindsThePointAtEveryPlaceOfEveryLength) {
    for (std::size_t n = 0; n <= 300; ++n) {
        std::vector<int> list(n, 1);
        for (std::size_t point = 0; point <= n; ++point) {
            std::fill(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(point), 0);
            const auto it = detail::PartitionPointFromEnd(list.begin(), list.end(), [](int v) { return v == 0; });
            ASSERT_EQ(static_cast<std::size_t>(it - list.begin()), point) << "length " << n;
        }
    }
}

}  // namespace
}  // namespace qorb
