/*
 * Writes one output into a destination column by one of three routes: a zone fill painted from its
 * ZoneFill entry, a per-bar walk picked from a table of WalkOutput instances indexed by Output, or
 * a constant. WriteOutput chooses the route. PaintKeptFill paints zones the same way, through
 * ForEachZoneSpan and PaintSpan, and also records which positions any zone reached, so a caller
 * can tell painted positions from ones the host would keep. ReadsAfter gives the stage whose
 * results each output shows.
 */
#include "outputs/outputs.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "outputs/bar_walks.h"

namespace qorb::detail {
namespace {

// Writes every position below out.length, and nothing when the length is zero or negative.
void FillSeries(const SeriesOut& out, float value) {
    for (std::int32_t k = 0; k < out.length; ++k) out.Set(static_cast<std::size_t>(k), value);
}

// The walk of every per-bar output from kFractalMark to kStrokeBottomLine, by output.
using Writer = void (*)(const AnalysisContext&, const SeriesOut&);
constexpr auto kFirstWalked = static_cast<std::size_t>(Output::kFractalMark);
constexpr auto kLastWalked = static_cast<std::size_t>(Output::kStrokeBottomLine);

// Entry i is WalkOutput for the Output numbered kFirstWalked + i. This needs kFractalMark through
// kStrokeBottomLine to be contiguous in the enum: 18 entries, from 1 to 18.
template <std::size_t... I>
constexpr std::array<Writer, sizeof...(I)> Walks(std::index_sequence<I...>) {
    return {&WalkOutput<static_cast<Output>(kFirstWalked + I)>...};
}
constexpr auto kWalks = Walks(std::make_index_sequence<kLastWalked - kFirstWalked + 1>{});

struct Positions {
    std::int64_t first;
    std::int64_t last;
};

// Widened so that no index a hand-made zone carries can overflow.
Positions PositionsOf(Span span, const ZoneRecord& z) {
    const std::int64_t start = z.startIndex;
    const std::int64_t end = z.endIndex;
    // Position i shows bar i + 1. For a zone with start 10 and end 15, kInner gives {10, 13},
    // which is bars 11 to 14. kFull gives {9, 14}, which is bars 10 to 15.
    switch (span) {
        case Span::kInner: return {start, end - 2};
        case Span::kFull: return {start - 1, end - 1};
        case Span::kInnerEnd: return {end - 2, end - 2};
        case Span::kInnerStart: return {start, start};
        case Span::kFullEnd: return {end - 1, end - 1};
        case Span::kFullStart: return {start - 1, start - 1};
    }
    // An empty span (first above last), reached only for a Span outside its enumerators; PaintSpan
    // then writes nothing.
    return {0, -1};
}

// The positions each zone covers, in list order, cut to the series.
template <class Visit>
void ForEachZoneSpan(const ZoneFill& settings, const AnalysisContext& context, std::int32_t length, Visit visit) {
    // With length 0 this is -1, so no zone fits, and clipping leaves every span empty.
    const std::int64_t lastPosition = static_cast<std::int64_t>(length) - 1;
    // Nothing changes the zones while they are painted, so the list is read in place.
    for (const ZoneRecord& zone : context.zones) {
        Positions p = PositionsOf(settings.span, zone);
        const bool fits = p.first >= 0 && p.first <= lastPosition && p.last >= 0 && p.last <= lastPosition;
        if (!fits) {
            // Zones built from a longer, earlier series can reach past this one.
            if (settings.misfit == Misfit::kStop) return;
            // Clipping can leave first above last. With length 20, {25, 30} becomes {25, 19}, so
            // nothing is painted for that zone.
            p.first = std::max<std::int64_t>(p.first, 0);
            p.last = std::min(p.last, lastPosition);
        }
        visit(zone, p);
    }
}

template <class Out>
void PaintSpan(const Out& out, Positions p, float value) {
    for (std::int64_t i = p.first; i <= p.last; ++i) out.Set(static_cast<std::size_t>(i), value);
}

void Paint(const ZoneFill& settings, const AnalysisContext& context, const SeriesOut& out) {
    // kAnyLength is the smallest int32, so zone_kind passes at any length, including zero.
    if (out.length < settings.minimumBars) return;
    if (settings.fill) FillSeries(out, *settings.fill);
    // Zones in list order, a later zone overwriting an earlier one where they share positions.
    ForEachZoneSpan(settings, context, out.length, [&out, &settings](const ZoneRecord& zone, Positions p) {
        PaintSpan(out, p, settings.value(zone));
    });
}

float VersionNumber() {
    // With the constants shown, 1 + 0/10 + 1/100 + 0/1000 gives 1.01.
    constexpr double kVersion = kVersionMajor + kVersionMinor / 10.0 + kVersionRevision / 100.0 +
                                kVersionBuild / 1000.0;
    return static_cast<float>(kVersion);
}

}  // namespace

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
    // The remaining zone fills need kFindZones. Every other output, including the per-bar fields
    // and the local hour, reads after kMarkFractals.
    return ZoneFillOf(output) != nullptr ? Stage::kFindZones : Stage::kMarkFractals;
}

