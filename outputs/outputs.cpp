#include "outputs/outputs.h"

#include <algorithm>
#include <cmath>

namespace qorb {
namespace {

// Number of positions a per-bar output writes: the list's length, cut at dataLen.
std::size_t WrittenLength(std::size_t listLength, std::int32_t dataLen) noexcept {
    return dataLen <= 0 ? 0 : std::min(listLength, static_cast<std::size_t>(dataLen));
}

// out[k] = value(k-th bar) for at most dataLen bars; slots beyond the list keep their value.
template <class Value>
void WriteEachBar(const AnalysisContext& context, const SeriesOut& out, Value value) {
    const std::size_t n = WrittenLength(context.bars.size(), out.length);
    const BarRecord* bars = context.bars.data();
    for (std::size_t k = 0; k < n; ++k) out.Set(k, value(bars[k]));
}

void FillSeries(const SeriesOut& out, float value) {
    for (std::int32_t k = 0; k < out.length; ++k) out.Set(static_cast<std::size_t>(k), value);
}

// Bars since the previous end: -1 until an end has been seen; a bar that is
// itself an end shows its distance from the end before it.
template <class IsEnd>
void WriteBarsSinceEnd(const AnalysisContext& context, const SeriesOut& out, IsEnd isEnd) {
    std::int32_t last = 0;
    WriteEachBar(context, out, [&last, isEnd](const BarRecord& b) {
        const float value = last == 0 ? -1.0F : static_cast<float>(b.index - last);
        if (isEnd(b)) last = b.index;
        return value;
    });
}

// A stroke line: every bar from one stroke end to the next gets the price of
// the `own` kind of end of the stroke that covers it. An own end fills the
// stretch behind it with its own price; an end of the other kind fills it with
// the level of the last own end. Positions are bar index - 1, cut at dataLen.
void WriteStrokeLine(const AnalysisContext& context, const SeriesOut& out, float ownMark,
                     float BarRecord::*price) {
    if (out.length < 1) return;
    const float otherMark = -ownMark;
    const std::int64_t limit = out.length;  // positions at or beyond are never written
    auto fill = [&](std::int64_t from, std::int64_t to, float value) {
        for (std::int64_t j = from; j <= to && j < limit; ++j) {
            if (j >= 0) out.Set(static_cast<std::size_t>(j), value);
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

struct Positions {
    std::int64_t first;
    std::int64_t last;
};

// Widened so that no index a hand-made zone carries can overflow.
Positions PositionsOf(Span span, const ZoneRecord& z) {
    const std::int64_t start = z.startIndex;
    const std::int64_t end = z.endIndex;
    switch (span) {
        case Span::kInner: return {start, end - 2};
        case Span::kFull: return {start - 1, end - 1};
        case Span::kInnerEnd: return {end - 2, end - 2};
        case Span::kInnerStart: return {start, start};
        case Span::kFullEnd: return {end - 1, end - 1};
        case Span::kFullStart: return {start - 1, start - 1};
    }
    return {0, -1};
}

void Paint(const ZoneFill& settings, const AnalysisContext& context, const SeriesOut& out) {
    if (out.length < settings.minimumBars) return;
    if (settings.fill) FillSeries(out, *settings.fill);
    const std::int64_t lastPosition = static_cast<std::int64_t>(out.length) - 1;
    // Zones in list order, a later zone overwriting an earlier one where they
    // share positions. Nothing changes the zones while they are painted, so
    // the list is read in place.
    for (const ZoneRecord& zone : context.zones) {
        Positions p = PositionsOf(settings.span, zone);
        const bool fits = p.first >= 0 && p.first <= lastPosition && p.last >= 0 && p.last <= lastPosition;
        if (!fits) {
            // Zones built from a longer, earlier series can reach past this one.
            if (settings.misfit == Misfit::kStop) return;
            p.first = std::max<std::int64_t>(p.first, 0);
            p.last = std::min(p.last, lastPosition);
        }
        const float value = settings.value(zone);
        for (std::int64_t i = p.first; i <= p.last; ++i) out.Set(static_cast<std::size_t>(i), value);
    }
}

float VersionNumber() {
    constexpr double kVersion = kVersionMajor + kVersionMinor / 10.0 + kVersionRevision / 100.0 +
                                kVersionBuild / 1000.0;
    return static_cast<float>(kVersion);
}

bool IsConfirmedStrokeEnd(const BarRecord& b) { return b.strokeMark == mark::kTop || b.strokeMark == mark::kBottom; }
bool IsConfirmedSegmentEnd(const BarRecord& b) {
    return b.segmentMark == segment_mark::kTop || b.segmentMark == segment_mark::kBottom;
}

}  // namespace

OutputKind KindOf(Output output) noexcept {
    if (output == Output::kNothing) return OutputKind::kNothing;
    if (output == Output::kBuildDate || output == Output::kVersion) return OutputKind::kConstant;
    return ZoneFillOf(output) != nullptr ? OutputKind::kZoneFill : OutputKind::kEachBar;
}

std::optional<Stage> ReadsAfter(Output output) noexcept {
    switch (output) {
        case Output::kNothing:
        case Output::kBuildDate:
        case Output::kVersion: return std::nullopt;
        case Output::kStrokeMark:
        case Output::kBarsSinceStrokeEnd:
        case Output::kStrokeTopLine:
        case Output::kStrokeBottomLine: return Stage::kMarkStrokes;
        case Output::kSegmentMark:
        case Output::kBarsSinceSegmentEnd: return Stage::kMarkSegments;
        case Output::kSegmentCandidate: return Stage::kMarkSegmentCandidates;
        case Output::kMajorSegmentMark: return Stage::kMarkMajorSegments;
        case Output::kMajorZoneRangeLow:
        case Output::kMajorZoneRangeHigh:
        case Output::kMajorZoneEndMarker:
        case Output::kMajorZoneStartMarker:
        case Output::kMajorZoneBandBottom:
        case Output::kMajorZoneBandTop:
        case Output::kMajorZoneBandMid: return Stage::kFindMajorZones;
        default: break;
    }
    return ZoneFillOf(output) != nullptr ? Stage::kFindZones : Stage::kMarkFractals;
}

void WriteOutput(Output output, const AnalysisContext& context, const SeriesOut& out, float hour) {
    if (const ZoneFill* fill = ZoneFillOf(output)) {
        Paint(*fill, context, out);
        return;
    }
    auto each = [&](auto value) { WriteEachBar(context, out, value); };
    switch (output) {
        case Output::kNothing: return;
        case Output::kFractalMark: return each([](const BarRecord& b) { return static_cast<float>(b.fractalMark); });
        case Output::kStrokeMark: return each([](const BarRecord& b) { return b.strokeMark; });
        case Output::kSegmentMark: return each([](const BarRecord& b) { return static_cast<float>(b.segmentMark); });
        case Output::kSegmentCandidate:
            return each([](const BarRecord& b) { return static_cast<float>(b.segmentCandidate); });
        case Output::kMajorSegmentMark: return each([](const BarRecord& b) { return b.majorSegmentMark; });
        case Output::kDirection: return each([](const BarRecord& b) { return static_cast<float>(b.direction); });
        case Output::kMergedHigh: return each([](const BarRecord& b) { return b.mergedHigh; });
        case Output::kMergedLow: return each([](const BarRecord& b) { return b.mergedLow; });
        case Output::kIndex: return each([](const BarRecord& b) { return static_cast<float>(b.index); });
        case Output::kLowerScore: return each([](const BarRecord& b) { return static_cast<float>(b.lowerScore); });
        case Output::kUpperScore: return each([](const BarRecord& b) { return b.upperScore; });
        case Output::kFractalEdge: return each([](const BarRecord& b) { return b.fractalEdge; });
        case Output::kFractalEdge2: return each([](const BarRecord& b) { return b.fractalEdge2; });
        case Output::kScoreClass:
            // Compared and divided on the double score; only the class is narrowed.
            return each([](const BarRecord& b) {
                return b.lowerScore > 50 ? static_cast<float>(std::floor(b.lowerScore / 10)) : 0.0F;
            });
        case Output::kBarsSinceStrokeEnd:
            // Withdrawn and provisional marks do not count.
            return WriteBarsSinceEnd(context, out, &IsConfirmedStrokeEnd);
        case Output::kBarsSinceSegmentEnd:
            // Provisional ends (+-100) do not count.
            return WriteBarsSinceEnd(context, out, &IsConfirmedSegmentEnd);
        case Output::kStrokeTopLine: return WriteStrokeLine(context, out, mark::kTop, &BarRecord::mergedHigh);
        case Output::kStrokeBottomLine: return WriteStrokeLine(context, out, mark::kBottom, &BarRecord::mergedLow);
        case Output::kLocalHour: return each([hour](const BarRecord&) { return hour; });
        case Output::kBuildDate:
        case Output::kVersion: return WriteConstant(output, out);
        default: return;
    }
}

void WriteConstant(Output output, const SeriesOut& out) {
    if (output == Output::kBuildDate) FillSeries(out, static_cast<float>(kBuildDate));
    if (output == Output::kVersion) FillSeries(out, VersionNumber());
}

}  // namespace qorb
