// The per-bar columns of the standard analysis: their names, the output each
// shows, and when in the order of the stages it is read. `qorb analyze`
// writes them in this order after the prices; the host path's standard
// formula (tools/qorb/analysis.cpp) is derived from this list and the
// function registry, so both stay one description.
#pragma once

#include <span>
#include <string_view>

#include "outputs/outputs.h"

namespace qorb {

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

// In output order.
[[nodiscard]] std::span<const ColumnPlan> ColumnPlans() noexcept;

}  // namespace qorb