void WriteOutput(Output output, const AnalysisContext& context, const SeriesOut& out, float hour) {
    // Zone fills are tested before the walked range, although the two ranges do not overlap.
    if (const ZoneFill* fill = ZoneFillOf(output)) {
        Paint(*fill, context, out);
        return;
    }
    const auto index = static_cast<std::size_t>(output);
    if (index >= kFirstWalked && index <= kLastWalked) {
        kWalks[index - kFirstWalked](context, out);
    } else if (output == Output::kLocalHour) {  // local_hour
        // Only positions below both the bar count and the length get the hour.
        const std::size_t n = WrittenLength(context.bars.size(), out.length);
        for (std::size_t k = 0; k < n; ++k) out.Set(k, hour);
    } else {
        // kNothing ends up here and writes nothing.
        WriteConstant(output, out);
    }
}

void PaintKeptFill(Output output, const AnalysisContext& context, float* values, std::uint8_t* written,
                   std::int32_t length) {
    // output must be a zone fill; otherwise ZoneFillOf returns nullptr and this dereference is
    // invalid. A negative length gives n = 0.
    const ZoneFill& settings = *ZoneFillOf(output);
    const auto n = static_cast<std::size_t>(std::max(length, 0));
    if (length < settings.minimumBars) {
        std::fill_n(values, n, 0.0F);
        std::fill_n(written, n, std::uint8_t{0});
        return;
    }
    if (settings.fill) {  // a fill value reaches every position
        // The written column is left null here, because the fill already reaches every position.
        Paint(settings, context, SeriesOut{values, nullptr, length});
        std::fill_n(written, n, std::uint8_t{1});
        return;
    }
    // The zones painted as Paint paints them, and the stretches they reached,
    // by their first position (they may overlap).
    const ValuesOut out{values, length};
    std::vector<Positions> reached;
    reached.reserve(context.zones.size());
    ForEachZoneSpan(settings, context, length, [&](const ZoneRecord& zone, Positions p) {
        PaintSpan(out, p, settings.value(zone));
        // Empty spans are dropped, so each stretch kept has first at or below last.
        if (p.first <= p.last) reached.push_back(p);
    });
    // The sorted sweep merges overlapping stretches. For reached {2,4}, {3,6}, {9,9} and n = 12:
    // zero 0-1, mark 2-4, mark 5-6, zero 7-8, mark 9, then zero 10-11.
    std::ranges::sort(reached, {}, &Positions::first);
    std::size_t next = 0;  // the first position not yet given its zero or its mark
    auto leave = [&](std::size_t from, std::size_t to) {  // [from, to) no zone reached
        std::fill(values + from, values + to, 0.0F);
        std::fill(written + from, written + to, std::uint8_t{0});
    };
    for (const Positions& p : reached) {
        const auto first = static_cast<std::size_t>(p.first);
        const auto end = static_cast<std::size_t>(p.last) + 1;
        // A stretch that ends at or before next is already covered by an earlier one.
        if (end <= next) continue;
        if (first > next) leave(next, first);
        std::fill(written + std::max(first, next), written + end, std::uint8_t{1});
        next = end;
    }
    leave(next, n);
}

void WriteConstant(Output output, const SeriesOut& out) {
    // These are two independent tests, so any other output writes nothing here.
    if (output == Output::kBuildDate) FillSeries(out, static_cast<float>(kBuildDate));  // build_date
    if (output == Output::kVersion) FillSeries(out, VersionNumber());                  // version
}

}  // namespace qorb::detail
