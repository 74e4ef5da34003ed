// Fractal marking: tops and bottoms of the merged bar sequence, pinned to the
// bar that reached the extreme and thinned so that they alternate.
#include <algorithm>
#include <vector>

#include "bars/resume.h"
#include "context/analysis_context.h"

namespace qorb::detail {
namespace {

// The neighbour walks step over every bar whose merged price equals the
// candidate's price. Walking bar by bar is quadratic on a flat run, so the
// walks are answered from the runs of equal merged prices instead: the start
// of the run that ends just left of the cursor, kept as the cursor moves, and
// the end of the run just right of it, which only ever moves forward.
class RunIndex {
public:
    // leftRunStart: where the run ending just left of the first bar visited starts.
    RunIndex(const std::vector<BarRecord>& bars, float BarRecord::*price, std::size_t leftRunStart)
        : bars_(bars), price_(price), leftRunStart_(leftRunStart) {}

    float At(std::size_t p) const { return bars_[p].*price_; }
    std::size_t LeftRunStart() const { return leftRunStart_; }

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

// `read`: the furthest bar the answer depends on; the bar count when it
// depends on where the series ends (the walk ran past the last bar, or there
// is no bar after i).
Neighbours NeighboursOf(const std::vector<BarRecord>& bars, std::size_t i, RunIndex& runs, float price,
                        std::size_t& read) {
    const BarRecord& left = bars[runs.LeftStop(i, price)];
    Neighbours result{left.mergedHigh, left.mergedLow, 0.0F, 0.0F};
    read = bars.size();
    if (i + 1 < bars.size()) {
        // Past the last bar the walk keeps the values of the last bar it visited.
        read = runs.RightStop(i, price);
        const std::size_t stop = std::min(read, bars.size() - 1);
        result.nextHigh = bars[stop].mergedHigh;
        result.nextLow = bars[stop].mergedLow;
    }
    return result;
}

}  // namespace

void AnalysisContext::MarkFractals() { MarkFractalsFrom(bars, FractalResume{}, 0); }

FractalResume MarkFractalsFrom(std::vector<BarRecord>& bars, const FractalResume& from, std::size_t settledBefore) {
    const std::size_t n = bars.size();
    if (n <= 5) {
        return from;
    }
    RunIndex highs(bars, &BarRecord::mergedHigh, from.highRunStart);
    RunIndex lows(bars, &BarRecord::mergedLow, from.lowRunStart);
    bool anyAccepted = from.anyAccepted;
    std::size_t lastMark = from.lastMark;
    FractalResume resume = from;
    std::size_t furthestRead = 0;  // by the bars visited so far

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

    for (std::size_t i = from.bar; i < n; ++i) {
        // Nothing before bar i read a bar that may still change: bar i is a resume point.
        if (i <= settledBefore && furthestRead < settledBefore && i > resume.bar) {
            resume = FractalResume{i, highs.LeftRunStart(), lows.LeftRunStart(), anyAccepted, lastMark,
                                   anyAccepted ? bars[lastMark].fractalMark : 0};
        }
        highs.Advance(i);
        lows.Advance(i);
        BarRecord& q = bars[i];

        const float cH = q.mergedHigh;
        std::size_t read = 0;
        const Neighbours top = NeighboursOf(bars, i, highs, cH, read);
        furthestRead = std::max(furthestRead, read);
        if (cH > top.previousHigh && cH > top.nextHigh && q.high == q.mergedHigh) {
            q.fractalEdge = q.fractalEdge2 = top.previousLow < top.nextLow ? top.previousLow : top.nextLow;
            thin(i, 1);
            continue;
        }

        // The bottom test starts from the bar's own low, not its merged low.
        const float cL = q.low;
        const Neighbours bottom = NeighboursOf(bars, i, lows, cL, read);
        furthestRead = std::max(furthestRead, read);
        if (cL < bottom.previousLow && cL < bottom.nextLow && q.mergedLow <= q.low) {
            q.fractalEdge = q.fractalEdge2 =
                bottom.previousHigh > bottom.nextHigh ? bottom.previousHigh : bottom.nextHigh;
            thin(i, -1);
        }
    }
    return resume;
}

void ClearFractalsFrom(std::vector<BarRecord>& bars, const FractalResume& from, std::size_t end) {
    for (std::size_t k = from.bar; k < end && k < bars.size(); ++k) {
        bars[k].fractalMark = 0;
        bars[k].fractalEdge = 0.0F;
        bars[k].fractalEdge2 = 0.0F;
    }
    if (from.anyAccepted && from.lastMark < bars.size()) bars[from.lastMark].fractalMark = from.lastKind;
}

void ResumableBars::Update(std::vector<BarRecord>& bars, std::int32_t dataLen, const float* inA, const float* inB,
                           const float* inC) {
    // The fractal resume point lies at or before the load's: the bars between
    // them keep their merged prices and only lose the marks made after it.
    changedFrom_ = SettledBefore();
    reloaded_ = load_.bar;
    const LoadResume next = LoadBarsFrom(bars, load_, dataLen, inA, inB, inC);
    ClearFractalsFrom(bars, fractals_, reloaded_);
    fractals_ = MarkFractalsFrom(bars, fractals_, next.bar);
    load_ = next;
}

std::size_t ResumableBars::SettledBefore() const noexcept {
    std::size_t settled = std::min(load_.bar, fractals_.bar);
    if (fractals_.anyAccepted) settled = std::min(settled, fractals_.lastMark);
    return settled;
}

}  // namespace qorb::detail
