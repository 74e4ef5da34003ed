// AnalysisContext: all state of one analysis, and the stages that build it.
//
// A context owns five lists of plain records (and, following a growing
// series, the list of its stroke-end bars). Stages are operations of the
// context; each reads what earlier stages left and rebuilds only what it names.
// Nothing here is global: tools and tests make as many contexts as they like,
// and only the plug-in layer keeps one process-wide instance for the host.
//
// Lists are contiguous; a position is an index into its list and stays valid
// while records change in place and others are appended. kNone designates no
// record. Only the builder of a list empties it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "context/records.h"

namespace qorb::detail {

using Position = std::size_t;
inline constexpr Position kNone = static_cast<Position>(-1);

class ResumableLegs;
class ResumableSegments;

class AnalysisContext {
public:
    std::vector<BarRecord> bars;         // one record per input bar, in input order
    std::vector<LegRecord> downLegs;     // falling legs (top to next bottom), in bar order
    std::vector<LegRecord> upLegs;       // rising legs (bottom to next top), in bar order
    std::vector<SegmentRecord> segments; // segments of both directions, in bar order
    std::vector<ZoneRecord> zones;       // zones in order of creation
    // Empty, or every bar that carries a stroke mark, in bar order: kept by
    // the analysis of a growing series, so that the scans for stroke,
    // segment and major segment ends (which fall on stroke ends alone) visit
    // these bars instead of every bar.
    std::vector<Position> endBars;

    [[nodiscard]] std::vector<BarRecord> CopyBars() const { return bars; }
    [[nodiscard]] std::vector<ZoneRecord> CopyZones() const { return zones; }

    // --- Bar series (bars/) ---------------------------------------------
    // Rebuilds `bars` from the host's highs, lows and closes with inclusion
    // merging, direction codes and the two scores. dataLen <= 0 leaves it empty.
    void LoadBars(std::int32_t dataLen, const float* inA, const float* inB, const float* inC);
    // Marks alternating top and bottom fractals on the loaded bars.
    void MarkFractals();

    // --- Strokes (strokes/) ---------------------------------------------
    void MarkStrokes(std::int32_t strokeRule, std::int32_t zoneRule);

    // --- Segments (segments/) -------------------------------------------
    void BuildLegLists();
    void BuildSegmentList();
    // Returns a position in downLegs / upLegs, or kNone.
    Position FindSegmentTop(std::int32_t from, bool mergeFirst);
    Position FindSegmentBottom(std::int32_t from, bool mergeFirst);
    void MarkSegments(std::int32_t variant);
    // The same on leg lists that BuildLegLists would build from these bars,
    // kept by a growing series (`legs`), resuming the marking where
    // `resumed` can; no bar before `changedFrom` was rewritten since the last
    // call. The marked lists and the segment list are lent to upLegs,
    // downLegs and segments (the zone stages read them there) until
    // `resumed.SwapLegs(upLegs, downLegs)` and `resumed.SwapList(segments)`
    // take them back, which must come before a stage rebuilds those lists
    // (every call lends them, also one with too few bars for segments).
    void MarkSegments(ResumableSegments& resumed, const ResumableLegs& legs, std::size_t changedFrom);
    void MarkSegmentCandidates();

    // --- Zones (zones/) -------------------------------------------------
    void BuildUpZones(std::int32_t group, std::int32_t windowStart, std::int32_t windowEnd);
    void BuildDownZones(std::int32_t group, std::int32_t windowStart, std::int32_t windowEnd);
    void BuildSegmentZones();
    void FindZones(std::int32_t mode);
    void BuildLegListsFromSegments();
    void MarkMajorSegments();
    void BuildMajorSegmentList();
    void FindMajorZones();
};

}  // namespace qorb::detail
