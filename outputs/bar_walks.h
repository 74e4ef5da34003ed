// The outputs written bar by bar, each as a walk over the bar list in order
// (each commented with the table functions that write it):
// Step(bar, k, out) is called for the k-th bar and writes what that bar shows
// (a stroke line also fills the stretch behind an end). The host's writer
// walks one output at a time; the analysis API walks all of its per-bar
// columns together, in one pass over the bars.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "context/analysis_context.h"
#include "outputs/outputs.h"
#include "outputs/series_out.h"

namespace qorb::detail {

// The value a per-bar output shows for one bar, for the outputs that read
// nothing but the bar itself.
template <Output O>
constexpr float FieldOf(const BarRecord& b) {
    if constexpr (O == Output::kFractalMark) return static_cast<float>(b.fractalMark);  // fractal_mark
    else if constexpr (O == Output::kStrokeMark) return b.strokeMark;  // stroke_mark, load_stroke_mark
    else if constexpr (O == Output::kSegmentMark) return static_cast<float>(b.segmentMark);  // segment_mark
    else if constexpr (O == Output::kSegmentCandidate) return static_cast<float>(b.segmentCandidate);  // segment_candidate
    else if constexpr (O == Output::kMajorSegmentMark) return b.majorSegmentMark;  // major_segment_mark
    else if constexpr (O == Output::kDirection) return static_cast<float>(b.direction);  // direction
    else if constexpr (O == Output::kMergedHigh) return b.mergedHigh;  // merged_high, load_merged_high
    else if constexpr (O == Output::kMergedLow) return b.mergedLow;  // merged_low
    else if constexpr (O == Output::kIndex) return static_cast<float>(b.index);  // index
    else if constexpr (O == Output::kLowerScore) return static_cast<float>(b.lowerScore);  // lower_score
    else if constexpr (O == Output::kUpperScore) return b.upperScore;  // upper_score
    else if constexpr (O == Output::kFractalEdge) return b.fractalEdge;  // fractal_edge
    else if constexpr (O == Output::kFractalEdge2) return b.fractalEdge2;  // fractal_edge2
    else if constexpr (O == Output::kScoreClass) {  // score_class
        // Compared and divided on the double score; only the class is narrowed.
        return b.lowerScore > 50 ? static_cast<float>(std::floor(b.lowerScore / 10)) : 0.0F;
    } else {
        static_assert(O == Output::kFractalMark, "not a field of the bar");
        return 0.0F;
    }
}

// out[k] = the bar's field, for the positions below dataLen.
template <Output O>
struct FieldWalk {
    static constexpr bool kWholeList = false;  // stops at dataLen
    template <class Out>
    void Step(const BarRecord& b, std::size_t k, const Out& out) const {
        out.Set(k, FieldOf<O>(b));
    }
};

// bars_since_stroke_end, bars_since_segment_end: bars since the previous end: -1 until an end has been seen; a bar that is
// itself an end shows its distance from the end before it.
template <bool (*IsEnd)(const BarRecord&)>
struct BarsSinceEndWalk {
    static constexpr bool kWholeList = false;
    std::int32_t last = 0;
    template <class Out>
    void Step(const BarRecord& b, std::size_t k, const Out& out) {
        const float value = last == 0 ? -1.0F : static_cast<float>(b.index - last);
        if (IsEnd(b)) last = b.index;
        out.Set(k, value);
    }
};

// Withdrawn and provisional stroke marks do not count.
constexpr bool IsConfirmedStrokeEnd(const BarRecord& b) {
    return b.strokeMark == mark::kTop || b.strokeMark == mark::kBottom;
}
// Provisional segment ends (+-100) do not count.
constexpr bool IsConfirmedSegmentEnd(const BarRecord& b) {
    return b.segmentMark == segment_mark::kTop || b.segmentMark == segment_mark::kBottom;
}

// stroke_top_line, stroke_bottom_line: every bar from one stroke end to the next gets the price of
// the `own` kind of end of the stroke that covers it. An own end fills the
// stretch behind it with its own price; an end of the other kind fills it with
// the level of the last own end. Positions are bar index - 1, cut at dataLen;
// the walk sees every bar of the list, whatever dataLen.
template <bool kTopLine>
struct StrokeLineWalk {
    static constexpr bool kWholeList = true;
    static constexpr float kOwnMark = kTopLine ? mark::kTop : mark::kBottom;
    static constexpr float kOtherMark = -kOwnMark;
    static float Price(const BarRecord& b) { return kTopLine ? b.mergedHigh : b.mergedLow; }

    std::int64_t start = 0;
    float level = 0.0F;
    bool first = true;

    template <class Out>
    void Step(const BarRecord& b, std::size_t, const Out& out) {
        if (out.length < 1) return;
        const std::int64_t position = static_cast<std::int64_t>(b.index) - 1;
        if (first) {
            first = false;
            if (b.strokeMark == kOwnMark) {
                level = Price(b);
                start = position;
            } else if (b.strokeMark == kOtherMark) {
                start = position;
            }
        } else if (b.strokeMark == kOtherMark) {
            Fill(out, start, position, level);
            start = position;
        } else if (b.strokeMark == kOwnMark) {
            Fill(out, start, position, Price(b));
            start = position;
            level = Price(b);
        }
    }

private:
    // The stretches of consecutive ends join, so a line covers one unbroken
    // stretch of positions.
    template <class Out>
    static void Fill(const Out& out, std::int64_t from, std::int64_t to, float value) {
        const std::int64_t limit = out.length;  // positions at or beyond are never written
        for (std::int64_t j = from; j <= to && j < limit; ++j) {
            if (j >= 0) out.Set(static_cast<std::size_t>(j), value);
        }
    }
};

// The walk of each per-bar output (all but the local hour, which is the
// plug-in's clock, not the bars').
template <Output O>
struct BarWalkOf {
    using Type = FieldWalk<O>;
};
template <>
struct BarWalkOf<Output::kBarsSinceStrokeEnd> {
    using Type = BarsSinceEndWalk<&IsConfirmedStrokeEnd>;
};
template <>
struct BarWalkOf<Output::kBarsSinceSegmentEnd> {
    using Type = BarsSinceEndWalk<&IsConfirmedSegmentEnd>;
};
template <>
struct BarWalkOf<Output::kStrokeTopLine> {
    using Type = StrokeLineWalk<true>;
};
template <>
struct BarWalkOf<Output::kStrokeBottomLine> {
    using Type = StrokeLineWalk<false>;
};
template <Output O>
using BarWalk = typename BarWalkOf<O>::Type;

// Whether an output's walk writes every position below min(bars, dataLen).
template <Output O>
inline constexpr bool kWritesEveryPosition = !BarWalk<O>::kWholeList;

// Number of positions a clipped walk writes: the list's length, cut at dataLen.
inline std::size_t WrittenLength(std::size_t listLength, std::int32_t dataLen) noexcept {
    return dataLen <= 0 ? 0 : std::min(listLength, static_cast<std::size_t>(dataLen));
}

// One output's walk over the bars, as a table function writes it.
template <Output O>
void WalkOutput(const AnalysisContext& context, const SeriesOut& out) {
    BarWalk<O> walk{};
    const std::size_t n = BarWalk<O>::kWholeList ? context.bars.size() : WrittenLength(context.bars.size(), out.length);
    const BarRecord* bars = context.bars.data();
    for (std::size_t k = 0; k < n; ++k) walk.Step(bars[k], k, out);
}

}  // namespace qorb::detail
