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
#include "qorb/analysis.h"
#include "segments/resume.h"
#include "stream/trailing_extreme.h"
#include "zones/resume.h"

namespace qorb::detail {

class ResumableStructure {
public:
    // `context.bars` holds the loaded bars with their fractal and stroke
    // marks, those of the last call with no bar before `changedFrom`
    // rewritten and later bars appended; `analysis.fractals` and
    // `analysis.strokes` hold the records decoded from them; `legs` the leg
    // lists of these bars, brought up to date since the last call. Fills the
    // other record lists, the state, `bars` and `options`.
    // `analysis.zones` and `segmentsBefore` hold the zones and the segments
    // of the last call.
    void Update(AnalysisContext& context, std::span<const float> close, const Options& options,
                const ResumableLegs& legs, std::size_t changedFrom, std::span<const Move> segmentsBefore,
                Analysis& analysis);

    // After Update: where the zone list first differs from the one before.
    [[nodiscard]] std::size_t ZonesChanged() const noexcept { return zonesChanged_; }

private:
    void FinishMajorSegments(std::span<const BarRecord> bars, std::optional<std::size_t> lastEnd,
                             std::size_t changedFrom, std::vector<Move>& moves);

    void DecodeSegmentZones(std::span<const ZoneRecord> records, bool perSegment,
                            std::span<const Move> segmentsBefore, Analysis& analysis);

    ResumableSegments segments_;
    ResumableSegmentZones zones_;            // per-segment zones, kept
    std::vector<ZoneRecord> segmentZones_;  // whole-range zones
    std::vector<Position> segmentEnds_;    // the bars with a segment mark, for the scan of the major segment list
    std::vector<std::size_t> majorMarked_;  // the bars the last major segment marking wrote
    TrailingExtreme majorExtreme_;          // where the unfinished major segment reaches
    // The zone records from the first one decoded again: those of the last
    // call, and the new ones decoded.
    std::vector<Zone> zoneTail_, decoded_;
    bool segmentsSorted_ = false;  // whether the segments of the last call ran in order of their start
    std::size_t zonesChanged_ = 0;
};

}  // namespace qorb::detail
