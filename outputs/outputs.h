// Every output a table function can write, and the one writer of each. The
// table functions (plugin/function_registry.cpp) and the analysis API
// (api/analyze.cpp) both write through WriteOutput, so a value reaches the
// host and a library caller by the same code.
#pragma once

#include <cstdint>
#include <optional>

#include "context/analysis_context.h"
#include "outputs/minimum_bars.h"
#include "outputs/series_out.h"

namespace qorb {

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

[[nodiscard]] OutputKind KindOf(Output output) noexcept;
// The fill of a kZoneFill output, else nullptr.
[[nodiscard]] const ZoneFill* ZoneFillOf(Output output) noexcept;

// Writes `output` from the context as the stages left it. Applies the fills'
// own minimum bar counts; every other guard is the caller's. kLocalHour
// writes `hour` on every bar: the clock is the plug-in's to read.
void WriteOutput(Output output, const AnalysisContext& context, const SeriesOut& out, float hour = 0.0F);

// The library's version and build date as the host sees them.
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionRevision = 1;
inline constexpr int kVersionBuild = 0;
inline constexpr std::int32_t kBuildDate = 20180506;

}  // namespace qorb
