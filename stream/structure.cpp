// The stages after the strokes for a growing series (stream/structure.h).
#include "stream/structure.h"

#include <algorithm>
#include <optional>

#include "api/decode.h"
#include "api/record_walks.h"
#include "context/limits.h"

namespace qorb::detail {

// The zone records, decoded again from the first one that may differ: a
// zone kept as the zone builder left it, in a group whose segment record is
// kept and whose move was found among the moves that stand, decodes to the
// same record (the move is found by a search on the moves' start bars
// that, on moves in order, reads none after the one it finds).
std::size_t ZoneDecoding::Update(std::span<const ZoneRecord> records, std::span<const SegmentRecord> list,
                                 std::span<const Move> moves, std::size_t movesKept, const Kept& kept,
                                 bool perSegment, std::vector<Zone>& zones) {
    // Whether the moves run in order of their start: the first one out of
    // order, looked for again after the ones kept.
    if (firstUnsorted_ >= movesKept) {
        firstUnsorted_ = moves.size();
        for (std::size_t i = std::max<std::size_t>(movesKept, 1); i < moves.size(); ++i) {
            if (moves[i].startBar < moves[i - 1].startBar) {
                firstUnsorted_ = i;
                break;
            }
        }
    }
    const bool sorted = firstUnsorted_ >= moves.size();
    std::size_t keep = 0;
    // A whole-range zone belongs to no segment: a zone record kept decodes to the same zone.
    if (!perSegment) keep = std::min({kept.zones, zones.size(), records.size()});
    if (perSegment && sorted && sorted_) {
        // The zones before the first one with no group or no move are in
        // order of their group and of their move (the moves run in order of
        // their start, and so do the groups' segments): those kept form a head.
        const std::size_t limit = std::min({kept.zones, zones.size(), records.size(), firstWithoutMove_});
        keep = static_cast<std::size_t>(
            std::partition_point(zones.begin(), zones.begin() + static_cast<std::ptrdiff_t>(limit),
                                 [&](const Zone& z) {
                                     return static_cast<std::size_t>(z.group) <= kept.groups && *z.move < movesKept;
                                 }) -
            zones.begin());
    }
    sorted_ = sorted;
    tail_.assign(zones.begin() + static_cast<std::ptrdiff_t>(keep), zones.end());
    zones.resize(keep);
    detail::DecodeZones(records.subspan(keep), list, moves, perSegment, sorted, decoded_);
    MakeRoom(zones, decoded_.size());
    zones.insert(zones.end(), decoded_.begin(), decoded_.end());
    // The first zone with no group or no move, looked for again after the ones kept.
    if (firstWithoutMove_ >= keep) {
        firstWithoutMove_ = keep;
        while (firstWithoutMove_ < zones.size() && zones[firstWithoutMove_].group >= 1 && zones[firstWithoutMove_].move) {
            ++firstWithoutMove_;
        }
    }
    const auto differs = std::ranges::mismatch(tail_, std::span(zones).subspan(keep)).in1;
    return keep + static_cast<std::size_t>(differs - tail_.begin());
}

// The unfinished major segment after the last end the chain of major
// segments kept: to the extreme merged price reached since, the later bar on
// a tie. `lastEnd`: the last bar with a confirmed major end, kept or not.
void ResumableStructure::FinishMajorSegments(std::span<const BarRecord> bars, std::optional<std::size_t> lastEnd,
                                             std::size_t pricesFrom, std::vector<Move>& moves) {
    if (!lastEnd) return;
    // Without a move the chain kept its first end; the move starts at the latest.
    MoveEnd from;
    if (moves.empty()) {
        const BarRecord& end = bars[*lastEnd];
        from = MoveEnd::At(end, *lastEnd, *record_walk::SideOfMark(end.majorSegmentMark, mark::kTop));
    } else {
        const Move& last = moves.back();
        const Side side = last.direction == Direction::kUp ? Side::kTop : Side::kBottom;
        from = MoveEnd{last.endBar, side, false, last.endPrice};
    }
    if (from.bar + 1 >= bars.size()) return;
    const Side toward = from.side == Side::kTop ? Side::kBottom : Side::kTop;
    const std::size_t extreme = majorExtreme_.Find(bars, from.bar, toward, pricesFrom);
    moves.push_back(MoveBetween(from, MoveEnd::At(bars[extreme], extreme, toward, true), Status::kProvisional));
}

void ResumableStructure::Update(AnalysisContext& context, std::span<const float> close, const Options& options,
                                const ResumableLegs& legs, std::size_t changedFrom, std::size_t pricesFrom,
                                Analysis& analysis) {
    const std::size_t n = context.bars.size();
    analysis.options = options;
    analysis.bars = n;
    context.downLegs.clear();
    context.upLegs.clear();
    context.segments.clear();
    context.zones.clear();
    // The segment stages and the segment zones, as a batch analysis runs
    // them, on the kept leg lists with the marking resumed.
    context.MarkSegments(segments_, legs, changedFrom);
    if (static_cast<std::int64_t>(n) >= kZoneMinimumBars) {
        if (options.zoneMode == ZoneMode::kWholeRange) {
            // Cut where the kept extremes say, as FindZones would cut, with
            // the zones of the stretches that did not change kept and the
            // walks of the others resumed where they can.
            wholeRange_.Update(context, wholeRangeCut_.Find(context.bars, changedFrom), segments_.ChangedUp(),
                               segments_.ChangedDown());
        } else {
            // Per segment: on the segment list just brought up to date
            // (which FindZones would build again from the same marks), the
            // zones of the segments that changed built again.
            zones_.Update(context, segments_.KeptSegments(), segments_.ChangedUp(), segments_.ChangedDown());
        }
    }
    segments_.SwapLegs(context.upLegs, context.downLegs);
    segments_.SwapList(context.segments);
    const bool perSegment = options.zoneMode != ZoneMode::kWholeRange;
    // The segment candidates are left out: they change their own column and no record.
    const std::vector<std::size_t>& segmentEnds = segments_.MarkedBars();
    const bool majorZones = static_cast<std::int64_t>(n) >= kMajorZoneMinimumBars;
    if (static_cast<std::int64_t>(n) >= kMajorSegmentMinimumBars) {
        // The major segment marking resumes; the major zones of the major
        // segments that changed are built again, as the segment zones are.
        const std::size_t marksFrom = std::min(changedFrom, segments_.MarksFrom());
        major_.Update(context.bars, segments_.List(), segments_.KeptSegments(), segmentEnds, marksFrom);
        if (majorZones) {
            major_.SwapLegs(context.upLegs, context.downLegs);
            major_.SwapList(context.segments);
            majorZones_.Update(context, major_.KeptSegments(), major_.ChangedUp(), major_.ChangedDown());
            major_.SwapLegs(context.upLegs, context.downLegs);
            major_.SwapList(context.segments);
        }
    }
    // The segment and major segment marks fall on the first bar and on bars
    // with a segment mark alone; the records are read from those, by walks
    // that resume from the last point they passed before the first bar whose
    // marks or merged prices may have changed.
    std::size_t walkFrom = std::min(changedFrom, segments_.MarksFrom());
    if (static_cast<std::int64_t>(n) >= kMajorSegmentMinimumBars) walkFrom = std::min(walkFrom, major_.MarksFrom());
    walkPoints_.erase(std::ranges::upper_bound(walkPoints_, walkFrom, {}, &WalkPoint::next), walkPoints_.end());
    const WalkPoint start = walkPoints_.back();  // the first point, before any bar, always qualifies
    std::vector<Move>& segmentList = analysis.segments;
    std::vector<Move>& majorList = analysis.majorSegments;
    segmentTail_.assign(segmentList.begin() + static_cast<std::ptrdiff_t>(start.segments), segmentList.end());
    segmentList.resize(start.segments);
    majorTail_.assign(majorList.begin() + static_cast<std::ptrdiff_t>(start.majorSegments), majorList.end());
    majorList.resize(start.majorSegments);
    SegmentWalk segmentWalk(segmentList, start.segmentWalk);
    MajorSegmentWalk majorWalk(majorList, start.majorWalk);
    auto step = [&](std::size_t k) {
        segmentWalk.Step(context.bars[k], k);
        majorWalk.Step(context.bars[k], k);
        walkPoints_.push_back({k + 1, segmentList.size(), majorList.size(), segmentWalk.Saved(), majorWalk.Saved()});
    };
    if (n > 0 && start.next == 0) step(0);
    for (auto k = std::ranges::lower_bound(segmentEnds, std::max<std::size_t>(start.next, 1)); k != segmentEnds.end();
         ++k) {
        step(*k);
    }
    auto firstDifference = [](std::size_t cut, const std::vector<Move>& tail, const std::vector<Move>& after) {
        return cut + static_cast<std::size_t>(std::ranges::mismatch(tail, std::span(after).subspan(cut)).in1 - tail.begin());
    };
    segmentsChanged_ = firstDifference(start.segments, segmentTail_, segmentList);
    // The last bar with a confirmed major end, kept by the major marking
    // from the bars it writes.
    std::optional<std::size_t> lastMajorEnd;
    if (static_cast<std::int64_t>(n) >= kMajorSegmentMinimumBars) lastMajorEnd = major_.LastEnd();
    FinishMajorSegments(context.bars, lastMajorEnd, pricesFrom, majorList);
    majorSegmentsChanged_ = firstDifference(start.majorSegments, majorTail_, majorList);
    if (perSegment) {
        zonesChanged_ = zoneDecoding_.Update(zones_.Zones(), segments_.List(), analysis.segments, segmentsChanged_,
                                             {zones_.KeptZones(), segments_.KeptSegments()}, true, analysis.zones);
    } else {
        zonesChanged_ = zoneDecoding_.Update(wholeRange_.Zones(), segments_.List(), analysis.segments,
                                             segmentsChanged_, {wholeRange_.KeptZones(), 0}, false, analysis.zones);
    }
    if (majorZones) {
        majorZonesChanged_ =
            majorZoneDecoding_.Update(majorZones_.Zones(), major_.List(), majorList, majorSegmentsChanged_,
                                      {majorZones_.KeptZones(), major_.KeptSegments()}, true, analysis.majorZones);
    } else {
        majorZonesChanged_ = 0;
        analysis.majorZones.clear();
        majorZoneDecoding_ = ZoneDecoding{};
    }
    // The state, its latest ends found among the bars that carry a mark of
    // their level instead of by a walk back over every bar.
    auto lastOf = [&](const std::vector<std::size_t>& marked, auto sideOf) -> std::optional<std::size_t> {
        for (auto k = marked.rbegin(); k != marked.rend(); ++k) {
            if (*k < n && sideOf(context.bars[*k])) return *k;
        }
        return std::nullopt;
    };
    const detail::LastEnds ends{lastOf(context.endBars, &detail::StrokeEndSide),
                                lastOf(segmentEnds, &detail::SegmentEndSide), lastMajorEnd};
    // The state looks for the zones of the last segment. On segments in
    // order the zones' moves run in order too, so those zones lie after the
    // last zone of an earlier move.
    std::span<const Zone> zonesForState = analysis.zones;
    if (perSegment && zoneDecoding_.Sorted() && !analysis.segments.empty()) {
        const std::size_t current = analysis.segments.size() - 1;
        auto k = zonesForState.size();
        while (k > 0 && !(zonesForState[k - 1].move && *zonesForState[k - 1].move < current)) --k;
        zonesForState = zonesForState.subspan(k);
    }
    analysis.state = detail::StateFromEnds(context.bars, close, analysis.strokes, analysis.segments,
                                           analysis.majorSegments, zonesForState, perSegment, ends);
}

}  // namespace qorb::detail
