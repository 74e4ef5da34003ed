/*
 * Keeps a set of positions as levels of 64-bit words: level 0 has one bit per position, and each
 * level above has one bit per non-empty word of the level below. Insert and Erase change level 0
 * first and climb only while a word's emptiness changes. Before climbs until some word holds a
 * member below the position, then descends by taking the highest bit at each lower level. Reset
 * must size the set before positions are inserted, erased or looked up; Grow rebuilds the levels
 * and inserts the old members again.
 */
#include "strokes/stroke_lookups.h"

#include <algorithm>
#include <bit>

namespace qorb::detail {
namespace {

constexpr unsigned kWordBits = 64;
constexpr unsigned kShift = 6;

constexpr std::size_t HighestBit(std::uint64_t word) noexcept {
    // Callers pass only non-zero words; the result is the index of the top set bit, so 0b1010
    // gives 3.
    return static_cast<std::size_t>(std::bit_width(word)) - 1;
}

}  // namespace

void MarkPositions::Reset(std::size_t size) {
    levels_.clear();
    std::size_t count = size;
    // A do-while, so even size 0 gets one level of one word; size 5000 gives levels of 79, 2 and 1
    // words.
    do {
        count = (count + kWordBits - 1) / kWordBits;
        levels_.emplace_back(count > 0 ? count : 1, 0);
    } while (count > 1);
}

void MarkPositions::Grow(std::size_t size) {
    const std::size_t room = levels_.empty() ? 0 : levels_.front().size() * kWordBits;
    if (room >= size) return;
    std::vector<std::uint64_t> members;
    if (!levels_.empty()) members = std::move(levels_.front());
    // At least doubling keeps the number of rebuilds small when the size grows one position at a
    // time.
    Reset(std::max(size, 2 * room));
    for (std::size_t w = 0; w < members.size(); ++w) {
        for (std::uint64_t word = members[w]; word != 0; word &= word - 1) {
            // The word index shifted left by 6, plus the lowest set bit, rebuilds each member's
            // position; each loop step then clears that bit.
            Insert((w << kShift) | static_cast<std::size_t>(std::countr_zero(word)));
        }
    }
}

void MarkPositions::Insert(std::size_t position) noexcept {
    for (std::vector<std::uint64_t>& level : levels_) {
        std::uint64_t& word = level[position >> kShift];
        const bool wasEmpty = word == 0;
        word |= std::uint64_t{1} << (position & (kWordBits - 1));
        if (!wasEmpty) return;  // the levels above already know this word
        position >>= kShift;
    }
}

void MarkPositions::Erase(std::size_t position) noexcept {
    for (std::vector<std::uint64_t>& level : levels_) {
        std::uint64_t& word = level[position >> kShift];
        word &= ~(std::uint64_t{1} << (position & (kWordBits - 1)));
        if (word != 0) return;  // the word still has members
        position >>= kShift;
    }
}

Position MarkPositions::Before(std::size_t position) const noexcept {
    for (std::size_t l = 0; l < levels_.size(); ++l) {
        const std::size_t wordIndex = position >> kShift;
        const std::uint64_t below =
            levels_[l][wordIndex] & ((std::uint64_t{1} << (position & (kWordBits - 1))) - 1);
        if (below != 0) {
            // Found at this level: descend to the highest member under it.
            std::size_t found = (wordIndex << kShift) | HighestBit(below);
            for (std::size_t m = l; m > 0; --m) {
                found = (found << kShift) | HighestBit(levels_[m - 1][found]);
            }
            return found;
        }
        // Nothing below the position in word 0 of this level means that no smaller member exists
        // at any level.
        if (wordIndex == 0) return kNone;
        position = wordIndex;  // look among the words before this one
    }
    return kNone;
}

}  // namespace qorb::detail
