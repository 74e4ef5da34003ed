// Table functions of the segment stages: each runs its stage on the bars and
// strokes that earlier calls left, then shows the word the stage writes.
#include "segments/segment_functions.h"

namespace qorb {

void ShowSegmentMarks(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    context.MarkSegments(ParameterOf(call.inC));
    WriteEachBar(context, call, [](const BarRecord& b) { return static_cast<float>(b.segmentMark); });
}

void ShowSegmentCandidates(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    context.MarkSegmentCandidates();
    WriteEachBar(context, call, [](const BarRecord& b) { return static_cast<float>(b.segmentCandidate); });
}

}  // namespace qorb
