// The structure as records, decoded from the marks and lists the stages
// leave, and the state at the last bar. Each decoder replaces the contents
// of its output vector, keeping its storage for the next call.
#pragma once

#include <span>
#include <vector>

#include "context/records.h"
#include "qorb/analysis.h"

namespace qorb {

// Bars whose fractal mark is +-1.
void DecodeFractals(std::span<const BarRecord> bars, std::vector<Fractal>& fractals);

// The strokes: from one end (a stroke mark of +-1) to the next end of the other
// side, confirmed; the last one to the provisional end (+-10) when there is
// one; of two ends of one side in a row the first is kept and the second passed
// over. With `withdrawn`, also one record per withdrawn end (+-2), running from
// the nearest earlier bar marked as an end of the other side (+-1 or +-2).
// In order of their end bar.
void DecodeStrokes(std::span<const BarRecord> bars, bool withdrawn, std::vector<Move>& strokes);

// The segments, the same way from the segment marks (+-1 confirmed, +-100 provisional).
void DecodeSegments(std::span<const BarRecord> bars, std::vector<Move>& segments);

// The major segments from the major segment marks (+-1); the unfinished one
// after the last end runs to the extreme merged price reached since (the
// later bar on a tie), as the provisional last stroke does.
void DecodeMajorSegments(std::span<const BarRecord> bars, std::vector<Move>& moves);

// Zones as records. `list` is the segment list the zones were built over (the
// k-th record is group k, one past the last is the unfinished move after it);
// `moves` the decoded moves of that level, matched by their bars.
void DecodeZones(std::span<const ZoneRecord> zones, std::span<const SegmentRecord> list, std::span<const Move> moves,
                 bool perSegment, std::vector<Zone>& records);

State StateAtLastBar(std::span<const BarRecord> bars, std::span<const float> close, std::span<const Move> strokes,
                     std::span<const Move> segments, std::span<const Move> majorSegments,
                     std::span<const Zone> zones, bool perSegment);

}  // namespace qorb
