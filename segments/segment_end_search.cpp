// Segment end search: the legs that run against a segment are taken as
// elements spanning their price range; elements lying inside one another are
// merged, and the end is confirmed when the elements form a peak (a top) or a
// trough (a bottom). The two searches are mirror images of each other and
// share one walk; the mirror is spelled out in the two direction types below.
#include "segments/segment_end_search.h"

#include <algorithm>
#include <iterator>

namespace qorb::detail {
namespace {

// A top search runs over the down legs. The "far" end of an element is the
// one the segment end lies at (its top), the "near" end is the other one.
struct TopEnd {
    // Legs whose top lies before `from` are not part of the sequence. The
    // searches never move this field, so it stays in bar order.
    static std::int32_t Start(const LegRecord& leg) noexcept { return leg.topIndex; }
    static float Far(const LegRecord& leg) noexcept { return leg.topPrice; }
    static float Near(const LegRecord& leg) noexcept { return leg.bottomPrice; }
    static float& Near(LegRecord& leg) noexcept { return leg.bottomPrice; }
    static std::int32_t NearIndex(const LegRecord& leg) noexcept { return leg.bottomIndex; }
    static std::int32_t& NearIndex(LegRecord& leg) noexcept { return leg.bottomIndex; }
    // Price a lies further out than price b (higher, for a top).
    static bool Beyond(float a, float b) noexcept { return a > b; }
    static bool AtLeastAsFar(float a, float b) noexcept { return a >= b; }
    // A candidate reached by containing the base costs the top search one
    // more count; such a candidate never counts as made of the first three
    // elements, so its confirmation stores the candidate's own top.
    static constexpr bool kContainingCandidateCountsTwice = true;
};

// A bottom search runs over the up legs: far is the bottom, near the top.
struct BottomEnd {
    static std::int32_t Start(const LegRecord& leg) noexcept { return leg.bottomIndex; }
    static float Far(const LegRecord& leg) noexcept { return leg.bottomPrice; }
    static float Near(const LegRecord& leg) noexcept { return leg.topPrice; }
    static float& Near(LegRecord& leg) noexcept { return leg.topPrice; }
    static std::int32_t NearIndex(const LegRecord& leg) noexcept { return leg.topIndex; }
    static std::int32_t& NearIndex(LegRecord& leg) noexcept { return leg.topIndex; }
    static bool Beyond(float a, float b) noexcept { return a < b; }
    static bool AtLeastAsFar(float a, float b) noexcept { return a <= b; }
    // No extra count here: the bottom search is not the exact mirror.
    static constexpr bool kContainingCandidateCountsTwice = false;
};

// e lies wholly beyond x: both of its prices strictly further out.
template <class End>
bool WhollyBeyond(const LegRecord& e, const LegRecord& x) noexcept {
    return End::Beyond(End::Far(e), End::Far(x)) && End::Beyond(End::Near(e), End::Near(x));
}

// e lies wholly short of x: both of its prices strictly further in.
template <class End>
bool WhollyShort(const LegRecord& e, const LegRecord& x) noexcept {
    return End::Beyond(End::Far(x), End::Far(e)) && End::Beyond(End::Near(x), End::Near(e));
}

// Merges e into x by taking e's near end.
template <class End>
void TakeNearEnd(LegRecord& x, const LegRecord& e) noexcept {
    End::Near(x) = End::Near(e);
    End::NearIndex(x) = End::NearIndex(e);
}

enum class Phase : std::uint8_t { kEmpty, kBase, kCandidate };

template <class End>
Position Search(std::vector<LegRecord>& legs, std::size_t barCount, std::int32_t from, bool mergeFirst,
                WalkStart walkStart, SearchTrace* trace) {
    if (trace != nullptr) trace->readEnd = kNone;  // until something is found
    if (from >= 0 && static_cast<std::size_t>(from) >= barCount) return kNone;
    if (legs.size() < 3) return kNone;  // counts every leg, also those `from` skips

    std::size_t first = 0;
    if (walkStart == WalkStart::kFirstRelevantLeg) {
        const auto relevant = std::partition_point(
            legs.begin(), legs.end(), [from](const LegRecord& leg) { return End::Start(leg) < from; });
        first = static_cast<std::size_t>(std::distance(legs.begin(), relevant));
    }

    Phase phase = Phase::kEmpty;
    LegRecord a{};  // the base: the element before the candidate
    LegRecord b{};  // the candidate extreme element
    Position source = kNone;
    int count = 0;
    for (std::size_t i = first; i < legs.size(); ++i) {
        const LegRecord& e = legs[i];
        if (End::Start(e) < from) continue;
        switch (phase) {
            case Phase::kEmpty:
                a = e;
                count = 1;
                phase = Phase::kBase;
                break;
            case Phase::kBase:
                ++count;
                if (WhollyBeyond<End>(e, a)) {
                    b = e;
                    source = i;
                    phase = Phase::kCandidate;
                } else if (WhollyShort<End>(e, a)) {
                    a = e;
                } else if (End::Beyond(End::Far(a), End::Far(e))) {
                    // e lies inside a. Without merging first, the very next leg
                    // of the list after a's replaces it instead of merging.
                    if (!mergeFirst && static_cast<std::int64_t>(e.seq) - a.seq == 2) {
                        a = e;
                    } else {
                        TakeNearEnd<End>(a, e);
                    }
                } else if (mergeFirst && count < 3) {
                    // e contains a or shares its far price: the second element
                    // is merged into the base, which keeps its own near end.
                    LegRecord merged = e;
                    End::Near(merged) = End::Near(a);
                    End::NearIndex(merged) = End::NearIndex(a);
                    a = merged;
                } else {
                    b = e;
                    source = i;
                    if constexpr (End::kContainingCandidateCountsTwice) ++count;
                    phase = Phase::kCandidate;
                }
                break;
            case Phase::kCandidate:
                if (WhollyShort<End>(e, b)) {
                    // Confirmed: the only write of a search, into the record
                    // the candidate was last copied from.
                    LegRecord& found = legs[source];
                    if (trace != nullptr) {
                        trace->readEnd = i + 1;
                        trace->before = found;
                    }
                    found.gap = End::Beyond(End::Near(b), End::Far(a));
                    found.mark = count < 3 ? End::Near(e) : End::Far(b);
                    End::NearIndex(found) = End::NearIndex(b);
                    return source;
                }
                if (WhollyBeyond<End>(e, b)) {
                    a = b;
                    b = e;
                    source = i;
                    ++count;
                } else {
                    ++count;
                    if (End::AtLeastAsFar(End::Far(b), End::Far(e))) {
                        TakeNearEnd<End>(b, e);
                    } else {
                        // e reaches further and contains the candidate.
                        a = b;
                        b = e;
                        source = i;
                    }
                }
                break;
        }
    }
    return kNone;
}

}  // namespace

Position FindSegmentTopIn(std::vector<LegRecord>& downLegs, std::size_t barCount, std::int32_t from,
                          bool mergeFirst, WalkStart walkStart, SearchTrace* trace) {
    return Search<TopEnd>(downLegs, barCount, from, mergeFirst, walkStart, trace);
}

Position FindSegmentBottomIn(std::vector<LegRecord>& upLegs, std::size_t barCount, std::int32_t from,
                             bool mergeFirst, WalkStart walkStart, SearchTrace* trace) {
    return Search<BottomEnd>(upLegs, barCount, from, mergeFirst, walkStart, trace);
}

Position AnalysisContext::FindSegmentTop(std::int32_t from, bool mergeFirst) {
    return FindSegmentTopIn(downLegs, bars.size(), from, mergeFirst, WalkStart::kFirstRelevantLeg);
}

Position AnalysisContext::FindSegmentBottom(std::int32_t from, bool mergeFirst) {
    return FindSegmentBottomIn(upLegs, bars.size(), from, mergeFirst, WalkStart::kFirstRelevantLeg);
}

}  // namespace qorb::detail
