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
// kept and whose move was found among the segments that stand, decodes to
// the same record (the move is found by a search on the segments' start bars
// that, on segments in order, reads none after the one it finds).
void ResumableStructure::DecodeSegmentZones(std::span<const ZoneRecord> records, bool perSegment,
                                            std::span<const Move> segmentsBefore, Analysis& analysis) {
    const std::vector<Move>& moves = analysis.segments;
    std::vector<Zone>& zones = analysis.zones;
    const bool sorted = std::ranges::is_sorted(moves, {}, &Move::startBar);
    std::size_t keep = 0;
    if (perSegment && sorted && segmentsSorted_) {
        const std::size_t movesKept =
            static_cast<std::size_t>(std::ranges::mismatch(segmentsBefore, moves).in1 - segmentsBefore.begin());
        const std::size_t keptGroups = segments_.KeptSegments();
        const std::size_t limit = std::min({zones_.KeptZones(), zones.size(), records.size()});
        while (keep < limit) {
            const Zone& z = zones[keep];
            if (z.group < 1 || static_cast<std::size_t>(z.group) > keptGroups || !z.move || *z.move >= movesKept) break;
            ++keep;
        }
    }
    segmentsSorted_ = sorted;
    zoneTail_.assign(zones.begin() + static_cast<std::ptrdiff_t>(keep), zones.end());
    zones.resize(keep);
    detail::DecodeZones(records.subspan(keep), segments_.List(), moves, perSegment, decoded_);
    zones.insert(zones.end(), decoded_.begin(), decoded_.end());
    const auto differs = std::ranges::mismatch(zoneTail_, std::span(zones).subspan(keep)).in1;
    zonesChanged_ = keep + static_cast<std::size_t>(differs - zoneTail_.begin());
}

// The unfinished major segment after the last end the chain of major
// segments kept: to the extreme merged price reached since, the later bar on
// a tie. `lastEnd`: the last bar with a confirmed major end, kept or not.
void ResumableStructure::FinishMajorSegments(std::span<const BarRecord> bars, std::optional<std::size_t> lastEnd,
                                             std::size_t changedFrom, std::vector<Move>& moves) {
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
    const std::size_t extreme = majorExtreme_.Find(bars, from.bar, toward, changedFrom);
    moves.push_back(MoveBetween(from, MoveEnd::At(bars[extreme], extreme, toward, true), Status::kProvisional));
}

void ResumableStructure::Update(AnalysisContext& context, std::span<const float> close, const Options& options,
                                const ResumableLegs& legs, std::size_t changedFrom,
                                std::span<const Move> segmentsBefore, Analysis& analysis) {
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
    // The last bar with a confirmed major end: the marking writes its marks
    // on the bars it lists, so those are the only bars to look at.
    std::optional<std::size_t> lastMajorEnd;
    for (const std::size_t k : majorMarked_) {
        const bool end = detail::MajorEndSide(context.bars[k]).has_value();
        if (end && (!lastMajorEnd || k > *lastMajorEnd)) lastMajorEnd = k;
    }
    FinishMajorSegments(context.bars, lastMajorEnd, changedFrom, analysis.majorSegments);
    const std::vector<ZoneRecord>& segmentZones = perSegment ? zones_.Zones() : segmentZones_;
    DecodeSegmentZones(segmentZones, perSegment, segmentsBefore, analysis);
    analysis.majorZones.clear();
    if (majorZones) detail::DecodeZones(context.zones, context.segments, analysis.majorSegments, true, analysis.majorZones);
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
    analysis.state = detail::StateFromEnds(context.bars, close, analysis.strokes, analysis.segments,
                                           analysis.majorSegments, analysis.zones, perSegment, ends);
}

}  // namespace qorb::detail
