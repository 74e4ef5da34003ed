// The extreme merged price reached after a bar, for a growing series: the
// unfinished major segment runs from its last end to the highest merged high
// (lowest merged low) since, the later bar on a tie. Its start moves rarely,
// so the extreme of every whole block of bars after the start is kept, each
// block's figure taking in all the blocks before it; a change keeps the
// blocks that end before the first rewritten bar and scans on from there.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "context/records.h"
#include "qorb/analysis.h"

namespace qorb::detail {

class TrailingExtreme {
public:
    // The extreme of `bars` after bar `after` toward `toward` (merged high of
    // a top, merged low of a bottom): the latest bar at the highest (lowest)
    // price. A bar whose price is not a number is passed over, unless it is
    // the last one, which is then the extreme (the search runs from the last
    // bar back and no price compares above a NaN). Needs after + 1 < bars.size().
    // No bar before `changedFrom` has merged prices other than at the last call,
    // and no bar was taken away since.
    std::size_t Find(std::span<const BarRecord> bars, std::size_t after, Side toward, std::size_t changedFrom) {
        const std::size_t n = bars.size();
        const std::size_t start = after + 1;
        if (!valid_ || after != after_ || toward != toward_) {
            blocks_.clear();
            valid_ = true;
            after_ = after;
            toward_ = toward;
        } else {
            const std::size_t keep = changedFrom > start ? (changedFrom - start) / kBlock : 0;
            if (blocks_.size() > keep) blocks_.resize(keep);
        }
        auto price = [&](std::size_t k) { return toward == Side::kTop ? bars[k].mergedHigh : bars[k].mergedLow; };
        if (std::isnan(price(n - 1))) return n - 1;
        std::size_t best = kNoBar;
        auto take = [&](std::size_t k) {
            const float p = price(k);
            if (std::isnan(p)) return;
            if (best == kNoBar || (toward == Side::kTop ? p >= price(best) : p <= price(best))) best = k;
        };
        const std::size_t whole = (n - start) / kBlock;
        if (!blocks_.empty()) best = blocks_.back();
        while (blocks_.size() < whole) {
            const std::size_t from = start + blocks_.size() * kBlock;
            for (std::size_t k = from; k < from + kBlock; ++k) take(k);
            blocks_.push_back(best);
        }
        for (std::size_t k = start + whole * kBlock; k < n; ++k) take(k);
        return best;
    }

private:
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kNoBar = static_cast<std::size_t>(-1);
    bool valid_ = false;
    std::size_t after_ = 0;
    Side toward_ = Side::kTop;
    // The extreme of the bars from the start through the end of each whole
    // block (kNoBar while every price so far is not a number).
    std::vector<std::size_t> blocks_;
};

}  // namespace qorb::detail
