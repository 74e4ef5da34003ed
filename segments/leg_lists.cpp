// The leg lists from the stroke ends, and the segment list from the segment ends.
#include "context/analysis_context.h"
#include "segments/turning_point_scan.h"

namespace qorb {

void AnalysisContext::BuildLegLists() {
    downLegs.clear();
    upLegs.clear();
    ScanTurningPoints(
        bars, endBars, [](const BarRecord& b) { return TurnOfFloatMark(b.strokeMark); },
        [this](const TurnMove& move) {
            const LegRecord leg{move.seq,
                                move.upper.index,
                                move.lower.index,
                                move.upper.mergedHigh,
                                move.lower.mergedLow,
                                move.direction,
                                0.0F,
                                false};
            (move.direction > 0 ? upLegs : downLegs).push_back(leg);
        });
}

void AnalysisContext::BuildSegmentList() {
    RebuildSegmentsFromMarks(
        bars, endBars, [](const BarRecord& b) { return TurnOfSegmentMark(b.segmentMark); }, segments);
}

}  // namespace qorb
