// A set of list positions that answers "the last member before position p"
// without walking the list: one bit per position, and above it summary levels
// with one bit per non-empty word of the level below.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "context/analysis_context.h"

namespace qorb::detail {

class PositionSet {
public:
    // An empty set of positions 0 to size - 1.
    explicit PositionSet(std::size_t size) : size_(size) {
        std::size_t words = WordsFor(size);
        do {
            levels_.emplace_back(words, 0);
            words = WordsFor(words);
        } while (levels_.back().size() > 1);
    }

    // Makes room for the positions up to size - 1, or gives up those from
    // `size` on, which then hold no member. Storage only grows.
    void Resize(std::size_t size) {
        size_ = size;
        if (levels_[0].size() < WordsFor(size)) levels_[0].resize(WordsFor(size), 0);
        for (std::size_t level = 1; levels_[level - 1].size() > 1; ++level) {
            const std::vector<std::uint64_t>& below = levels_[level - 1];
            const std::size_t words = WordsFor(below.size());
            if (level == levels_.size()) {
                // A new summary level: one bit for each non-empty word below.
                std::vector<std::uint64_t> summary(words, 0);
                for (std::size_t w = 0; w < below.size(); ++w) {
                    if (below[w] != 0) summary[w / kBits] |= std::uint64_t{1} << (w % kBits);
                }
                levels_.push_back(std::move(summary));
            } else if (levels_[level].size() < words) {
                levels_[level].resize(words, 0);
            }
        }
    }

    void Assign(std::size_t position, bool member) noexcept {
        for (auto& level : levels_) {
            std::uint64_t& word = level[position / kBits];
            const bool wasEmpty = word == 0;
            const std::uint64_t bit = std::uint64_t{1} << (position % kBits);
            word = member ? (word | bit) : (word & ~bit);
            if ((word == 0) == wasEmpty) return;  // the summaries above stay as they are
            position /= kBits;
            member = word != 0;
        }
    }

    // The largest member below `limit`, or kNone.
    [[nodiscard]] Position LastBefore(std::size_t limit) const noexcept {
        if (limit > size_) limit = size_;
        if (limit == 0) return kNone;
        std::size_t level = 0;
        std::size_t at = limit - 1;  // the largest position still allowed on this level
        std::size_t found = 0;
        for (;;) {
            const std::size_t word = at / kBits;
            const std::uint64_t upTo = (std::uint64_t{2} << (at % kBits)) - 1;  // bits 0..at%64
            if (const std::uint64_t bits = levels_[level][word] & upTo; bits != 0) {
                found = word * kBits + Highest(bits);
                break;
            }
            if (word == 0 || level + 1 == levels_.size()) return kNone;
            at = word - 1;  // the last non-empty word before this one
            ++level;
        }
        while (level > 0) {
            --level;
            found = found * kBits + Highest(levels_[level][found]);
        }
        return found;
    }

private:
    static constexpr std::size_t kBits = 64;
    static constexpr std::size_t WordsFor(std::size_t n) noexcept { return (n + kBits - 1) / kBits; }
    static std::size_t Highest(std::uint64_t bits) noexcept {
        return kBits - 1 - static_cast<std::size_t>(std::countl_zero(bits));
    }

    std::size_t size_;
    std::vector<std::vector<std::uint64_t>> levels_;  // levels_[0]: one bit per position
};

}  // namespace qorb::detail
