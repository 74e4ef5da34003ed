// The stages after the strokes for a growing series (stream/structure.h).
#include "stream/structure.h"

#include <algorithm>

#include "api/decode.h"
#include "api/record_walks.h"
#include "context/limits.h"

namespace qorb {

void ResumableStructure::Update(AnalysisContext& context, std::span<const float> close, const Options& options,
                                const ResumableLegs& legs, std::size_t changedFrom, Analysis& analysis) {
    const std::size_t n = context.bars.size();
    analysis.options = options;
    analysis.bars = n;
    // The major segment marks of the last call: the marking below writes
    // them again on the legs it builds, which need not be the same.
    for (const std::size_t k : majorMarked_) {
        if (k < n) context.bars[k].majorSegmentMark = 0.0F;
    }
    majorMarked_.clear();
    context.downLegs.clear();
    context.upLegs.clear();
    context.segments.clear();
    context.zones.clear();
    // The segment stages and the segment zones, as a batch analysis runs
    // them, on the kept leg lists with the marking resumed.
    context.MarkSegments(segments_, legs, changedFrom);
    if (static_cast<std::int64_t>(n) >= kZoneMinimumBars) {
        if (options.zoneMode == ZoneMode::kWholeRange) {
            context.FindZones(static_cast<std::int32_t>(options.zoneMode));
        } else {
            // Per segment: on the segment list just brought up to date
            // (which FindZones would build again from the same marks), the
            // zones of the segments that changed built again.
            zones_.Update(context, segments_.KeptSegments(), segments_.ChangedUp(), segments_.ChangedDown());
        }
    }
    segments_.SwapLegs(context.upLegs, context.downLegs);
    const bool perSegment = options.zoneMode != ZoneMode::kWholeRange;
    // Whole-range zones are found again on every call.
    if (!perSegment) segmentZones_.swap(context.zones);
    // The segment candidates are left out: they change their own column and no record.
    context.MarkMajorSegments();
    if (static_cast<std::int64_t>(n) >= kMajorSegmentMinimumBars) {
        auto marked = [&](std::int32_t index) {
            if (index >= 1 && static_cast<std::size_t>(index) <= n) majorMarked_.push_back(static_cast<std::size_t>(index) - 1);
        };
        for (const LegRecord& leg : context.upLegs) marked(leg.bottomIndex);
        for (const LegRecord& leg : context.downLegs) marked(leg.topIndex);
    }
    segments_.SwapList(context.segments);
    const std::vector<std::size_t>& segmentEnds = segments_.MarkedBars();
    const bool majorZones = static_cast<std::int64_t>(n) >= kMajorZoneMinimumBars;
    if (majorZones) {
        // The major segment ends fall on segment ends alone: the scan for
        // them visits those bars instead of every stroke end.
        segmentEnds_.assign(segmentEnds.begin(), segmentEnds.end());
        context.endBars.swap(segmentEnds_);
        context.FindMajorZones();
        context.endBars.swap(segmentEnds_);
    }
    // The segment and major segment marks fall on the first bar and on bars
    // with a segment mark alone; the records are read from those.
    SegmentWalk segments(analysis.segments);
    MajorSegmentWalk majorSegments(analysis.majorSegments);
    auto step = [&](std::size_t k) {
        segments.Step(context.bars[k], k);
        majorSegments.Step(context.bars[k], k);
    };
    if (n > 0) step(0);
    for (const std::size_t k : segmentEnds) {
        if (k > 0) step(k);
    }
    majorSegments.Finish(n, MergedPricesOf(context.bars));
    const std::vector<ZoneRecord>& segmentZones = perSegment ? zones_.Zones() : segmentZones_;
    detail::DecodeZones(segmentZones, segments_.List(), analysis.segments, perSegment, analysis.zones);
    analysis.majorZones.clear();
    if (majorZones) detail::DecodeZones(context.zones, context.segments, analysis.majorSegments, true, analysis.majorZones);
    analysis.state = detail::StateAtLastBar(context.bars, close, analysis.strokes, analysis.segments, analysis.majorSegments,
                                    analysis.zones, perSegment);
}

}  // namespace qorb
