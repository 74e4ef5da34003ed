// The per-bar columns of the standard analysis: their names, the output each
// shows, and when in the order of the stages it is read. `qorb analyze`
// writes them in this order after the prices; the host path's standard
// formula (tools/qorb/analysis.cpp) is derived from this list and the
// function registry, so both stay one description.
#pragma once

#include <span>
#include <string_view>

#include "outputs/outputs.h"

namespace qorb::detail {

enum class Read : std::uint8_t {
    kAtEnd,              // a bar field, final once its stage has run
    kAfterSegmentZones,  // a zone fill read while the zone list holds the segment zones
    kAfterMajorZones,    // a zone fill read after the major zones replaced them
};

struct ColumnPlan {
    std::string_view name;
    Output output;
    Read read;
};

// In output order. The zone fields of each zone level: band top, bottom and middle, range high
// and low, zone number, leg count and kind. The range low of the segment zones
// is read through the major zones' fill (the segment zone fills have none).
inline constexpr ColumnPlan kColumnPlans[] = {
    {"merged_high", Output::kMergedHigh, Read::kAtEnd},
    {"merged_low", Output::kMergedLow, Read::kAtEnd},
    {"direction", Output::kDirection, Read::kAtEnd},
    {"fractal_mark", Output::kFractalMark, Read::kAtEnd},
    {"fractal_edge", Output::kFractalEdge, Read::kAtEnd},
    {"fractal_edge2", Output::kFractalEdge2, Read::kAtEnd},
    {"stroke_mark", Output::kStrokeMark, Read::kAtEnd},
    {"stroke_top_line", Output::kStrokeTopLine, Read::kAtEnd},
    {"stroke_bottom_line", Output::kStrokeBottomLine, Read::kAtEnd},
    {"bars_since_stroke_end", Output::kBarsSinceStrokeEnd, Read::kAtEnd},
    {"segment_mark", Output::kSegmentMark, Read::kAtEnd},
    {"segment_candidate", Output::kSegmentCandidate, Read::kAtEnd},
    {"bars_since_segment_end", Output::kBarsSinceSegmentEnd, Read::kAtEnd},
    {"major_segment_mark", Output::kMajorSegmentMark, Read::kAtEnd},
    {"zone_band_top", Output::kZoneBandTop, Read::kAfterSegmentZones},
    {"zone_band_bottom", Output::kZoneBandBottom, Read::kAfterSegmentZones},
    {"zone_band_mid", Output::kZoneBandMid, Read::kAfterSegmentZones},
    {"zone_range_high", Output::kZoneRangeHigh, Read::kAfterSegmentZones},
    {"zone_range_low", Output::kMajorZoneRangeLow, Read::kAfterSegmentZones},
    {"zone_number", Output::kZoneNumber, Read::kAfterSegmentZones},
    {"zone_leg_count", Output::kZoneLegCount, Read::kAfterSegmentZones},
    {"zone_kind", Output::kZoneKind, Read::kAfterSegmentZones},
    {"major_zone_band_top", Output::kMajorZoneBandTop, Read::kAfterMajorZones},
    {"major_zone_band_bottom", Output::kMajorZoneBandBottom, Read::kAfterMajorZones},
    {"major_zone_band_mid", Output::kMajorZoneBandMid, Read::kAfterMajorZones},
    {"major_zone_range_high", Output::kMajorZoneRangeHigh, Read::kAfterMajorZones},
    {"major_zone_range_low", Output::kMajorZoneRangeLow, Read::kAfterMajorZones},
    {"major_zone_number", Output::kZoneNumber, Read::kAfterMajorZones},
    {"major_zone_leg_count", Output::kZoneLegCount, Read::kAfterMajorZones},
    {"major_zone_kind", Output::kZoneKind, Read::kAfterMajorZones},
};


[[nodiscard]] std::span<const ColumnPlan> ColumnPlans() noexcept;

}  // namespace qorb::detail
