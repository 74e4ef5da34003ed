/*
 * Runs each stage in the set in the fixed order of Stage, whatever order the set was built in,
 * handing each only the arguments it takes.
 */
#include "context/stages.h"

namespace qorb::detail {

// Prerequisites from BuildsOn are not checked here; a stage relies on whatever the context already
// holds.
void RunStages(AnalysisContext& context, Stages stages, const StageArguments& a) {
    if (stages.Has(Stage::kLoadBars)) context.LoadBars(a.dataLen, a.high, a.low, a.close);
    if (stages.Has(Stage::kMarkFractals)) context.MarkFractals();
    if (stages.Has(Stage::kMarkStrokes)) context.MarkStrokes(a.strokeRule, a.separation);
    if (stages.Has(Stage::kMarkSegments)) context.MarkSegments(a.segmentVariant);
    if (stages.Has(Stage::kFindZones)) context.FindZones(a.zoneMode);
    if (stages.Has(Stage::kMarkSegmentCandidates)) context.MarkSegmentCandidates();
    if (stages.Has(Stage::kMarkMajorSegments)) context.MarkMajorSegments();
    if (stages.Has(Stage::kFindMajorZones)) context.FindMajorZones();
}

}  // namespace qorb::detail
