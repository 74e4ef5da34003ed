// Table functions of the zone subsystem: zone finding (4), major segment
// marking (22), major zone finding (23) and the range fills that paint zones
// over the bars (5 to 11, 14, 24 to 30, 33, 34).
#pragma once

#include <cstdint>

#include "context/analysis_context.h"
#include "plugin/host_call.h"

namespace qorb {

void RunZoneFinding(AnalysisContext& context, const HostCall& call);         // 4
void ShowMajorSegmentMarks(AnalysisContext& context, const HostCall& call);  // 22
void RunMajorZoneFinding(AnalysisContext& context, const HostCall& call);    // 23

// The range fills are one painter; `number` selects its settings (guard,
// fill value, positions of a zone, field). A number without settings paints nothing.
void PaintZones(std::uint16_t number, AnalysisContext& context, const HostCall& call);

template <std::uint16_t Number>
void PaintZonesOf(AnalysisContext& context, const HostCall& call) {
    PaintZones(Number, context, call);
}

}  // namespace qorb
