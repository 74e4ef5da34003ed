// The stages after the strokes and the records they leave, for a growing
// series: on a bar list that is already loaded and whose fractals and strokes
// are marked, with the leg lists kept by the caller. The segment marking
// resumes, the segment marks on the bars and the segment list are brought up
// to date from the first bar that may have changed; the per-segment zones
// are built again for the segments that changed; the whole-range zones, the
// major level and the record walks run again, the walks and the scan for
// the major segment list over the bars that carry a segment mark instead of
// every stroke end. The unfinished major segment's extreme is kept by blocks
// of bars and the state's latest ends are read from the marked bars, so no
// walk goes back over the bars to the last major end. The records and the state are
// those Analyze gives for the same bars; the columns are left alone.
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

namespace qorb {

class ResumableStructure {
public:
    // `context.bars` holds the loaded bars with their fractal and stroke
    // marks, those of the last call with no bar before `changedFrom`
    // rewritten and later bars appended; `analysis.fractals` and
    // `analysis.strokes` hold the records decoded from them; `legs` the leg
    // lists of these bars, brought up to date since the last call. Fills the
    // other record lists, the state, `bars` and `options`.
    // `analysis` holds the records of the last call.
    void Update(AnalysisContext& context, std::span<const float> close, const Options& options,
                const ResumableLegs& legs, std::size_t changedFrom, Analysis& analysis);

    // After Update: where the zone, segment and major segment lists first
    // differ from those before.
    [[nodiscard]] std::size_t ZonesChanged() const noexcept { return zonesChanged_; }
    [[nodiscard]] std::size_t SegmentsChanged() const noexcept { return segmentsChanged_; }
    [[nodiscard]] std::size_t MajorSegmentsChanged() const noexcept { return majorSegmentsChanged_; }

private:
    void FinishMajorSegments(std::span<const BarRecord> bars, std::optional<std::size_t> lastEnd,
                             std::size_t changedFrom, std::vector<Move>& moves);

    void DecodeSegmentZones(std::span<const ZoneRecord> records, bool perSegment, std::size_t segmentsKept,
                            Analysis& analysis);

    ResumableSegments segments_;
    ResumableSegmentZones zones_;            // per-segment zones, kept
    ResumableWholeRangeCut wholeRangeCut_;  // where whole-range zones cut the chart
    ResumableWholeRangeZones wholeRange_;    // whole-range zones, kept
    ResumableMajorSegments major_;           // the major segment marking, resumed
    ResumableSegmentZones majorZones_;       // the major zones, kept
    TrailingExtreme majorExtreme_;          // where the unfinished major segment reaches
    // The zone records from the first one decoded again: those of the last
    // call, and the new ones decoded.
    std::vector<Zone> zoneTail_, decoded_;
    bool segmentsSorted_ = false;  // whether the segments of the last call ran in order of their start
    std::size_t firstUnsorted_ = 0;  // the first segment that starts before the one before it; the count if none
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
    std::size_t zonesChanged_ = 0, segmentsChanged_ = 0, majorSegmentsChanged_ = 0;
};

}  // namespace qorb
