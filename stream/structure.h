// The stages after the strokes and the records they leave, for a growing
// series: on a bar list that is already loaded and whose fractals and strokes
// are marked, with the leg lists kept by the caller. The segment marking and
// the major segment marking resume from their journals; the marks on the bars,
// the segment and major segment lists and the zones (per segment, whole
// range, major) are brought up to date from the first bar, segment or leg that
// may have changed; the record walks resume from the last point before the
// first bar whose marks may have changed. The unfinished major segment's
// extreme is kept by blocks of bars and the state's latest ends are read from
// the marked bars. The records and the state are those Analyze gives for the
// same bars; the columns are left alone.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "context/analysis_context.h"
#include "api/record_walks.h"
#include "qorb/analysis.h"
#include "segments/resume.h"
#include "stream/trailing_extreme.h"
#include "zones/resume.h"

namespace qorb::detail {

// The zone records of one level, decoded again from the first zone that may
// differ from the last call's.
class ZoneDecoding {
public:
    // What the zone builder kept: the zones at the head of its list, and the
    // groups (segments) at the head of the list they were built over.
    struct Kept {
        std::size_t zones, groups;
    };
    // `zones` holds the records of the last call; `moves` the moves of the
    // level, the first `movesKept` as at the last call. Returns where the
    // records first differ from those before.
    std::size_t Update(std::span<const ZoneRecord> records, std::span<const SegmentRecord> list,
                       std::span<const Move> moves, std::size_t movesKept, const Kept& kept, bool perSegment,
                       std::vector<Zone>& zones);
    // After Update: whether the moves run in order of their start.
    [[nodiscard]] bool Sorted() const noexcept { return sorted_; }

private:
    bool sorted_ = false;  // whether the moves of the last call ran in order of their start
    // The first move that starts before the one before it; the count if none
    // (at first: not looked for yet).
    std::size_t firstUnsorted_ = static_cast<std::size_t>(-1);
    std::size_t firstWithoutMove_ = 0;  // the first zone with no group or no move; the count if none
    std::vector<Zone> tail_, decoded_;  // the records from the first one decoded again: before, and new
};

class ResumableStructure {
public:
    // `context.bars` holds the loaded bars with their fractal and stroke
    // marks, those of the last call with no bar before `changedFrom`
    // rewritten and later bars appended; `analysis.fractals` and
    // `analysis.strokes` hold the records decoded from them; `legs` the leg
    // lists of these bars, brought up to date since the last call. Fills the
    // other record lists, the state, `bars` and `options`.
    // `analysis` holds the records of the last call. No bar before
    // `pricesFrom` (at or after `changedFrom`) has merged prices other than
    // at the last call.
    void Update(AnalysisContext& context, std::span<const float> close, const Options& options,
                const ResumableLegs& legs, std::size_t changedFrom, std::size_t pricesFrom, Analysis& analysis);

    // After Update: where the zone, segment, major segment and major zone
    // lists first differ from those before.
    [[nodiscard]] std::size_t ZonesChanged() const noexcept { return zonesChanged_; }
    [[nodiscard]] std::size_t MajorZonesChanged() const noexcept { return majorZonesChanged_; }
    [[nodiscard]] std::size_t SegmentsChanged() const noexcept { return segmentsChanged_; }
    [[nodiscard]] std::size_t MajorSegmentsChanged() const noexcept { return majorSegmentsChanged_; }

private:
    void FinishMajorSegments(std::span<const BarRecord> bars, std::optional<std::size_t> lastEnd,
                             std::size_t pricesFrom, std::vector<Move>& moves);


    ResumableSegments segments_;
    ResumableSegmentZones zones_;            // per-segment zones, kept
    ResumableWholeRangeCut wholeRangeCut_;  // where whole-range zones cut the chart
    ResumableWholeRangeZones wholeRange_;    // whole-range zones, kept
    ResumableMajorSegments major_;           // the major segment marking, resumed
    ResumableSegmentZones majorZones_;       // the major zones, kept
    TrailingExtreme majorExtreme_;          // where the unfinished major segment reaches
    ZoneDecoding zoneDecoding_, majorZoneDecoding_;
    // Where the record walks stood after the first bar and after every bar
    // with a segment mark: the walks resume from the last point before the
    // first bar that may have changed.
    struct WalkPoint {
        std::size_t next = 0;  // the walks took every bar before this one
        std::size_t segments = 0, majorSegments = 0;  // the records then
        SegmentWalk::Resume segmentWalk;
        MajorSegmentWalk::Resume majorWalk;
    };
    std::vector<WalkPoint> walkPoints_{WalkPoint{}};
    std::vector<Move> segmentTail_, majorTail_;  // the records from the resume point, as they were
    std::size_t zonesChanged_ = 0, segmentsChanged_ = 0, majorSegmentsChanged_ = 0, majorZonesChanged_ = 0;
};

}  // namespace qorb::detail
