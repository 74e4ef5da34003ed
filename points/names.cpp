/*
 * Gives the names the point kinds, levels and option values are shown by, and reads the names of
 * the two options back. The names written for StrengthMeasure and PointLevels are the ones
 * StrengthMeasureFromName and PointLevelsFromName accept, so they round-trip.
 */
#include "qorb/points.h"

namespace qorb {

std::string_view NameOf(PointKind kind) noexcept {
    switch (kind) {
        case PointKind::kB1: return "B1";
        case PointKind::kB2: return "B2";
        case PointKind::kB3: return "B3";
        case PointKind::kS1: return "S1";
        case PointKind::kS2: return "S2";
        case PointKind::kS3: return "S3";
    }
    // A value outside the listed kinds gets an empty name.
    return "";
}

// Every level other than kSegment is named "stroke".
std::string_view NameOf(Level level) noexcept { return level == Level::kSegment ? "segment" : "stroke"; }

std::string_view NameOf(StrengthMeasure measure) noexcept {
    return measure == StrengthMeasure::kPeak ? "peak" : "area";
}

std::string_view NameOf(PointLevels levels) noexcept {
    switch (levels) {
        case PointLevels::kStroke: return "stroke";
        case PointLevels::kSegment: return "segment";
        case PointLevels::kBoth: return "both";
    }
    return "";
}

// Matching is exact and case-sensitive; any other name gives nullopt.
std::optional<StrengthMeasure> StrengthMeasureFromName(std::string_view name) noexcept {
    if (name == "area") return StrengthMeasure::kArea;
    if (name == "peak") return StrengthMeasure::kPeak;
    return std::nullopt;
}

std::optional<PointLevels> PointLevelsFromName(std::string_view name) noexcept {
    if (name == "stroke") return PointLevels::kStroke;
    if (name == "segment") return PointLevels::kSegment;
    if (name == "both") return PointLevels::kBoth;
    return std::nullopt;
}

}  // namespace qorb
