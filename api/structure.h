// The stages after the strokes and the records they leave, on a bar list
// that is already loaded and whose fractals and strokes are marked: what a
// growing series recomputes after each change while its earlier stages resume. The records and
// the state are those Analyze gives for the same bars; the columns are left alone.
#pragma once

#include <span>
#include <vector>

#include "context/analysis_context.h"
#include "qorb/analysis.h"
#include "segments/resume.h"

namespace qorb {

// Working lists kept between calls.
struct StructureWork {
    std::vector<SegmentRecord> segmentList;
    std::vector<ZoneRecord> segmentZones;
};

// `context.bars` holds the loaded bars with their fractal and stroke marks
// and nothing the later stages write (their marks zero); `analysis.fractals`
// and `analysis.strokes` hold the records decoded from those marks. Fills the
// other record lists, the state, `bars` and `options`; leaves the columns as they are.
//
// The segment and major segment marks fall only on the first bar and on bars
// that end a stroke (the legs run between stroke ends, the segments between
// leg ends, the major legs between segment ends); `strokeEnds`, in bar order,
// holds every bar with a stroke mark at or after the second, and the records
// are read from those bars alone. `legs` holds the leg lists of these bars,
// kept up to date by the caller, which the segment marking works on instead
// of building them.
void AnalyzeStructure(AnalysisContext& context, std::span<const float> close, const Options& options,
                      std::span<const std::size_t> strokeEnds, const ResumableLegs& legs, StructureWork& work,
                      Analysis& analysis);

// Zeroes the marks of the stages after the strokes on the first bar and the
// bars in `strokeEnds` (those of the last run), so that they may run again.
void ClearStructureMarks(std::vector<BarRecord>& bars, std::span<const std::size_t> strokeEnds);

}  // namespace qorb
