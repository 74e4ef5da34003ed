// The four record types the analysis keeps in its lists.
//
// Field names, order and types are part of the contract with everything that
// reads the lists (stages, table functions, tools, tests): do not reorder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorb::detail {

// One input bar, with everything the stages mark on it.
struct BarRecord {
    std::int32_t index;         // 1-based position in the input series
    float high;                 // as passed by the host
    float low;                  // as passed by the host
    float mergedHigh;           // high of the inclusion group the bar belongs to
    float mergedLow;            // low of that group
    std::int32_t fractalMark;   // 1 top, -1 bottom, 0 none
    float fractalEdge;          // far edge of a fractal candidate's three-bar range
    float fractalEdge2;         // always equal to fractalEdge
    double lowerScore;          // score of the close against the lower reference
    float upperScore;           // score of the close against the upper reference
    std::int32_t direction;     // merge direction code 1, -1, 2, -2 or 0
    float strokeMark;           // 1, -1, 2, -2, 10, -10 or 0
    std::int32_t segmentMark;   // 1, -1, 100, -100 or 0
    std::int32_t segmentCandidate;  // 1, -1 or 0
    float majorSegmentMark;     // 1, -1, 2, -2, 0, or a price left by a search
};

// A move between two consecutive opposite turning points.
struct LegRecord {
    std::int32_t seq;          // ordinal of the turning point the leg ends at; first leg is 2
    std::int32_t topIndex;     // bar index of the upper end
    std::int32_t bottomIndex;  // bar index of the lower end
    float topPrice;            // mergedHigh of the upper-end bar
    float bottomPrice;         // mergedLow of the lower-end bar
    std::int32_t direction;    // +1 rising (upLegs), -1 falling (downLegs)
    float mark;                // search price, then +-1 accepted / +-2 withdrawn
    bool gap;                  // set by a segment end search in the record it returns
};

// A segment between two consecutive opposite segment ends; never changed once appended.
struct SegmentRecord {
    std::int32_t seq;
    std::int32_t topIndex;
    std::int32_t bottomIndex;
    float topPrice;
    float bottomPrice;
    std::int32_t direction;  // +1 rising from bottom to top, -1 falling from top to bottom
};

// A price band in which consecutive legs of one leg list overlap.
struct ZoneRecord {
    std::int32_t number;      // 1-based within the builder call that created it
    std::int32_t group;       // given by the caller of the builder
    std::int32_t kind;        // +1 from downLegs, -1 from upLegs
    std::int32_t startIndex;  // bar index where the first leg starts
    std::int32_t endIndex;    // bar index where the last leg ends
    std::int32_t legCount;
    float bandTop;            // lower of the founding legs' topPrice
    float bandBottom;         // higher of the founding legs' bottomPrice
    float rangeHigh;          // highest topPrice of all legs in the zone
    float rangeLow;           // lowest bottomPrice of all legs in the zone
    float bandMid;            // bandBottom + (bandTop - bandBottom) / 2, rounded once
};

// The layout is the natural one on every target; these pin it down.
static_assert(offsetof(BarRecord, lowerScore) == 32);
static_assert(offsetof(BarRecord, strokeMark) == 48);
static_assert(offsetof(BarRecord, majorSegmentMark) == 60);
static_assert(offsetof(LegRecord, gap) == 28);
static_assert(sizeof(SegmentRecord) == 24);
static_assert(sizeof(ZoneRecord) == 44);

// Float mark values, compared for exact equality by every reader.
namespace mark {
inline constexpr float kTop = 1.0F;
inline constexpr float kBottom = -1.0F;
inline constexpr float kWithdrawnTop = 2.0F;
inline constexpr float kWithdrawnBottom = -2.0F;
inline constexpr float kProvisionalTop = 10.0F;
inline constexpr float kProvisionalBottom = -10.0F;
}  // namespace mark

// Integer segment mark values.
namespace segment_mark {
inline constexpr std::int32_t kTop = 1;
inline constexpr std::int32_t kBottom = -1;
inline constexpr std::int32_t kProvisionalTop = 100;
inline constexpr std::int32_t kProvisionalBottom = -100;
}  // namespace segment_mark

}  // namespace qorb::detail
