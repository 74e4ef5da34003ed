// The stages of the analysis as data: a set of them is what a table function
// runs, in this order, and each names the stage it builds on. In brackets, the
// table functions whose last stage it is.
#pragma once

#include <cstdint>

#include "context/analysis_context.h"

namespace qorb::detail {

enum class Stage : std::uint8_t {
    kLoadBars,               // bars/: the bar list from the prices, with inclusion merging (score_class)
    kMarkFractals,           // bars/: fractalMark (fractal_mark, load_merged_high)
    kMarkStrokes,            // strokes/: strokeMark (stroke_mark, load_stroke_mark)
    kMarkSegments,           // segments/: segmentMark, the leg lists and the segment list (segment_mark)
    kFindZones,              // zones/: the segment zones (find_zones)
    kMarkSegmentCandidates,  // segments/: segmentCandidate (segment_candidate)
    kMarkMajorSegments,      // zones/: majorSegmentMark (major_segment_mark)
    kFindMajorZones,         // zones/: the major segments and their zones (find_major_zones)
};
inline constexpr int kStageCount = 8;

// A set of stages, run in the order of Stage.
class Stages {
public:
    constexpr Stages() = default;
    constexpr Stages(std::initializer_list<Stage> stages) {
        for (Stage s : stages) bits_ |= Bit(s);
    }
    [[nodiscard]] constexpr bool Has(Stage s) const { return (bits_ & Bit(s)) != 0; }
    [[nodiscard]] constexpr bool Empty() const { return bits_ == 0; }
    // The last stage of the set in run order; only for a set that is not empty.
    [[nodiscard]] constexpr Stage Last() const {
        Stage last = Stage::kLoadBars;
        for (int i = 0; i < kStageCount; ++i) {
            if (Has(static_cast<Stage>(i))) last = static_cast<Stage>(i);
        }
        return last;
    }
    [[nodiscard]] constexpr Stage First() const {
        for (int i = 0; i < kStageCount; ++i) {
            if (Has(static_cast<Stage>(i))) return static_cast<Stage>(i);
        }
        return Stage::kLoadBars;
    }

private:
    static constexpr std::uint16_t Bit(Stage s) { return static_cast<std::uint16_t>(1U << static_cast<unsigned>(s)); }
    std::uint16_t bits_ = 0;
};

// The stage that must have run on the current bars before this one, or the
// stage itself for the load, which needs none.
[[nodiscard]] constexpr Stage BuildsOn(Stage stage) noexcept {
    switch (stage) {
        case Stage::kLoadBars: return Stage::kLoadBars;
        case Stage::kMarkFractals: return Stage::kLoadBars;
        case Stage::kMarkStrokes: return Stage::kMarkFractals;
        case Stage::kMarkSegments: return Stage::kMarkStrokes;
        case Stage::kFindZones: return Stage::kMarkSegments;
        case Stage::kMarkSegmentCandidates: return Stage::kMarkStrokes;
        case Stage::kMarkMajorSegments: return Stage::kMarkSegments;
        case Stage::kFindMajorZones: return Stage::kMarkMajorSegments;
    }
    return Stage::kLoadBars;
}

// What the stages take from the caller.
struct StageArguments {
    std::int32_t dataLen = 0;
    const float* high = nullptr;
    const float* low = nullptr;
    const float* close = nullptr;
    std::int32_t strokeRule = 0;
    std::int32_t separation = 0;  // the separation test (the host's zoneRule)
    std::int32_t segmentVariant = 0;
    std::int32_t zoneMode = 0;
};

void RunStages(AnalysisContext& context, Stages stages, const StageArguments& arguments);

}  // namespace qorb::detail
