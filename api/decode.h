// The structure as records, decoded from the marks and lists the stages
// leave, and the state at the last bar. Each decoder replaces the contents
// of its output vector, keeping its storage for the next call.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "context/records.h"
#include "qorb/analysis.h"

// The core's own: the public API (qorb/analysis.h) is built on them.
namespace qorb::detail {

// Zones as records. `list` is the segment list the zones were built over (the
// k-th record is group k, one past the last is the unfinished move after it);
// `moves` the decoded moves of that level, matched by their bars.
void DecodeZones(std::span<const ZoneRecord> zones, std::span<const SegmentRecord> list, std::span<const Move> moves,
                 bool perSegment, std::vector<Zone>& records);
// The same for a caller that knows whether `moves` run in order of their first bar.
void DecodeZones(std::span<const ZoneRecord> zones, std::span<const SegmentRecord> list, std::span<const Move> moves,
                 bool perSegment, bool movesSortedByStart, std::vector<Zone>& records);

// The side of a bar's confirmed end at each level, none when it carries none.
std::optional<Side> StrokeEndSide(const BarRecord& bar);
std::optional<Side> SegmentEndSide(const BarRecord& bar);
std::optional<Side> MajorEndSide(const BarRecord& bar);

// The latest confirmed end of each level, however the caller found it: a
// batch walks back over the bars, a growing series keeps the bars that carry
// a mark of each level.
struct LastEnds {
    std::optional<std::size_t> stroke, segment, majorSegment;
};

// The state at the last bar from the records and the latest confirmed ends.
State StateFromEnds(std::span<const BarRecord> bars, std::span<const float> close, std::span<const Move> strokes,
                    std::span<const Move> segments, std::span<const Move> majorSegments, std::span<const Zone> zones,
                    bool perSegment, const LastEnds& ends);

State StateAtLastBar(std::span<const BarRecord> bars, std::span<const float> close, std::span<const Move> strokes,
                     std::span<const Move> segments, std::span<const Move> majorSegments,
                     std::span<const Zone> zones, bool perSegment);

}  // namespace qorb::detail
