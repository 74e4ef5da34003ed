// The look-backs of the stroke rules, answered without walking the bars:
// the nearest earlier bar carrying an exact end mark (previousEnd), and the
// extremes between the last end and the candidate (highestBefore, lowestBefore).
// The stroke stage keeps them in step with its marks and its cursor; on their
// own they know nothing of the rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "context/analysis_context.h"

namespace qorb::detail {

// A set of bar positions (those whose strokeMark equals one value) with the
// largest member below a position in a few word operations. Positions are
// bits; each level above has one bit per non-empty word of the level below.
class MarkPositions {
public:
    // Empty, for positions 0 to size - 1.
    void Reset(std::size_t size);
    // Room for positions 0 to size - 1, keeping the members (at least doubling when it grows).
    void Grow(std::size_t size);
    void Insert(std::size_t position) noexcept;
    void Erase(std::size_t position) noexcept;
    // The largest member strictly below position, or kNone.
    [[nodiscard]] Position Before(std::size_t position) const noexcept;

private:
    std::vector<std::vector<std::uint64_t>> levels_;
};

// highestBefore and lowestBefore of the bar under the cursor, kept as the
// cursor moves. highestBefore: the largest mergedHigh from the bar after the
// last end to the bar two before the cursor, starting from 0.0. lowestBefore:
// the smallest mergedLow from the second bar after the last end to the bar
// just before the cursor, starting from the last end's mergedHigh.
//
// Both ranges start right after the last end and end right before the cursor,
// and the last end only ever moves onto the cursor, so each range just grows
// by one bar per cursor step until the end moves and it starts again empty.
// The bars enter in the order a plain walk would visit them, so the results
// are the plain walk's, bit for bit.
class ExtremesSinceEnd {
public:
    // The last end is now `end`: the cursor, or the first bar before the pass.
    void Restart(const std::vector<BarRecord>& bars, Position end) noexcept {
        end_ = end;
        highest_ = 0.0F;
        lowest_ = bars[end].mergedHigh;
    }

    // The cursor has moved onto `cursor` (one bar further than before).
    void Advance(const std::vector<BarRecord>& bars, Position cursor) noexcept {
        // cursor - 2 >= end + 1 and cursor - 1 >= end + 2 are the same condition.
        if (cursor >= end_ + 3) {
            const float high = bars[cursor - 2].mergedHigh;
            if (high > highest_) highest_ = high;
            const float low = bars[cursor - 1].mergedLow;
            if (low < lowest_) lowest_ = low;
        }
    }

    [[nodiscard]] float HighestBefore() const noexcept { return highest_; }
    [[nodiscard]] float LowestBefore() const noexcept { return lowest_; }

private:
    Position end_ = 0;
    float highest_ = 0.0F;
    float lowest_ = 0.0F;
};

}  // namespace qorb::detail
