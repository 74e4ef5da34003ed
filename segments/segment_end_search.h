// The segment end searches over a leg list, with the choice of where the walk
// begins. The context's FindSegmentTop / FindSegmentBottom begin at the first
// leg that `from` does not skip; beginning at the head of the list and skipping
// leg by leg gives the same result on lists in bar order, and exists so that
// this can be checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "context/analysis_context.h"

namespace qorb::detail {

enum class WalkStart : std::uint8_t { kFirstRelevantLeg, kListHead };

// What one search read and wrote, for a caller that takes its work back
// later (the segment marking of a growing series).
struct SearchTrace {
    // One past the last leg the search read; kNone when it found nothing,
    // for then it read every leg and its caller goes on to read the bar count.
    std::size_t readEnd = 0;
    // The record the search returned, as it was before the search wrote into it.
    LegRecord before{};
};

// The top that ends a rising segment, among `downLegs`; kNone if there is none.
Position FindSegmentTopIn(std::vector<LegRecord>& downLegs, std::size_t barCount, std::int32_t from,
                          bool mergeFirst, WalkStart walkStart, SearchTrace* trace = nullptr);
// The bottom that ends a falling segment, among `upLegs`; kNone if there is none.
Position FindSegmentBottomIn(std::vector<LegRecord>& upLegs, std::size_t barCount, std::int32_t from,
                             bool mergeFirst, WalkStart walkStart, SearchTrace* trace = nullptr);

}  // namespace qorb::detail
