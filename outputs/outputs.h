// Every output a table function can write, and the one writer of each. The
// table functions (plugin/function_registry.cpp) and the analysis API
// (api/analyze.cpp) both write through WriteOutput, so a value reaches the
// host and a library caller by the same code.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>

#include "context/analysis_context.h"
#include "context/stages.h"
#include "context/limits.h"
#include "outputs/series_out.h"

namespace qorb::detail {

enum class Output : std::uint8_t {
    kNothing,
    // A field of every bar record (or a value computed from it), bar by bar.
    kFractalMark,
    kStrokeMark,
    kSegmentMark,
    kSegmentCandidate,
    kMajorSegmentMark,
    kDirection,
    kMergedHigh,
    kMergedLow,
    kIndex,
    kLowerScore,
    kUpperScore,
    kFractalEdge,
    kFractalEdge2,
    kScoreClass,            // floor(lowerScore / 10) above 50, else 0
    kBarsSinceStrokeEnd,    // bars since the previous confirmed stroke end, -1 before the first
    kBarsSinceSegmentEnd,   // bars since the previous confirmed segment end, -1 before the first
    kStrokeTopLine,         // merged high of the top end of the covering stroke
    kStrokeBottomLine,      // merged low of the bottom end of the covering stroke
    kLocalHour,             // the local hour, read once per call
    // A zone field painted over the bars of every zone in the zone list.
    kZoneStartIndex,
    kZoneRangeHigh,
    kZoneEndMarker,
    kZoneStartMarker,
    kZoneBandBottom,
    kZoneBandTop,
    kZoneBandMid,
    kZoneKind,
    kMajorZoneRangeLow,
    kMajorZoneRangeHigh,
    kMajorZoneEndMarker,
    kMajorZoneStartMarker,
    kMajorZoneBandBottom,
    kMajorZoneBandTop,
    kMajorZoneBandMid,
    kZoneNumber,
    kZoneLegCount,
    // One value over the whole series.
    kBuildDate,
    kVersion,
};

// How an output is laid over the series.
enum class OutputKind : std::uint8_t {
    kNothing,   // nothing is written
    kEachBar,   // out[k] for the k-th bar, for at most dataLen bars
    kZoneFill,  // a fill value everywhere (or none), then a zone field over each zone's bars
    kConstant,  // one value in every position up to dataLen, whatever the bars
};

// Which positions of a zone a fill writes. Output position i shows the bar with index i + 1.
enum class Span : std::uint8_t {
    kInner,       // the bars strictly between the start bar and the end bar
    kFull,        // every bar from the start bar to the end bar
    kInnerEnd,    // one marker, on the last bar of the inner span
    kInnerStart,  // one marker, on the first bar of the inner span
    kFullEnd,     // one marker, on the end bar
    kFullStart,   // one marker, on the start bar
};

// What a fill does with a zone that reaches outside the series.
enum class Misfit : std::uint8_t {
    kClip,  // paint the positions that lie inside
    kStop,  // paint neither this zone nor any later one
};

struct ZoneFill {
    std::int32_t minimumBars;   // below it the fill writes nothing at all
    std::optional<float> fill;  // written to every position first; none keeps the host's values
    Span span;
    float (*value)(const ZoneRecord&);
    Misfit misfit;
};


namespace zone_field {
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
}  // namespace zone_field

// The fill of a kZoneFill output, else nullptr. The segment zone fills paint
// the bars strictly inside a zone and need the zones' 22 bars; the major zone
// fills paint a zone's bars from end to end and need 63; the kind fill paints
// whole zones at any length and stops at the first zone past the series.
namespace zone_field {
inline constexpr std::optional<float> kKeep = std::nullopt;
inline constexpr auto kInner = Span::kInner;
inline constexpr auto kFull = Span::kFull;
inline constexpr auto kClip = Misfit::kClip;
// In the order of Output from kZoneStartIndex to kZoneLegCount, each named
// after the table function that writes it.
inline constexpr ZoneFill kFills[] = {
        {kZoneMinimumBars, 0.0F, kInner, &StartIndex, kClip},             // zone_start_index
        {kZoneMinimumBars, kKeep, kInner, &RangeHigh, kClip},             // zone_range_high
        {kZoneMinimumBars, -1.0F, Span::kInnerEnd, &Marker, kClip},       // zone_end_marker
        {kZoneMinimumBars, -1.0F, Span::kInnerStart, &Marker, kClip},     // zone_start_marker
        {kZoneMinimumBars, 0.0F, kInner, &BandBottom, kClip},             // zone_band_bottom
        {kZoneMinimumBars, kKeep, kInner, &BandTop, kClip},               // zone_band_top
        {kZoneMinimumBars, kKeep, kInner, &BandMid, kClip},               // zone_band_mid
        {kAnyLength, 0.0F, kFull, &Kind, Misfit::kStop},                  // zone_kind
        {kMajorFillMinimumBars, 0.0F, kFull, &RangeLow, kClip},           // major_zone_range_low
        {kMajorFillMinimumBars, kKeep, kFull, &RangeHigh, kClip},         // major_zone_range_high
        {kMajorFillMinimumBars, -1.0F, Span::kFullEnd, &Marker, kClip},   // major_zone_end_marker
        {kMajorFillMinimumBars, -1.0F, Span::kFullStart, &Marker, kClip}, // major_zone_start_marker
        {kMajorFillMinimumBars, kKeep, kFull, &BandBottom, kClip},        // major_zone_band_bottom
        {kMajorFillMinimumBars, kKeep, kFull, &BandTop, kClip},           // major_zone_band_top
        {kMajorFillMinimumBars, kKeep, kFull, &BandMid, kClip},           // major_zone_band_mid
        {kZoneMinimumBars, 0.0F, kInner, &Number, kClip},                 // zone_number
        {kZoneMinimumBars, 0.0F, kInner, &LegCount, kClip},               // zone_leg_count
};
static_assert(std::size(kFills) == static_cast<std::size_t>(Output::kZoneLegCount) -
                                       static_cast<std::size_t>(Output::kZoneStartIndex) + 1);
}  // namespace zone_field

[[nodiscard]] constexpr const ZoneFill* ZoneFillOf(Output output) noexcept {
    const auto first = static_cast<int>(Output::kZoneStartIndex);
    const auto i = static_cast<int>(output) - first;
    return i >= 0 && i <= static_cast<int>(Output::kZoneLegCount) - first ? &zone_field::kFills[i] : nullptr;
}

[[nodiscard]] constexpr OutputKind KindOf(Output output) noexcept {
    if (output == Output::kNothing) return OutputKind::kNothing;
    if (output == Output::kBuildDate || output == Output::kVersion) return OutputKind::kConstant;
    return ZoneFillOf(output) != nullptr ? OutputKind::kZoneFill : OutputKind::kEachBar;
}
// The stage after which the output shows what it is meant to (the loaded bars
// count as read after kMarkFractals, which every load of a chart runs with);
// none for the constants and kNothing.
[[nodiscard]] std::optional<Stage> ReadsAfter(Output output) noexcept;

// Writes `output` from the context as the stages left it. Applies the fills'
// own minimum bar counts; every other guard is the caller's. kLocalHour
// writes `hour` on every bar: the clock is the plug-in's to read.
void WriteOutput(Output output, const AnalysisContext& context, const SeriesOut& out, float hour = 0.0F);
// A zone fill into a column of `length` positions, as WriteOutput paints it,
// with 0 wherever it writes nothing and `written` 1 exactly where it writes:
// for the fills without a fill value, which on the host keep what the series
// held where no zone reaches.
void PaintKeptFill(Output output, const AnalysisContext& context, float* values, std::uint8_t* written,
                   std::int32_t length);
// The constants (kBuildDate, kVersion), which need no context.
void WriteConstant(Output output, const SeriesOut& out);

// The library's version and build date as the host sees them.
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionRevision = 1;
inline constexpr int kVersionBuild = 0;
inline constexpr std::int32_t kBuildDate = 20180506;

}  // namespace qorb::detail
