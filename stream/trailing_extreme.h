// The extreme merged price reached after a bar, for a growing series: the
// unfinished major segment runs from its last end to the highest merged high
// (lowest merged low) since, the later bar on a tie. Its start moves rarely,
// so the extreme through every whole block of bars after the start is kept,
// each block's figure taking in all the blocks before it, and the extreme
// through each bar of the part block after them; a change keeps the figures
// through bars before the first rewritten bar and scans on from there (an
// append scans the bars the load wrote again, not a block).
#pragma once

#include <algorithm>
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
            tail_.clear();
            valid_ = true;
            after_ = after;
            toward_ = toward;
        } else {
            // The figures through bars before `changedFrom` stand.
            const std::size_t kept = changedFrom > start ? changedFrom - start : 0;
            if (blocks_.size() > kept / kBlock) {
                blocks_.resize(kept / kBlock);
                tail_.clear();
            } else {
                tail_.resize(std::min(tail_.size(), kept - blocks_.size() * kBlock));
            }
        }
        auto price = [&](std::size_t k) { return toward == Side::kTop ? bars[k].mergedHigh : bars[k].mergedLow; };
        if (std::isnan(price(n - 1))) return n - 1;
        std::size_t best = !tail_.empty() ? tail_.back() : !blocks_.empty() ? blocks_.back() : kNoBar;
        for (std::size_t k = start + blocks_.size() * kBlock + tail_.size(); k < n; ++k) {
            const float p = price(k);
            if (!std::isnan(p) && (best == kNoBar || (toward == Side::kTop ? p >= price(best) : p <= price(best)))) {
                best = k;
            }
            tail_.push_back(best);
            if (tail_.size() == kBlock) {
                blocks_.push_back(best);
                tail_.clear();
            }
        }
        return best;
    }

private:
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kNoBar = static_cast<std::size_t>(-1);
    bool valid_ = false;
    std::size_t after_ = 0;
    Side toward_ = Side::kTop;
    // The extreme of the bars from the start through the end of each whole
    // block, and through each bar of the part block after them (kNoBar while
    // every price so far is not a number).
    std::vector<std::size_t> blocks_;
    std::vector<std::size_t> tail_;
};

}  // namespace qorb::detail
