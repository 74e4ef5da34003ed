// Table functions of the zone subsystem.
#include "zones/zone_functions.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>

namespace qorb {
namespace {

// Bars below which a stage or a painter does nothing.
constexpr std::int32_t kZoneMinimumBars = 22;       // zone finding and its painters
constexpr std::int32_t kMajorMinimumBars = 63;      // painters of the major zones
constexpr std::int32_t kMajorZoneMinimumBars = 64;  // major zone finding
constexpr std::int32_t kAlways = std::numeric_limits<std::int32_t>::min();

// Which output positions of a zone a painter writes. Output position i shows
// the bar with index i + 1.
enum class Span {
    kInner,       // the bars strictly between the start bar and the end bar
    kFull,        // every bar from the start bar to the end bar
    kInnerEnd,    // one marker, on the last bar of the inner span
    kInnerStart,  // one marker, on the first bar of the inner span
    kFullEnd,     // one marker, on the end bar
    kFullStart,   // one marker, on the start bar
};

// What a painter does with a zone that reaches outside the series.
enum class Misfit {
    kClip,  // paint the positions that lie inside
    kStop,  // paint neither this zone nor any later one
};

struct ZoneFill {
    std::uint16_t number;
    std::int32_t minimumBars;
    std::optional<float> fill;  // written to every position first; none keeps the host's values
    Span span;
    float (*value)(const ZoneRecord&);
    Misfit misfit;
};

constexpr float Marker(const ZoneRecord&) { return 1.0F; }
constexpr float StartIndex(const ZoneRecord& z) { return static_cast<float>(z.startIndex); }
constexpr float Number(const ZoneRecord& z) { return static_cast<float>(z.number); }
constexpr float Kind(const ZoneRecord& z) { return static_cast<float>(z.kind); }
constexpr float LegCount(const ZoneRecord& z) { return static_cast<float>(z.legCount); }
constexpr float RangeHigh(const ZoneRecord& z) { return z.rangeHigh; }
constexpr float RangeLow(const ZoneRecord& z) { return z.rangeLow; }
constexpr float BandTop(const ZoneRecord& z) { return z.bandTop; }
constexpr float BandBottom(const ZoneRecord& z) { return z.bandBottom; }
constexpr float BandMid(const ZoneRecord& z) { return z.bandMid; }

constexpr std::optional<float> kKeep = std::nullopt;

constexpr ZoneFill kZoneFills[] = {
    {5, kZoneMinimumBars, 0.0F, Span::kInner, &StartIndex, Misfit::kClip},
    {6, kZoneMinimumBars, kKeep, Span::kInner, &RangeHigh, Misfit::kClip},
    {7, kZoneMinimumBars, -1.0F, Span::kInnerEnd, &Marker, Misfit::kClip},
    {8, kZoneMinimumBars, -1.0F, Span::kInnerStart, &Marker, Misfit::kClip},
    {9, kZoneMinimumBars, 0.0F, Span::kInner, &BandBottom, Misfit::kClip},
    {10, kZoneMinimumBars, kKeep, Span::kInner, &BandTop, Misfit::kClip},
    {11, kZoneMinimumBars, kKeep, Span::kInner, &BandMid, Misfit::kClip},
    {14, kAlways, 0.0F, Span::kFull, &Kind, Misfit::kStop},
    {24, kMajorMinimumBars, 0.0F, Span::kFull, &RangeLow, Misfit::kClip},
    {25, kMajorMinimumBars, kKeep, Span::kFull, &RangeHigh, Misfit::kClip},
    {26, kMajorMinimumBars, -1.0F, Span::kFullEnd, &Marker, Misfit::kClip},
    {27, kMajorMinimumBars, -1.0F, Span::kFullStart, &Marker, Misfit::kClip},
    {28, kMajorMinimumBars, kKeep, Span::kFull, &BandBottom, Misfit::kClip},
    {29, kMajorMinimumBars, kKeep, Span::kFull, &BandTop, Misfit::kClip},
    {30, kMajorMinimumBars, kKeep, Span::kFull, &BandMid, Misfit::kClip},
    {33, kZoneMinimumBars, 0.0F, Span::kInner, &Number, Misfit::kClip},
    {34, kZoneMinimumBars, 0.0F, Span::kInner, &LegCount, Misfit::kClip},
};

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

void Paint(const ZoneFill& settings, const AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < settings.minimumBars) return;
    if (settings.fill) {
        std::fill_n(call.out, std::max<std::int32_t>(call.dataLen, 0), *settings.fill);
    }
    const std::int64_t lastPosition = static_cast<std::int64_t>(call.dataLen) - 1;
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
        for (std::int64_t i = p.first; i <= p.last; ++i) {
            call.out[i] = value;
        }
    }
}

constexpr bool AscendingNumbers() {
    for (std::size_t i = 1; i < std::size(kZoneFills); ++i) {
        if (kZoneFills[i - 1].number >= kZoneFills[i].number) return false;
    }
    return true;
}
static_assert(std::size(kZoneFills) == 17 && AscendingNumbers());

}  // namespace

void PaintZones(std::uint16_t number, AnalysisContext& context, const HostCall& call) {
    const auto* settings = std::find_if(std::begin(kZoneFills), std::end(kZoneFills),
                                        [number](const ZoneFill& f) { return f.number == number; });
    if (settings != std::end(kZoneFills)) Paint(*settings, context, call);
}

void RunZoneFinding(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < kZoneMinimumBars) return;
    context.FindZones(ParameterOf(call.inC));
}

void ShowMajorSegmentMarks(AnalysisContext& context, const HostCall& call) {
    context.MarkMajorSegments();
    if (call.dataLen < 1) return;
    WriteEachBar(context, call, [](const BarRecord& b) { return b.majorSegmentMark; });
}

void RunMajorZoneFinding(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < kMajorZoneMinimumBars) return;
    context.FindMajorZones();
}

}  // namespace qorb
