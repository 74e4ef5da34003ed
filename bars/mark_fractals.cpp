// Fractal marking: tops and bottoms of the merged bar sequence, pinned to the
// bar that reached the extreme and thinned so that they alternate.
#include <vector>

#include "context/analysis_context.h"

namespace qorb {
namespace {

// The neighbour walks step over every bar whose merged price equals the
// candidate's price. Walking bar by bar is quadratic on a flat run, so the
// walks are answered from the runs of equal merged prices instead: the start
// of the run that ends just left of the cursor, kept as the cursor moves, and
// the end of the run just right of it, which only ever moves forward.
class RunIndex {
public:
    RunIndex(const std::vector<BarRecord>& bars, float BarRecord::*price) : bars_(bars), price_(price) {}

    float At(std::size_t p) const { return bars_[p].*price_; }

    // Call with p = 1, 2, ... in order: afterwards LeftRunStart() is the start
    // of the run of equal prices that ends at p - 1.
    void Advance(std::size_t p) {
        if (p >= 2 && !(At(p - 1) == At(p - 2))) {
            leftRunStart_ = p - 1;
        }
    }

    // Position where the walk from p - 1 towards the start stops for `price`:
    // the first bar whose price differs, or position 0 in any case.
    std::size_t LeftStop(std::size_t p, float price) const {
        if (!(At(p - 1) == price)) return p - 1;
        return leftRunStart_ > 0 ? leftRunStart_ - 1 : 0;
    }

    // Position where the walk from p + 1 forward stops for `price`: the first
    // bar whose price differs, or bars_.size() when it runs past the last bar.
    // Queries come with non-decreasing p.
    std::size_t RightStop(std::size_t p, float price) {
        const std::size_t next = p + 1;
        if (!(At(next) == price)) return next;
        if (!valid_ || next > rightRunEnd_) {
            valid_ = true;
            rightRunEnd_ = next;
            while (rightRunEnd_ + 1 < bars_.size() && At(rightRunEnd_ + 1) == At(rightRunEnd_)) {
                ++rightRunEnd_;
            }
        }
        return rightRunEnd_ + 1;
    }

private:
    const std::vector<BarRecord>& bars_;
    float BarRecord::*price_;
    std::size_t leftRunStart_ = 0;
    std::size_t rightRunEnd_ = 0;
    bool valid_ = false;
};

struct Neighbours {
    float previousHigh, previousLow, nextHigh, nextLow;
};

Neighbours NeighboursOf(const std::vector<BarRecord>& bars, std::size_t i, RunIndex& runs, float price) {
    const BarRecord& left = bars[runs.LeftStop(i, price)];
    Neighbours result{left.mergedHigh, left.mergedLow, 0.0F, 0.0F};
    if (i + 1 < bars.size()) {
        // Past the last bar the walk keeps the values of the last bar it visited.
        const std::size_t stop = std::min(runs.RightStop(i, price), bars.size() - 1);
        result.nextHigh = bars[stop].mergedHigh;
        result.nextLow = bars[stop].mergedLow;
    }
    return result;
}

}  // namespace

void AnalysisContext::MarkFractals() {
    const std::size_t n = bars.size();
    if (n <= 5) {
        return;
    }
    RunIndex highs(bars, &BarRecord::mergedHigh);
    RunIndex lows(bars, &BarRecord::mergedLow);
    bool anyAccepted = false;
    std::size_t lastMark = 0;

    // A candidate is accepted after an opposite mark whatever its price; after
    // a mark of its own kind it must be strictly beyond it, else it is dropped.
    auto thin = [&](std::size_t i, std::int32_t kind) {
        BarRecord& q = bars[i];
        q.fractalMark = kind;
        if (!anyAccepted) {
            anyAccepted = true;
            lastMark = i;
            return;
        }
        BarRecord& last = bars[lastMark];
        if (last.fractalMark != kind) {
            lastMark = i;
            return;
        }
        const bool beyond = kind > 0 ? q.mergedHigh > last.mergedHigh : q.mergedLow < last.mergedLow;
        if (beyond) {
            last.fractalMark = 0;
            lastMark = i;
        } else {
            q.fractalMark = 0;
        }
    };

    for (std::size_t i = 1; i < n; ++i) {
        highs.Advance(i);
        lows.Advance(i);
        BarRecord& q = bars[i];

        const float cH = q.mergedHigh;
        const Neighbours top = NeighboursOf(bars, i, highs, cH);
        if (cH > top.previousHigh && cH > top.nextHigh && q.high == q.mergedHigh) {
            q.fractalEdge = q.fractalEdge2 = top.previousLow < top.nextLow ? top.previousLow : top.nextLow;
            thin(i, 1);
            continue;
        }

        // The bottom test starts from the bar's own low, not its merged low.
        const float cL = q.low;
        const Neighbours bottom = NeighboursOf(bars, i, lows, cL);
        if (cL < bottom.previousLow && cL < bottom.nextLow && q.mergedLow <= q.low) {
            q.fractalEdge = q.fractalEdge2 =
                bottom.previousHigh > bottom.nextHigh ? bottom.previousHigh : bottom.nextHigh;
            thin(i, -1);
        }
    }
}

}  // namespace qorb
