// Table functions for fractal marks and the end marks of later stages:
// loaders 1 and 99, edges, distances since ends, and the stroke lines.
#include "plugin/table_functions.h"

namespace qorb {
namespace {

// Bars since the previous end: -1 until an end has been seen; a bar that is
// itself an end shows its distance from the end before it.
template <class IsEnd>
void WriteBarsSinceEnd(const AnalysisContext& context, const HostCall& call, IsEnd isEnd) {
    std::int32_t last = 0;
    WriteEachBar(context, call, [&last, isEnd](const BarRecord& b) {
        const float value = last == 0 ? -1.0F : static_cast<float>(b.index - last);
        if (isEnd(b)) {
            last = b.index;
        }
        return value;
    });
}

// A stroke line: every bar from one stroke end to the next gets the price of
// the `own` kind of end of the stroke that covers it. An own end fills the
// stretch behind it with its own price; an end of the other kind fills it with
// the level of the last own end. Positions are bar index - 1, cut at dataLen.
void WriteStrokeLine(const AnalysisContext& context, const HostCall& call, float ownMark,
                     float BarRecord::*price) {
    if (call.dataLen < 1) return;
    const float otherMark = -ownMark;
    const std::int64_t limit = call.dataLen;  // positions at or beyond are never written
    auto fill = [&](std::int64_t from, std::int64_t to, float value) {
        for (std::int64_t j = from; j <= to && j < limit; ++j) {
            if (j >= 0) call.out[j] = value;
        }
    };
    std::int64_t start = 0;
    float level = 0.0F;
    bool first = true;
    for (const BarRecord& b : context.bars) {
        const std::int64_t position = static_cast<std::int64_t>(b.index) - 1;
        if (first) {
            first = false;
            if (b.strokeMark == ownMark) {
                level = b.*price;
                start = position;
            } else if (b.strokeMark == otherMark) {
                start = position;
            }
        } else if (b.strokeMark == otherMark) {
            fill(start, position, level);
            start = position;
        } else if (b.strokeMark == ownMark) {
            fill(start, position, b.*price);
            start = position;
            level = b.*price;
        }
    }
}

}  // namespace

void LoadFractalMarks(AnalysisContext& context, const HostCall& call) {
    context.LoadBars(call.dataLen, call.inA, call.inB, call.inC);
    context.MarkFractals();
    WriteEachBar(context, call, [](const BarRecord& b) { return static_cast<float>(b.fractalMark); });
}

void LoadMergedHighs(AnalysisContext& context, const HostCall& call) {
    context.LoadBars(call.dataLen, call.inA, call.inB, call.inC);
    context.MarkFractals();
    WriteEachBar(context, call, [](const BarRecord& b) { return b.mergedHigh; });
}

void ShowBarsSinceSegmentEnd(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    // Provisional ends (+-100) do not count.
    WriteBarsSinceEnd(context, call, [](const BarRecord& b) {
        return b.segmentMark == segment_mark::kTop || b.segmentMark == segment_mark::kBottom;
    });
}

void ShowBarsSinceStrokeEnd(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    // Withdrawn and provisional marks do not count.
    WriteBarsSinceEnd(context, call, [](const BarRecord& b) {
        return b.strokeMark == mark::kTop || b.strokeMark == mark::kBottom;
    });
}

void ShowFractalEdge(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    WriteEachBar(context, call, [](const BarRecord& b) { return b.fractalEdge; });
}

void ShowFractalEdge2(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    WriteEachBar(context, call, [](const BarRecord& b) { return b.fractalEdge2; });
}

void ShowStrokeTopLine(AnalysisContext& context, const HostCall& call) {
    WriteStrokeLine(context, call, mark::kTop, &BarRecord::mergedHigh);
}

void ShowStrokeBottomLine(AnalysisContext& context, const HostCall& call) {
    WriteStrokeLine(context, call, mark::kBottom, &BarRecord::mergedLow);
}

}  // namespace qorb
