// Bar loading: one forward pass that merges bars in inclusion, codes their
// direction and scores the closes.
#include <algorithm>
#include <cmath>

#include "bars/resume.h"
#include "context/analysis_context.h"

namespace qorb::detail {
namespace {

// A close scored against a reference price. Everything is formed in double
// in the written order and rounded once; a score of 17 or less (or NaN) is 0.
float Score(float base, double close, float reference) {
    const double s = base - 1150 * ((close - reference) * (close - reference)) / (close * close);
    return s > 17 ? static_cast<float>(s) : 0.0F;
}

struct Scores {
    double lower;
    float upper;
};

// Scores of the bar at position i >= 14 from the closes two and thirteen bars back.
Scores ScoresAt(const float* closes, std::int32_t i) {
    const double close = closes[i];
    const float lower1 = static_cast<float>(0.85 * closes[i - 2]);
    const float lower2 = static_cast<float>(0.7 * closes[i - 13]);
    const float lowerReference = lower1 > lower2 ? lower2 : lower1;
    const float upper1 = static_cast<float>(1.15 * closes[i - 2]);
    const float upper2 = static_cast<float>(1.3 * closes[i - 13]);
    const float upperReference = upper1 < upper2 ? upper2 : upper1;
    // Lies between 97 and 98 and carries the fractional part of close / 100.
    const auto base = static_cast<float>(97 + close / 100 - std::floor(close / 100));
    return {Score(base, close, lowerReference), Score(base, close, upperReference)};
}

bool InInclusion(float mergedHigh, float mergedLow, float high, float low) {
    return (mergedHigh >= high && mergedLow <= low) || (mergedHigh <= high && mergedLow >= low);
}

}  // namespace

void AnalysisContext::LoadBars(std::int32_t dataLen, const float* inA, const float* inB,
                               const float* inC) {
    bars.clear();
    if (dataLen <= 0) {
        return;
    }
    bars.reserve(static_cast<std::size_t>(dataLen));
    LoadBarsFrom(bars, LoadResume{}, dataLen, inA, inB, inC);
}

LoadResume LoadBarsFrom(std::vector<BarRecord>& bars, const LoadResume& from, std::int32_t dataLen,
                        const float* inA, const float* inB, const float* inC) {
    bars.resize(from.bar);
    if (dataLen <= 0 || static_cast<std::size_t>(dataLen) <= from.bar) {
        return from;
    }

    float referenceHigh = from.referenceHigh;
    float referenceLow = from.referenceLow;
    if (from.bar == 0) {
        // The first bar is compared with a reference a tenth away from itself:
        // below it when high > low, above it otherwise.
        const double firstHigh = inA[0];
        const double firstLow = inB[0];
        if (inA[0] > inB[0]) {
            referenceHigh = static_cast<float>(firstHigh - firstHigh / 10);
            referenceLow = static_cast<float>(firstLow - firstLow / 10);
        } else {
            referenceHigh = static_cast<float>(firstHigh + firstHigh / 10);
            referenceLow = static_cast<float>(firstLow + firstLow / 10);
        }
    }

    std::int32_t direction = from.bar == 0 ? 0 : from.direction;
    std::int32_t remaining = 0;  // bars of the current merge group still to emit
    std::int32_t groupSize = 0;
    float groupHigh = 0;
    float groupLow = 0;
    LoadResume resume = from;

    for (auto i = static_cast<std::int32_t>(from.bar); i < dataLen; ++i) {
        float high = inA[i];
        float low = inB[i];
        if (remaining == 0) {
            // No group open here: the bars after this one start from this state.
            // Only a bar before the last qualifies, since the last bar may still
            // be revised or extended into a group by the next one.
            if (i + 2 <= dataLen) {
                resume = LoadResume{static_cast<std::size_t>(i), direction, referenceHigh, referenceLow};
            }
            if (high > referenceHigh && low > referenceLow) {
                direction = 1;
            } else if (high < referenceHigh && low < referenceLow) {
                direction = -1;
            }
            if (direction != 0) {
                // The group is formed in full before its first bar is emitted,
                // so every bar of it carries the final merged prices.
                groupHigh = inA[i];
                groupLow = inB[i];
                std::int32_t absorbed = 0;
                for (std::int32_t j = i + 1; j < dataLen; ++j) {
                    if (!InInclusion(groupHigh, groupLow, inA[j], inB[j])) {
                        break;
                    }
                    ++absorbed;
                    if (direction > 0) {
                        groupHigh = std::max(groupHigh, inA[j]);
                        groupLow = std::max(groupLow, inB[j]);
                    } else {
                        groupHigh = std::min(groupHigh, inA[j]);
                        groupLow = std::min(groupLow, inB[j]);
                    }
                }
                if (absorbed > 0) {
                    groupSize = remaining = absorbed + 1;
                }
            }
        }
        if (remaining > 0) {
            high = groupHigh;
            low = groupLow;
            if (remaining < groupSize) {
                direction = direction > 0 ? 2 : -2;
            }
            --remaining;
        }

        const Scores scores = i < 14 ? Scores{0.0, 0.0F} : ScoresAt(inC, i);
        bars.push_back(BarRecord{
            .index = i + 1,
            .high = inA[i],
            .low = inB[i],
            .mergedHigh = high,
            .mergedLow = low,
            .fractalMark = 0,
            .fractalEdge = 0.0F,
            .fractalEdge2 = 0.0F,
            .lowerScore = scores.lower,
            .upperScore = scores.upper,
            .direction = direction,
            .strokeMark = 0.0F,
            .segmentMark = 0,
            .segmentCandidate = 0,
            .majorSegmentMark = 0.0F,
        });
        referenceHigh = high;
        referenceLow = low;
    }
    return resume;
}

}  // namespace qorb::detail
