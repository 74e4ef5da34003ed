// Leg and segment lists, the segment end searches, segment marking and
// segment candidates, on hand-built bars and legs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "context/analysis_context.h"
#include "segments/position_set.h"
#include "segments/segment_end_search.h"
#include "segments/turning_point_scan.h"
#include "tests/support/sample_data.h"

namespace qorb::detail {
namespace {

// Checks the segment stage of AnalysisContext on hand-built and generated bars. Helpers place
// stroke tops and bottoms by 1-based bar index; the tests then run BuildLegLists,
// BuildSegmentList, the FindSegmentTop and FindSegmentBottom searches, MarkSegments and
// MarkSegmentCandidates, and compare the per-bar words and the leg and segment records against
// fixed expectations. Two case tables drive the end searches and the decisions after an accepted
// end. Seeded random rounds compare the default search start with a walk from the list head, and
// PositionSet with std::set. The table-function tests reach the same stage through
// testing::CallFunction by function number, and every test builds its own context, so nothing
// carries over between tests.
constexpr float kSentinel = -777.0F;

// n bars with index 1..n and nothing marked.
std::vector<BarRecord> PlainBars(std::int32_t n) {
    // Value-initialized records leave every mark word zero. Only index is set, and it runs 1..n
    // while vector positions run 0..n-1, which is why the helpers below subtract one.
    std::vector<BarRecord> bars(static_cast<std::size_t>(n), BarRecord{});
    for (std::int32_t i = 0; i < n; ++i) bars[i].index = i + 1;
    return bars;
}

// A stroke top at bar `index` (1-based) with this merged high.
void StrokeTop(AnalysisContext& c, std::int32_t index, float high) {
    // index - 1 turns the 1-based bar index into a vector position. Nothing checks the range, so
    // index must lie in 1..bars.size().
    c.bars[index - 1].strokeMark = mark::kTop;
    c.bars[index - 1].mergedHigh = high;
}

// Mirror of StrokeTop: marks the bar mark::kBottom and stores the price in mergedLow, which is
// where a bottom's price is read from, as the leg prices below show.
void StrokeBottom(AnalysisContext& c, std::int32_t index, float low) {
    c.bars[index - 1].strokeMark = mark::kBottom;
    c.bars[index - 1].mergedLow = low;
}

// The 45-bar series of the worked example: bottoms at 2, 8, ..., 38 and tops
// at 5, 11, ..., 41, six bars apart.
AnalysisContext WorkedExample(std::int32_t n = 45) {
    AnalysisContext c;
    c.bars = PlainBars(n);
    const float lows[] = {10, 15, 18, 12, 8, 10, 14};
    const float highs[] = {20, 25, 22, 16, 14, 18, 20};
    // Seven bottom and top pairs: pair i puts a bottom at 2 + 6i priced lows[i] and a top at 5 +
    // 6i priced highs[i]. So the top at bar 11 is priced 25 and the bottom at bar 26 is priced 8.
    for (int i = 0; i < 7; ++i) {
        // The strict bound drops any stroke on the last bar or beyond it. With n = 21 and n = 22
        // the strokes are the same, bottoms at 2, 8, 14, 20 and tops at 5, 11, 17, so only the bar
        // count differs.
        if (2 + 6 * i < n) StrokeBottom(c, 2 + 6 * i, lows[i]);
        if (5 + 6 * i < n) StrokeTop(c, 5 + 6 * i, highs[i]);
    }
    return c;
}

// Reads segmentMark bar by bar in series order, so the result compares directly with an Expected
// word of the same length.
std::vector<std::int32_t> SegmentMarks(const AnalysisContext& c) {
    std::vector<std::int32_t> marks;
    for (const BarRecord& b : c.bars) marks.push_back(b.segmentMark);
    return marks;
}

// The same for segmentCandidate, the word MarkSegmentCandidates writes.
std::vector<std::int32_t> Candidates(const AnalysisContext& c) {
    std::vector<std::int32_t> marks;
    for (const BarRecord& b : c.bars) marks.push_back(b.segmentCandidate);
    return marks;
}

// A bar word that is zero except at the given (1-based index, value) pairs.
std::vector<std::int32_t> Expected(std::int32_t n, std::initializer_list<std::pair<std::int32_t, std::int32_t>> at) {
    // Later pairs overwrite earlier ones at the same index, and each index must lie in 1..n.
    std::vector<std::int32_t> word(static_cast<std::size_t>(n), 0);
    for (const auto& [index, value] : at) word[index - 1] = value;
    return word;
}

bool SameLeg(const LegRecord& a, const LegRecord& b) {
    // The mark is compared through its bit pattern, so two marks match only when bit-identical:
    // 0.0 and -0.0 differ, and a NaN matches an identical NaN.
    return a.seq == b.seq && a.topIndex == b.topIndex && a.bottomIndex == b.bottomIndex &&
           a.topPrice == b.topPrice && a.bottomPrice == b.bottomPrice && a.direction == b.direction &&
           std::bit_cast<std::uint32_t>(a.mark) == std::bit_cast<std::uint32_t>(b.mark) && a.gap == b.gap;
}

bool SameLegs(const std::vector<LegRecord>& a, const std::vector<LegRecord>& b) {
    // The four-iterator std::equal also returns false when the lengths differ, so lists of
    // different length never match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameLeg);
}

bool SameSegment(const SegmentRecord& a, const SegmentRecord& b) {
    // Compares all six fields that the SegmentRecord braces in these tests give.
    return a.seq == b.seq && a.topIndex == b.topIndex && a.bottomIndex == b.bottomIndex &&
           a.topPrice == b.topPrice && a.bottomPrice == b.bottomPrice && a.direction == b.direction;
}

// ---------------------------------------------------------------------------
// Leg and segment lists

TEST(LegLists, TopBottomTopMakesOneLegEachWay) {
    AnalysisContext c;
    c.bars = PlainBars(10);
    StrokeTop(c, 3, 12);
    StrokeBottom(c, 6, 7);
    StrokeTop(c, 9, 11);
    // Legs take seq values in time order across both lists, starting at 2. The down leg from the
    // top at 3 (12) to the bottom at 6 (7) is seq 2, and the up leg from 6 to the top at 9 (11) is
    // seq 3. Both lists keep the top in topIndex and topPrice, whichever end comes first.
    c.BuildLegLists();
    ASSERT_EQ(c.downLegs.size(), 1U);
    ASSERT_EQ(c.upLegs.size(), 1U);
    EXPECT_TRUE(SameLeg(c.downLegs[0], LegRecord{2, 3, 6, 12, 7, -1, 0.0F, false}));
    EXPECT_TRUE(SameLeg(c.upLegs[0], LegRecord{3, 9, 6, 11, 7, +1, 0.0F, false}));
}

TEST(LegLists, OnlyTheFirstOfARunOfSameKindCounts) {
    AnalysisContext c;
    c.bars = PlainBars(10);
    StrokeTop(c, 3, 12);
    StrokeTop(c, 5, 14);  // higher, but the earlier top stays the leg's start
    StrokeBottom(c, 8, 7);
    // Two tops in a row give a single down leg from bar 3 at price 12 to bar 8, and no up leg,
    // since no top follows the bottom.
    c.BuildLegLists();
    ASSERT_EQ(c.downLegs.size(), 1U);
    EXPECT_TRUE(SameLeg(c.downLegs[0], LegRecord{2, 3, 8, 12, 7, -1, 0.0F, false}));
    EXPECT_TRUE(c.upLegs.empty());
}

TEST(LegLists, OnlyExactMarksOnInnerBarsAreTurningPoints) {
    // Marks on the first and last bar, withdrawn, provisional and near-1 marks
    // make no turning point; what is left is a single one, which makes no leg.
    AnalysisContext c;
    c.bars = PlainBars(12);
    // A mark on the first or the last bar is no turning point, whatever its value.
    c.bars[0].strokeMark = mark::kBottom;
    c.bars[11].strokeMark = mark::kTop;
    c.bars[2].strokeMark = mark::kWithdrawnBottom;
    c.bars[3].strokeMark = mark::kProvisionalBottom;
    // The nearest float above -1 toward zero. It must not count as a bottom, so the mark check is
    // an exact comparison.
    c.bars[4].strokeMark = std::nextafter(-1.0F, 0.0F);
    c.bars[5].strokeMark = mark::kTop;
    c.bars[6].strokeMark = mark::kWithdrawnTop;
    // The nearest float below -1, which must not count either.
    c.bars[7].strokeMark = std::nextafter(-1.0F, -2.0F);
    c.bars[8].strokeMark = mark::kProvisionalTop;
    c.BuildLegLists();
    EXPECT_TRUE(c.downLegs.empty());
    EXPECT_TRUE(c.upLegs.empty());
    // Bar 6 was the only turning point left; a bottom on bar 10 pairs with it into one down leg.
    c.bars[9].strokeMark = mark::kBottom;  // now 6 -> 10 is a leg
    c.BuildLegLists();
    EXPECT_EQ(c.downLegs.size(), 1U);
}

TEST(LegLists, FewerThanThreeBarsGiveNothingAndABuildReplacesTheLists) {
    AnalysisContext c = WorkedExample();
    c.BuildLegLists();
    // Fourteen turning points from 2 to 41, starting with a bottom, give thirteen legs: seven up
    // and six down.
    EXPECT_EQ(c.downLegs.size(), 6U);
    EXPECT_EQ(c.upLegs.size(), 7U);
    // The build on two bars expects empty lists, so a build replaces the earlier thirteen legs
    // rather than adding to them.
    c.bars = PlainBars(2);
    c.bars[0].strokeMark = mark::kTop;
    c.bars[1].strokeMark = mark::kBottom;
    c.BuildLegLists();
    EXPECT_TRUE(c.downLegs.empty());
    EXPECT_TRUE(c.upLegs.empty());
}

TEST(LegLists, WorkedExampleAlternatesWithSeqFromTwo) {
    AnalysisContext c = WorkedExample();
    c.BuildLegLists();
    ASSERT_EQ(c.upLegs.size(), 7U);
    // The first up leg runs from the bottom at 2 (10) to the top at 5 (20) with seq 2. The first
    // down leg, from that top to the bottom at 8 (15), takes seq 3.
    EXPECT_TRUE(SameLeg(c.upLegs[0], LegRecord{2, 5, 2, 20, 10, +1, 0.0F, false}));
    EXPECT_TRUE(SameLeg(c.downLegs[0], LegRecord{3, 5, 8, 20, 15, -1, 0.0F, false}));
    EXPECT_TRUE(SameLeg(c.upLegs[6], LegRecord{14, 41, 38, 20, 14, +1, 0.0F, false}));
    EXPECT_TRUE(SameLeg(c.downLegs[5], LegRecord{13, 35, 38, 18, 14, -1, 0.0F, false}));
    // Legs alternate in kind, so consecutive records of one list are two seq values apart.
    for (std::size_t i = 1; i < c.downLegs.size(); ++i) EXPECT_EQ(c.downLegs[i].seq - c.downLegs[i - 1].seq, 2);
}

TEST(SegmentList, ProvisionalMarksArePassedOver) {
    AnalysisContext c;
    c.bars = PlainBars(10);
    // Bar 3 is a confirmed top (1) priced by mergedHigh 30, bar 5 a provisional top (100), and bar
    // 7 a confirmed bottom (-1) priced by mergedLow 5.
    c.bars[2].segmentMark = 1;
    c.bars[2].mergedHigh = 30;
    c.bars[4].segmentMark = 100;
    c.bars[6].segmentMark = -1;
    c.bars[6].mergedLow = 5;
    // A stale record filled with 9s. The build must replace it, so the list ends with exactly one
    // record.
    c.segments = {SegmentRecord{9, 9, 9, 9, 9, 9}};
    c.BuildSegmentList();
    ASSERT_EQ(c.segments.size(), 1U);
    // The provisional 100 on bar 5 is passed over, and the confirmed top at 3 and bottom at 7 form
    // one falling segment with seq 2.
    EXPECT_TRUE(SameSegment(c.segments[0], SegmentRecord{2, 3, 7, 30, 5, -1}));
}

// The scan on a float word (the major marks): MajorZones.SegmentListFromTheMajorMarksOnly
// in zones_test.cpp, on the scan itself and through BuildMajorSegmentList.

// ---------------------------------------------------------------------------
// Segment end search

struct Element {
    // The high and the low price of one leg, top above bottom.
    float top;
    float bottom;
};

// Down legs with the given price ranges: leg i from bar 10i+2 to 10i+5.
std::vector<LegRecord> DownLegs(const std::vector<Element>& elements) {
    std::vector<LegRecord> legs;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(elements.size()); ++i) {
        // Leg i gets seq 3 + 2i, its top at bar 10i + 2 and its bottom at bar 10i + 5, with mark 0
        // and gap false. So a bottomIndex of 15 or 25 in the cases below points at the bottom bar
        // of leg 1 or leg 2.
        legs.push_back(LegRecord{3 + 2 * i, 10 * i + 2, 10 * i + 5, elements[i].top, elements[i].bottom, -1, 0.0F,
                                 false});
    }
    return legs;
}

// The mirror image around price 10 as up legs: leg i from bar 10i+2 up to 10i+5.
constexpr float kMirror = 20.0F;
std::vector<LegRecord> MirroredUpLegs(const std::vector<Element>& elements) {
    std::vector<LegRecord> legs;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(elements.size()); ++i) {
        // Each up leg runs from its bottom at bar 10i + 2 to its top at 10i + 5, with prices
        // reflected as 20 - p. The element {10, 8} becomes an up leg from 10 to 12, so a high peak
        // on the down legs turns into a low trough here.
        legs.push_back(LegRecord{3 + 2 * i, 10 * i + 5, 10 * i + 2, kMirror - elements[i].bottom,
                                 kMirror - elements[i].top, +1, 0.0F, false});
    }
    return legs;
}

struct Found {
    // Position the search returns into its own leg list.
    Position position;
    bool gap;
    // Price the search is expected to leave in the returned record's mark field.
    float mark;
    std::int32_t mergedIndex;  // bottomIndex of a down leg, topIndex of the mirrored up leg
};

struct SearchCase {
    const char* name;
    std::vector<Element> elements;
    // Passed as mergeFirst to both searches.
    bool mergeFirst;
    std::optional<Found> top;  // the top search on the down legs
    // The bottom search on the mirrored up legs finds the mirrored record,
    // with the mirrored mark unless given here.
    std::optional<float> bottomMark = std::nullopt;
};

const std::vector<SearchCase>& SearchCases() {
    // Each element is {top, bottom} of one down leg. In the first case the second leg peaks at 12
    // and the third confirms it, so the top search returns leg 1 with gap false, mark 7 (the third
    // leg's low) and its own bottom at bar 15. Raising the second leg's low to 10.5, above the
    // first leg's top of 10, turns gap true. A mergedIndex of 25 with position 1 shows that leg
    // 1's bottom end was moved to leg 2's bar.
    static const std::vector<SearchCase> cases = {
        {"second element peaks, third confirms", {{10, 8}, {12, 9}, {11, 7}}, false, Found{1, false, 7, 15}},
        {"candidate clear of the base", {{10, 8}, {12, 10.5F}, {11, 7}}, false, Found{1, true, 7, 15}},
        {"candidate shifts to a higher element", {{10, 8}, {12, 9}, {13, 10}, {11, 7}}, false, Found{2, false, 13, 25}},
        // Containing the base: the top search counts it twice (count 3, own
        // high); the bottom search does not (count 2, confirming high 14).
        {"containing element becomes the candidate", {{10, 8}, {12, 7}, {11, 6}}, false, Found{1, false, 12, 15},
         14.0F},
        {"containing element merges into the base first", {{10, 8}, {12, 7}, {11, 6}}, true, std::nullopt},
        {"equal top price is no peak by itself", {{10, 8}, {10, 9}, {9, 7}}, false, Found{1, false, 10, 15}, 13.0F},
        {"inside the candidate merges its low end", {{10, 8}, {12, 9}, {11, 9.5F}, {10.5F, 7}}, false,
         Found{1, false, 12, 25}},
        {"containing the candidate takes over", {{10, 8}, {12, 9}, {13, 8.5F}, {11, 7}}, false, Found{2, false, 13, 25}},
        {"the shifted base decides the gap", {{10, 8}, {12, 11}, {14, 12.5F}, {13, 7}}, false, Found{2, true, 14, 25}},
        // An element inside the base replaces it when it is the next leg, and
        // is merged into it when merging first: the base's top decides the gap.
        {"next leg inside the base replaces it", {{10, 6}, {9, 8}, {11, 9.5F}, {10.5F, 5}}, false,
         Found{2, true, 11, 25}},
        {"inside the base merges when merging first", {{10, 6}, {9, 8}, {11, 9.5F}, {10.5F, 5}}, true,
         Found{2, false, 11, 25}},
        {"only rising", {{10, 8}, {12, 9}, {14, 11}, {16, 13}}, false, std::nullopt},
        {"only falling", {{16, 13}, {14, 11}, {12, 9}, {10, 8}}, true, std::nullopt},
    };
    return cases;
}

TEST(SegmentEndSearch, TopAndMirroredBottomExamples) {
    for (const SearchCase& test : SearchCases()) {
        SCOPED_TRACE(test.name);
        AnalysisContext c;
        c.bars = PlainBars(100);
        c.downLegs = DownLegs(test.elements);
        // Both lists come from the same elements, so the bottom search on the reflected up legs
        // must find the same position as the top search on the down legs.
        c.upLegs = MirroredUpLegs(test.elements);
        // Copies taken before the searches, to tell which records the searches changed.
        const std::vector<LegRecord> downBefore = c.downLegs;
        const std::vector<LegRecord> upBefore = c.upLegs;

        const Position top = c.FindSegmentTop(0, test.mergeFirst);
        const Position bottom = c.FindSegmentBottom(0, test.mergeFirst);
        // No expected top: both searches must return kNone and leave both lists exactly as built.
        if (!test.top) {
            EXPECT_EQ(top, kNone);
            EXPECT_EQ(bottom, kNone);
            EXPECT_TRUE(SameLegs(c.downLegs, downBefore));
            EXPECT_TRUE(SameLegs(c.upLegs, upBefore));
            continue;
        }
        const Found& want = *test.top;
        // ASSERT rather than EXPECT, since the positions index the lists below.
        ASSERT_EQ(top, want.position);
        ASSERT_EQ(bottom, want.position);
        EXPECT_EQ(c.downLegs[top].gap, want.gap);
        EXPECT_EQ(c.downLegs[top].mark, want.mark);
        EXPECT_EQ(c.downLegs[top].bottomIndex, want.mergedIndex);
        EXPECT_EQ(c.upLegs[bottom].gap, want.gap);
        // The mirrored mark is 20 minus the top mark, so 7 becomes 13, except in the two cases
        // that give bottomMark.
        EXPECT_EQ(c.upLegs[bottom].mark, test.bottomMark.value_or(kMirror - want.mark));
        EXPECT_EQ(c.upLegs[bottom].topIndex, want.mergedIndex);

        // Only the three fields of the returned record change.
        LegRecord downExpected = downBefore[top];
        downExpected.gap = want.gap;
        downExpected.mark = want.mark;
        downExpected.bottomIndex = want.mergedIndex;
        std::vector<LegRecord> downAfter = downBefore;
        downAfter[top] = downExpected;
        EXPECT_TRUE(SameLegs(c.downLegs, downAfter));
        // The returned up record was checked field by field above; every other up record must be
        // unchanged.
        for (std::size_t i = 0; i < c.upLegs.size(); ++i) {
            if (i != bottom) {
                EXPECT_TRUE(SameLeg(c.upLegs[i], upBefore[i]));
            }
        }
    }
}

TEST(SegmentEndSearch, SizeAndStartLimits) {
    AnalysisContext c;
    c.bars = PlainBars(40);
    const std::vector<Element> peak = {{10, 8}, {12, 9}, {11, 7}};
    // With one or two legs neither search finds an end, even from a negative start.
    for (std::size_t size : {1U, 2U}) {
        c.downLegs = DownLegs(std::vector<Element>(peak.begin(), peak.begin() + size));
        c.upLegs = MirroredUpLegs(std::vector<Element>(peak.begin(), peak.begin() + size));
        EXPECT_EQ(c.FindSegmentTop(0, false), kNone);
        EXPECT_EQ(c.FindSegmentBottom(-5, false), kNone);
    }
    // Three legs again, starting at bars 2, 12 and 22.
    c.downLegs = DownLegs(peak);
    c.upLegs = MirroredUpLegs(peak);
    EXPECT_EQ(c.FindSegmentTop(40, false), kNone);  // from at the bar count
    EXPECT_EQ(c.FindSegmentBottom(41, false), kNone);
    EXPECT_EQ(c.FindSegmentTop(3, false), kNone);  // three legs, only two taken
    EXPECT_EQ(c.FindSegmentBottom(3, false), kNone);
    EXPECT_EQ(c.FindSegmentTop(2, false), 1U);  // a leg starting at from is taken
    EXPECT_EQ(c.FindSegmentBottom(2, false), 1U);

    // Skipped legs take no part: a lower leg before the peak makes the
    // candidate a shifted one (count 3, its own high); skipping it leaves the
    // plain peak (count 2, the confirming low).
    std::vector<Element> behind = {{9, 7}};
    // Legs now start at bars 2, 12, 22 and 32, with the lower {9, 7} first.
    behind.insert(behind.end(), peak.begin(), peak.end());
    c.downLegs = DownLegs(behind);
    c.upLegs = MirroredUpLegs(behind);
    ASSERT_EQ(c.FindSegmentTop(0, false), 2U);
    // From 0 the top search returns leg 2, the 12-high leg at bar 22, with its own high 12 as
    // mark.
    EXPECT_EQ(c.downLegs[2].mark, 12.0F);
    ASSERT_EQ(c.FindSegmentBottom(0, false), 2U);
    EXPECT_EQ(c.upLegs[2].mark, 8.0F);
    ASSERT_EQ(c.FindSegmentTop(12, false), 2U);
    // From 12, leg 0 is skipped and the same record is returned with the confirming low 7. The
    // bottom search gives the reflections 8 = 20 - 12 and 13 = 20 - 7.
    EXPECT_EQ(c.downLegs[2].mark, 7.0F);
    ASSERT_EQ(c.FindSegmentBottom(12, false), 2U);
    EXPECT_EQ(c.upLegs[2].mark, 13.0F);
}

TEST(SegmentEndSearch, StartingAtTheFirstRelevantLegMatchesWalkingFromTheHead) {
    // A fixed seed keeps every round reproducible.
    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> price(0, 30);  // coarse, so that equal prices occur
    std::uniform_int_distribution<int> spacing(1, 4);
    for (int round = 0; round < 40; ++round) {
        AnalysisContext c;
        c.bars = PlainBars(400);
        // Starts on bar 2, 3 or 4 and alternates the first stroke kind between rounds, so either
        // list can begin the series.
        std::int32_t index = 2 + round % 3;
        bool top = round % 2 == 0;
        // Strokes stop before bar 399, so none lands on the last bar, 400.
        while (index < 399) {
            // Prices run 0 to 15 in steps of 0.5 and tops get 10 added, so a top can lie below an
            // earlier bottom.
            const float p = static_cast<float>(price(random)) / 2.0F;
            top ? StrokeTop(c, index, p + 10) : StrokeBottom(c, index, p);
            top = !top;
            index += spacing(random);
        }
        c.BuildLegLists();
        // Starts from -1 to 401 cover positions before the first bar and past the bar count of
        // 400.
        for (std::int32_t from = -1; from <= 401; ++from) {
            for (bool mergeFirst : {false, true}) {
                // Fresh copies for the head walk each time. The searches edit the records they
                // return, so these edits build up over the loop, and both walks start from the
                // same state.
                std::vector<LegRecord> downHead = c.downLegs;
                std::vector<LegRecord> upHead = c.upLegs;
                const Position topHead = FindSegmentTopIn(downHead, c.bars.size(), from, mergeFirst, WalkStart::kListHead);
                const Position bottomHead =
                    FindSegmentBottomIn(upHead, c.bars.size(), from, mergeFirst, WalkStart::kListHead);
                ASSERT_EQ(c.FindSegmentTop(from, mergeFirst), topHead) << from;
                ASSERT_EQ(c.FindSegmentBottom(from, mergeFirst), bottomHead) << from;
                // Equal lists afterwards show that both starts make the same edits, not only the
                // same result.
                ASSERT_TRUE(SameLegs(c.downLegs, downHead));
                ASSERT_TRUE(SameLegs(c.upLegs, upHead));
                // The returned record never is the first of the sequence.
                if (topHead != kNone) {
                    // The returned record starts strictly after from.
                    EXPECT_GT(c.downLegs[topHead].topIndex, from);
                }
                if (bottomHead != kNone) {
                    EXPECT_GT(c.upLegs[bottomHead].bottomIndex, from);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Segment marking

TEST(MarkSegments, WorkedExampleSearchesOfEachIteration) {
    AnalysisContext c = WorkedExample();
    c.BuildLegLists();
    // Iteration 1, start 0.
    const Position q = c.FindSegmentBottom(0, false);
    const Position r = c.FindSegmentTop(0, false);
    ASSERT_NE(q, kNone);
    ASSERT_NE(r, kNone);
    // The bottom search returns the up leg from the bottom at 26 (price 8) to the top at 29, with
    // the bottom's low 8 as its mark.
    EXPECT_EQ(c.upLegs[q].bottomIndex, 26);
    EXPECT_EQ(c.upLegs[q].topIndex, 29);  // bottomKey
    EXPECT_EQ(c.upLegs[q].mark, 8.0F);
    // The top search returns the down leg from the top at 11 (price 25) to the bottom at 14, with
    // no gap.
    EXPECT_EQ(c.downLegs[r].topIndex, 11);
    EXPECT_EQ(c.downLegs[r].bottomIndex, 14);  // topKey
    EXPECT_FALSE(c.downLegs[r].gap);
    // Iteration 2, start 14: the same bottom again, no top.
    EXPECT_EQ(c.FindSegmentBottom(14, false), q);
    EXPECT_EQ(c.FindSegmentTop(14, false), kNone);
    // Iteration 3, start 29: nothing.
    EXPECT_EQ(c.FindSegmentBottom(29, false), kNone);
    EXPECT_EQ(c.FindSegmentTop(29, false), kNone);
}

TEST(MarkSegments, WorkedExampleResult) {
    AnalysisContext c = WorkedExample();
    // Expected: the confirmed top at 11 and bottom at 26, then a provisional 100 at 41, the last
    // stroke top. The list holds the one falling segment from 25 to 8.
    c.MarkSegments(0);
    EXPECT_EQ(SegmentMarks(c), Expected(45, {{11, 1}, {26, -1}, {41, 100}}));
    ASSERT_EQ(c.segments.size(), 1U);
    EXPECT_TRUE(SameSegment(c.segments[0], SegmentRecord{2, 11, 26, 25, 8, -1}));
    // The leg lists stay with this run's marks.
    EXPECT_EQ(c.downLegs[1].mark, mark::kTop);
    // upLegs[4] is the leg from the bottom at 26, just as downLegs[1] is the one from the top at
    // 11; these two accepted records hold kBottom and kTop as their marks.
    EXPECT_EQ(c.upLegs[4].mark, mark::kBottom);

    // A second run without a reload finds the same and keeps the marks.
    c.MarkSegments(0);
    EXPECT_EQ(SegmentMarks(c), Expected(45, {{11, 1}, {26, -1}, {41, 100}}));
    ASSERT_EQ(c.segments.size(), 1U);
}

TEST(MarkSegments, TwentyOneBarsChangeNothingTwentyTwoRunTheStage) {
    for (std::int32_t n : {21, 22}) {
        SCOPED_TRACE(n);
        AnalysisContext c = WorkedExample(n);  // strokes up to the bottom at bar 20
        // Every field of the stale record is nonzero or true, so any rebuild of the lists would
        // show.
        const LegRecord stale{7, 1, 2, 3, 4, -1, 5, true};
        c.downLegs = {stale};
        c.upLegs = {stale};
        c.segments = {SegmentRecord{9, 9, 9, 9, 9, 9}};
        c.MarkSegments(0);
        // With 21 bars the stage does not run: the marks, the stale lists and the stale segment
        // record all stay as they were.
        if (n == 21) {
            EXPECT_EQ(SegmentMarks(c), Expected(21, {}));
            EXPECT_TRUE(SameLegs(c.downLegs, {stale}));
            EXPECT_TRUE(SameLegs(c.upLegs, {stale}));
            ASSERT_EQ(c.segments.size(), 1U);
            EXPECT_EQ(c.segments[0].seq, 9);
        } else {
            // The top at 11 is the only end; the last stroke bottom is provisional.
            EXPECT_EQ(SegmentMarks(c), Expected(22, {{11, 1}, {20, -100}}));
            // A single confirmed end makes no segment, and the stale record is gone.
            EXPECT_TRUE(c.segments.empty());
            // The tops at 5, 11 and 17 each lead to the next bottom, giving three down legs.
            EXPECT_EQ(c.downLegs.size(), 3U);
        }
    }
}

TEST(MarkSegments, TooFewLegsMarkNothing) {
    AnalysisContext c;
    c.bars = PlainBars(30);
    // No strokes at all, so there are no legs and no marks.
    c.MarkSegments(0);
    EXPECT_EQ(SegmentMarks(c), Expected(30, {}));
    // Five stroke ends make four legs, two each way, which is too few for any end.
    StrokeBottom(c, 3, 5);
    StrokeTop(c, 8, 9);
    StrokeBottom(c, 12, 4);
    StrokeTop(c, 20, 10);
    StrokeBottom(c, 25, 3);
    // A stale record that the run must clear even though nothing gets marked.
    c.segments = {SegmentRecord{9, 9, 9, 9, 9, 9}};
    c.MarkSegments(0);
    EXPECT_EQ(SegmentMarks(c), Expected(30, {}));
    EXPECT_TRUE(c.segments.empty());
    EXPECT_EQ(c.upLegs.size(), 2U);
}

TEST(MarkSegments, ProvisionalEndFallsBackToTheFirstBar) {
    // A top left by an earlier run, and no stroke bottom anywhere: the backward
    // walk for the last stroke bottom ends on the first bar of the series.
    AnalysisContext c;
    c.bars = PlainBars(30);
    // A leftover confirmed top on bar 11, and a stray 7 on bar 1, where the provisional bottom
    // lands.
    c.bars[10].segmentMark = 1;
    c.bars[0].segmentMark = 7;
    c.MarkSegments(0);
    EXPECT_EQ(SegmentMarks(c), Expected(30, {{1, -100}, {11, 1}}));
    // The provisional mark replaces what the bar held, and goes to the last
    // stroke end of the opposite kind, wherever it lies.
    c.bars = PlainBars(30);
    c.bars[20].segmentMark = -1;
    c.bars[25].segmentMark = 5;
    c.bars[25].strokeMark = mark::kTop;
    c.bars[5].strokeMark = mark::kTop;
    // Exact tops lie on bars 6 and 26, and bar 30 holds only a provisional top. The leftover -1 on
    // bar 21 calls for a provisional top, expected on bar 26 over its 5.
    c.bars[29].strokeMark = mark::kProvisionalTop;
    c.MarkSegments(0);
    EXPECT_EQ(SegmentMarks(c), Expected(30, {{21, -1}, {26, 100}}));
}

struct StrokeEnd {
    // 1-based bar index of the stroke end.
    std::int32_t index;
    // True for a stroke top, false for a stroke bottom.
    bool top;
    float price;  // merged high of a top, merged low of a bottom
};

struct RuleCase {
    const char* name;
    // Bar count of the series.
    std::int32_t bars;
    std::vector<StrokeEnd> strokes;
    std::vector<std::pair<std::int32_t, std::int32_t>> marks;  // (bar index, segmentMark), all others 0
};

// One series for each way the decision after an accepted end can go; each
// series reaches its rule once, and the marks show how that rule decided.
const std::vector<RuleCase>& RuleCases() {
    // Strokes are listed in bar order as {index, top, price}. In the first case the marks show a
    // single confirmed top at 24, priced 53, and a provisional -100 on bar 31, the last stroke
    // bottom. In the fifth, the confirmed top at 8 and bottom at 16 are followed by a provisional
    // 100 on bar 25, the last top.
    static const std::vector<RuleCase> cases = {
        {"after a top, a higher top before the next bottom replaces it", 32,
         {{2, false, 48.5F}, {3, true, 50.5F}, {5, false, 49.0F}, {6, true, 52.0F}, {9, false, 51.5F}, {14, true, 51.5F}, {19, false, 49.5F}, {24, true, 53.0F}, {26, false, 49.5F}, {29, true, 51.0F}, {31, false, 47.5F}},
         {{24, 1}, {31, -100}}},
        {"after a top, a top no higher before the next bottom yields to the bottom", 36,
         {{2, true, 52.5F}, {7, false, 48.0F}, {11, true, 55.5F}, {15, false, 53.0F}, {19, true, 54.5F}, {21, false, 50.5F}, {24, true, 55.0F}, {28, false, 51.5F}, {31, true, 51.0F}, {35, false, 49.0F}},
         {{11, 1}, {35, -100}}},
        {"after a bottom, a lower bottom before the next top replaces it", 37,
         {{2, false, 49.0F}, {4, true, 49.0F}, {9, false, 46.5F}, {12, true, 48.5F}, {16, false, 48.5F}, {20, true, 52.5F}, {23, false, 45.0F}, {26, true, 51.0F}, {29, false, 45.5F}, {33, true, 51.5F}},
         {{23, -1}, {33, 100}}},
        {"after a bottom, a bottom no lower before the next top yields to the top", 26,
         {{3, false, 50.0F}, {4, true, 52.0F}, {8, false, 45.5F}, {12, true, 48.5F}, {15, false, 49.0F}, {18, true, 49.0F}, {19, false, 46.5F}, {20, true, 51.5F}, {23, false, 50.5F}, {25, true, 52.0F}},
         {{8, -1}, {25, 100}}},
        {"after a top, a bottom more than three legs on is taken when below it", 26,
         {{2, true, 50.0F}, {6, false, 48.0F}, {8, true, 52.0F}, {9, false, 45.5F}, {13, true, 50.5F}, {14, false, 50.5F}, {15, true, 49.0F}, {16, false, 45.0F}, {19, true, 53.5F}, {22, false, 49.5F}, {25, true, 55.5F}},
         {{8, 1}, {16, -1}, {25, 100}}},
        {"after a bottom, a top more than three legs on is taken when above it", 30,
         {{3, false, 50.0F}, {6, true, 52.5F}, {11, false, 45.5F}, {14, true, 50.5F}, {16, false, 48.0F}, {18, true, 48.0F}, {19, false, 46.0F}, {20, true, 49.0F}, {22, false, 46.5F}, {27, true, 48.5F}, {29, false, 45.5F}},
         {{11, -1}, {20, 1}, {29, -100}}},
        {"after a top, the merging bottom search confirms the bottom", 25,
         {{3, true, 51.5F}, {7, false, 50.0F}, {9, true, 56.0F}, {12, false, 52.0F}, {13, true, 52.5F}, {15, false, 48.0F}, {17, true, 52.0F}, {18, false, 48.5F}, {23, true, 53.5F}},
         {{9, 1}, {15, -1}, {23, 100}}},
        {"after a bottom, the merging top search confirms the same top", 28,
         {{3, true, 54.5F}, {6, false, 51.0F}, {7, true, 52.5F}, {8, false, 47.5F}, {12, true, 50.5F}, {13, false, 48.5F}, {17, true, 55.0F}, {18, false, 50.5F}, {22, true, 54.0F}, {24, false, 48.0F}},
         {{8, -1}, {17, 1}, {24, -100}}},
        {"after a top, a top right after the bottom candidate replaces the top", 35,
         {{4, true, 49.0F}, {7, false, 45.5F}, {10, true, 53.5F}, {12, false, 50.0F}, {15, true, 50.0F}, {17, false, 49.0F}, {20, true, 55.5F}, {21, false, 52.5F}, {23, true, 52.5F}, {26, false, 51.5F}, {29, true, 56.0F}, {33, false, 50.5F}, {34, true, 53.0F}},
         {{20, 1}, {33, -100}}},
        {"after a bottom, a bottom right after the top candidate replaces the bottom", 31,
         {{1, false, 49.0F}, {3, true, 51.5F}, {6, false, 50.5F}, {10, true, 53.5F}, {11, false, 47.5F}, {13, true, 50.0F}, {17, false, 49.5F}, {19, true, 53.0F}, {22, false, 47.0F}, {23, true, 49.5F}, {24, false, 48.0F}, {25, true, 52.5F}, {30, false, 47.5F}},
         {{22, -1}, {25, 100}}},
        {"after a top, the top gives way to the bottom before it", 38,
         {{3, false, 44.5F}, {7, true, 50.0F}, {9, false, 42.5F}, {10, true, 47.5F}, {13, false, 45.5F}, {14, true, 51.5F}, {19, false, 48.5F}, {23, true, 50.5F}, {27, false, 47.5F}, {29, true, 53.0F}, {34, false, 50.0F}, {36, true, 56.5F}},
         {{9, -1}, {36, 100}}},
        {"after a bottom, the bottom gives way to the top before it", 38,
         {{2, true, 53.0F}, {3, false, 51.5F}, {6, true, 56.0F}, {10, false, 51.5F}, {14, true, 50.5F}, {15, false, 44.5F}, {20, true, 49.5F}, {23, false, 47.0F}, {24, true, 53.5F}, {25, false, 47.0F}, {29, true, 49.5F}, {33, false, 44.5F}, {38, true, 50.0F}},
         {{6, 1}, {33, -100}}},
        {"after a top, nothing confirmed: the start only moves on", 27,
         {{4, true, 49.0F}, {5, false, 47.0F}, {6, true, 51.0F}, {11, false, 50.0F}, {14, true, 50.5F}, {15, false, 47.5F}, {17, true, 53.5F}, {21, false, 51.5F}, {26, true, 55.5F}},
         {{6, 1}, {21, -100}}},
        {"after a bottom, nothing confirmed: the start only moves on", 28,
         {{3, false, 48.0F}, {4, true, 47.5F}, {6, false, 44.5F}, {11, true, 47.5F}, {15, false, 47.0F}, {19, true, 51.0F}, {20, false, 46.5F}, {21, true, 50.0F}, {26, false, 44.0F}},
         {{6, -1}, {21, 100}}},
        {"after a top, a top at the same price before the next bottom does not replace it", 35,
         {{3, true, 51.0F}, {6, false, 47.0F}, {9, true, 53.5F}, {10, false, 51.5F}, {15, true, 52.5F}, {17, false, 48.0F}, {19, true, 53.5F}, {24, false, 48.0F}, {29, true, 49.0F}, {33, false, 45.0F}},
         {{9, 1}, {33, -100}}},
        {"after a bottom, a bottom at the same price before the next top yields to the top", 24,
         {{2, false, 50.5F}, {5, true, 52.5F}, {7, false, 46.0F}, {12, true, 48.0F}, {16, false, 46.5F}, {18, true, 49.5F}, {19, false, 46.0F}, {20, true, 48.5F}, {21, false, 47.5F}, {23, true, 51.5F}, {24, false, 46.0F}},
         {{7, -1}, {23, 100}}},
        {"after a top, a merging search price equal to the top confirms no bottom", 40,
         {{4, false, 46.0F}, {6, true, 48.0F}, {10, false, 47.5F}, {15, true, 51.0F}, {18, false, 49.0F}, {22, true, 50.0F}, {25, false, 44.0F}, {27, true, 49.5F}, {30, false, 46.0F}, {33, true, 51.0F}, {38, false, 43.0F}, {39, true, 50.0F}},
         {{15, 1}, {38, -100}}},
        {"after a bottom, a top the merging search does not find as well is not taken", 32,
         {{1, true, 51.5F}, {3, false, 48.5F}, {8, true, 53.0F}, {10, false, 44.0F}, {12, true, 47.0F}, {14, false, 47.0F}, {15, true, 48.5F}, {16, false, 45.0F}, {20, true, 48.5F}, {25, false, 44.5F}, {27, true, 48.0F}, {28, false, 43.5F}},
         {{10, -1}, {27, 100}}},
    };
    return cases;
}

TEST(MarkSegments, EachDecisionAfterAnAcceptedEnd) {
    for (const RuleCase& test : RuleCases()) {
        SCOPED_TRACE(test.name);
        AnalysisContext c;
        c.bars = PlainBars(test.bars);
        for (const StrokeEnd& end : test.strokes) {
            // Places each stroke end of the row on its bar, with its price in mergedHigh or
            // mergedLow.
            end.top ? StrokeTop(c, end.index, end.price) : StrokeBottom(c, end.index, end.price);
        }
        c.MarkSegments(0);
        // Built by hand because Expected takes an initializer_list, not the vector of pairs a
        // table row holds.
        std::vector<std::int32_t> expected(static_cast<std::size_t>(test.bars), 0);
        for (const auto& [index, value] : test.marks) expected[index - 1] = value;
        EXPECT_EQ(SegmentMarks(c), expected);
    }
}

TEST(MarkSegments, ALeftOverSearchPriceOfMinusOneIsTakenForAnEnd) {
    // Shifting every price leaves every decision as it is; shifted so that the
    // price a search left in the up leg from bar 9 is exactly -1, that leg
    // reads as an accepted bottom.
    const std::vector<StrokeEnd> strokes = {{2, false, 45.5F},  {6, true, 48.5F},  {9, false, 45.5F},
                                            {12, true, 50.0F},  {14, false, 48.5F}, {19, true, 48.5F},
                                            {24, false, 47.0F}, {25, true, 49.0F}};
    // Unshifted, the price left in the up leg from bar 9 is 45.5, and 45.5 - 46.5 is exactly -1 in
    // float. With no shift, only the top at 12 is confirmed.
    for (const float shift : {0.0F, -46.5F}) {
        AnalysisContext c;
        c.bars = PlainBars(27);
        for (const StrokeEnd& end : strokes) {
            end.top ? StrokeTop(c, end.index, end.price + shift) : StrokeBottom(c, end.index, end.price + shift);
        }
        c.MarkSegments(0);
        EXPECT_EQ(SegmentMarks(c), shift == 0.0F ? Expected(27, {{12, 1}, {24, -100}})
                                                 : Expected(27, {{9, -1}, {12, 1}, {24, -100}}));
    }
}

TEST(MarkSegments, TheOnlyAcceptedEndNeverGivesWayToAnEarlierBottom) {
    // Prices around zero, several exactly -1: legs the searches leave with a
    // price of -1 read as accepted bottoms. While a single end is accepted, a
    // top does not give way to such a bottom before it, and the chain goes on.
    const std::vector<StrokeEnd> strokes = {
        {1, true, -3.5F},   {2, false, 3.0F},  {4, true, -1.0F},  {6, false, -1.0F},  {11, true, 0.0F},
        {14, false, 0.5F},  {19, true, -1.0F}, {23, false, -1.0F}, {26, true, -3.0F}, {27, false, 0.5F},
        {29, true, 0.5F},   {32, false, 4.0F}, {33, true, 3.0F},  {38, false, 2.5F}};
    AnalysisContext c;
    c.bars = PlainBars(39);
    for (const StrokeEnd& end : strokes) {
        end.top ? StrokeTop(c, end.index, end.price) : StrokeBottom(c, end.index, end.price);
    }
    c.MarkSegments(0);
    // Bar 6 holds a bottom priced exactly -1 and bar 11 the confirmed top; bar 38, the last stroke
    // bottom, takes the provisional mark.
    EXPECT_EQ(SegmentMarks(c), Expected(39, {{6, -1}, {11, 1}, {38, -100}}));
}

// ---------------------------------------------------------------------------
// Segment candidates

TEST(MarkSegmentCandidates, WorkedExample) {
    AnalysisContext c = WorkedExample();
    // Candidates land on the same bars as the confirmed ends, 11 and 26, but no provisional mark
    // is written, and both segmentMark and the segment list stay untouched.
    c.MarkSegmentCandidates();
    EXPECT_EQ(Candidates(c), Expected(45, {{11, 1}, {26, -1}}));
    EXPECT_EQ(SegmentMarks(c), Expected(45, {}));  // a different word
    EXPECT_TRUE(c.segments.empty());
}

TEST(MarkSegmentCandidates, TwoTopsWithoutABottomBetween) {
    // Each start finds a top and no bottom; every top found keeps its mark.
    AnalysisContext c;
    c.bars = PlainBars(26);
    StrokeTop(c, 3, 52);
    StrokeBottom(c, 4, 48);
    StrokeTop(c, 5, 52);
    StrokeBottom(c, 10, 48.5F);
    StrokeTop(c, 14, 52);
    StrokeBottom(c, 17, 49);
    StrokeTop(c, 22, 51);
    StrokeBottom(c, 24, 45);
    // The tops at 3, 5 and 14 share the price 52. Candidates are expected on 5 and 14 only, and no
    // bottom gets one.
    c.MarkSegmentCandidates();
    EXPECT_EQ(Candidates(c), Expected(26, {{5, 1}, {14, 1}}));
}

TEST(MarkSegmentCandidates, TwentyOneBarsChangeNothing) {
    for (std::int32_t n : {21, 22}) {
        AnalysisContext c = WorkedExample(n);
        c.MarkSegmentCandidates();
        EXPECT_EQ(Candidates(c), n == 21 ? Expected(21, {}) : Expected(22, {{11, 1}})) << n;
        // The lists start empty, so an empty down list with 21 bars shows that the stage did not
        // run; with 22 bars it builds them.
        EXPECT_EQ(c.downLegs.empty(), n == 21);
    }
}

TEST(MarkSegmentCandidates, IndependentOfSegmentMarking) {
    AnalysisContext both = WorkedExample();
    // Marks, candidates and marks again on one context, compared with contexts that ran only one
    // of the two stages.
    both.MarkSegments(0);
    both.MarkSegmentCandidates();
    both.MarkSegments(0);
    AnalysisContext alone = WorkedExample();
    alone.MarkSegmentCandidates();
    AnalysisContext marked = WorkedExample();
    marked.MarkSegments(0);
    EXPECT_EQ(Candidates(both), Candidates(alone));
    EXPECT_EQ(SegmentMarks(both), SegmentMarks(marked));
}

// ---------------------------------------------------------------------------
// Table functions

TEST(SegmentFunctions, MarkAndCandidateFunctionsShowTheirWords) {
    AnalysisContext c = WorkedExample();
    const std::vector<float> none(45, 0.0F);
    // Function 3 returns segmentMark and function 98 returns segmentCandidate, bar for bar as
    // floats. The third input of function 3 is a constant series, 0 here.
    const auto marks = testing::CallFunction(c, 3, 45, none, none, testing::ParameterSeries(45, 0));
    const auto candidates = testing::CallFunction(c, 98, 45, none, none, none);
    for (std::int32_t i = 0; i < 45; ++i) {
        EXPECT_EQ(marks[i], static_cast<float>(c.bars[i].segmentMark));
        EXPECT_EQ(candidates[i], static_cast<float>(c.bars[i].segmentCandidate));
    }
    // Bar 41 carries the provisional 100, and bar 26 the bottom candidate.
    EXPECT_EQ(marks[40], 100.0F);
    EXPECT_EQ(candidates[25], -1.0F);
}

TEST(SegmentFunctions, GuardKeepsOutputAndStageUntouched) {
    for (std::uint16_t number : {3, 98}) {
        for (std::int32_t dataLen : {0, -1}) {
            AnalysisContext c = WorkedExample();
            // A data length of zero or below must leave the one-element output holding kSentinel,
            // with no leg lists built.
            const auto out = testing::CallFunction(c, number, dataLen, {}, {}, {}, kSentinel);
            EXPECT_EQ(out, std::vector<float>(1, kSentinel));
            EXPECT_TRUE(c.downLegs.empty());
        }
    }
    AnalysisContext c = WorkedExample();
    const std::vector<float> none(45, 0.0F);
    // A data length of 20 on 45 loaded bars; the output keeps its sentinel past position 19.
    const auto out = testing::CallFunction(c, 3, 20, none, none, none, kSentinel);
    EXPECT_EQ(out[10], 1.0F);
    EXPECT_EQ(out[19], 0.0F);
    EXPECT_EQ(out[25], kSentinel);  // the stage ran on all 45 bars, the output stops at 20
    // Bar 26 holds its confirmed bottom, although only 20 outputs were written.
    EXPECT_EQ(c.bars[25].segmentMark, -1);
}

TEST(SegmentFunctions, VariantChangesNothing) {
    const std::vector<float> none(45, 0.0F);
    AnalysisContext reference = WorkedExample();
    // Reference output, with the third input all 0.
    const auto expected = testing::CallFunction(reference, 3, 45, none, none, testing::ParameterSeries(45, 0));
    // Constant third inputs of 1, 7 and -3.5 must give the same marks as the reference.
    for (float variant : {1.0F, 7.0F, -3.5F}) {
        AnalysisContext c = WorkedExample();
        EXPECT_EQ(testing::CallFunction(c, 3, 45, none, none, testing::ParameterSeries(45, variant)), expected);
    }
}

TEST(SegmentFunctions, BarsSinceSegmentEndAfterMarking) {
    AnalysisContext c = WorkedExample();
    const std::vector<float> none(45, 0.0F);
    // Function 3 runs first, so the marks exist when function 12 reads them.
    testing::CallFunction(c, 3, 45, none, none, none);
    const auto out = testing::CallFunction(c, 12, 45, none, none, none);
    for (std::int32_t index = 1; index <= 45; ++index) {
        // The count is -1 up to bar 11, since no end lies before it. From bar 12 it counts from
        // 11, and from bar 27 from 26, so bar 26 still reads 15 and bar 30 reads 4.
        const float expected = index <= 11 ? -1.0F : static_cast<float>(index - (index <= 26 ? 11 : 26));
        EXPECT_EQ(out[index - 1], expected) << index;  // the provisional 100 at 41 does not count
    }
}

// ---------------------------------------------------------------------------
// Whole series: bars, fractals and strokes from the table functions

// The series the whole-series tests run on: the real prices and random walks.
std::vector<testing::PriceSeries> Series() {
    // The sample prices plus six random walks of 511, 722, and so on up to 1566 bars, with seeds 1
    // to 6.
    std::vector<testing::PriceSeries> series = {testing::SamplePrices()};
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        series.push_back(testing::RandomWalk(300 + 211 * static_cast<std::int32_t>(seed), seed));
    }
    return series;
}

// Functions 1 and 2 on a fresh context: loaded bars with strokes.
AnalysisContext Stroked(const testing::PriceSeries& prices, std::int32_t rule) {
    AnalysisContext c;
    const std::int32_t n = prices.size();
    // Function 1 loads high, low and close into a fresh context.
    testing::CallFunction(c, 1, n, prices.high, prices.low, prices.close);
    // Function 2 gets the constant series rule % 5 and rule, so rules 0 to 8 give nine different
    // pairs; rule 7, for instance, passes 2 and 7.
    testing::CallFunction(c, 2, n, prices.high, testing::ParameterSeries(n, static_cast<float>(rule % 5)),
                          testing::ParameterSeries(n, static_cast<float>(rule)));
    return c;
}

// The last bar carrying this stroke mark, as a 0-based position.
std::int32_t LastStrokeEnd(const AnalysisContext& c, float strokeMark) {
    // Exact float comparison, walking back from the last bar; returns -1 when no bar has the mark.
    for (auto k = static_cast<std::int32_t>(c.bars.size()) - 1; k >= 0; --k) {
        if (c.bars[k].strokeMark == strokeMark) return k;
    }
    return -1;
}

TEST(SegmentsOnSeries, EndsSitOnStrokeEndsOfTheirKind) {
    int segmentsSeen = 0;
    for (const testing::PriceSeries& prices : Series()) {
        const std::int32_t n = prices.size();
        const std::vector<float> none(static_cast<std::size_t>(n), 0.0F);
        // Nine rule sets per series.
        for (std::int32_t rule = 0; rule <= 8; ++rule) {
            SCOPED_TRACE(::testing::Message() << n << " bars, rule set " << rule);
            AnalysisContext c = Stroked(prices, rule);
            const auto marks = testing::CallFunction(c, 3, n, none, none, none);
            const auto candidates = testing::CallFunction(c, 98, n, none, none, none);
            std::int32_t lastConfirmed = -1;
            int provisional = 0;
            for (std::int32_t k = 0; k < n; ++k) {
                const BarRecord& b = c.bars[k];
                ASSERT_EQ(marks[k], static_cast<float>(b.segmentMark));
                ASSERT_EQ(candidates[k], static_cast<float>(b.segmentCandidate));
                // A confirmed end (±1) must sit on a stroke end of its own kind, with strokeMark
                // equal to the end's sign.
                if (b.segmentMark == 1 || b.segmentMark == -1) {
                    EXPECT_EQ(b.strokeMark, static_cast<float>(b.segmentMark)) << k;
                    lastConfirmed = k;
                } else if (b.segmentMark == 100 || b.segmentMark == -100) {
                    ++provisional;
                } else {
                    // Any other nonzero value fails the test.
                    ASSERT_EQ(b.segmentMark, 0) << k;
                }
                if (b.segmentCandidate != 0) {
                    // Candidates are only ±1, on stroke ends of the same kind.
                    ASSERT_TRUE(b.segmentCandidate == 1 || b.segmentCandidate == -1) << k;
                    EXPECT_EQ(b.strokeMark, static_cast<float>(b.segmentCandidate)) << k;
                }
            }
            // One provisional end after a confirmed one, at the last stroke end of the other kind.
            if (lastConfirmed < 0) {
                EXPECT_EQ(provisional, 0);
            } else {
                EXPECT_EQ(provisional, 1);
                const bool endsOnTop = c.bars[lastConfirmed].segmentMark == 1;
                const std::int32_t at = LastStrokeEnd(c, endsOnTop ? mark::kBottom : mark::kTop);
                ASSERT_GE(at, 0);
                EXPECT_EQ(c.bars[at].segmentMark, endsOnTop ? -100 : 100);
            }
            // The segment list joins consecutive opposite confirmed ends.
            for (std::size_t i = 0; i < c.segments.size(); ++i) {
                const SegmentRecord& s = c.segments[i];
                EXPECT_EQ(c.bars[s.topIndex - 1].segmentMark, 1);
                EXPECT_EQ(c.bars[s.bottomIndex - 1].segmentMark, -1);
                // A rising segment starts at its bottom, so a positive direction goes with
                // bottomIndex before topIndex.
                EXPECT_EQ(s.direction > 0, s.bottomIndex < s.topIndex);
                if (i > 0) {
                    // seq steps by one, and direction flips between neighbouring segments.
                    EXPECT_EQ(s.seq, c.segments[i - 1].seq + 1);
                    EXPECT_EQ(s.direction, -c.segments[i - 1].direction);
                }
            }
            segmentsSeen += static_cast<int>(c.segments.size());
        }
    }
    // At least 100 segments overall, so the checks above do not pass on empty lists.
    EXPECT_GT(segmentsSeen, 100);  // the series do make segments
}

TEST(SegmentsOnSeries, RepeatedAndInterleavedRunsAgree) {
    for (const testing::PriceSeries& prices : Series()) {
        const std::int32_t n = prices.size();
        const std::vector<float> none(static_cast<std::size_t>(n), 0.0F);
        // Three rule sets per series, against separate reference contexts for marks and
        // candidates.
        for (std::int32_t rule : {0, 3, 7}) {
            AnalysisContext alone = Stroked(prices, rule);
            const auto marks = testing::CallFunction(alone, 3, n, none, none, testing::ParameterSeries(n, 0));
            AnalysisContext candidatesAlone = Stroked(prices, rule);
            const auto candidates = testing::CallFunction(candidatesAlone, 98, n, none, none, none);

            // Candidates first, then marks twice with other variants, then
            // candidates again: every output stays the same.
            AnalysisContext mixed = Stroked(prices, rule);
            EXPECT_EQ(testing::CallFunction(mixed, 98, n, none, none, none), candidates);
            EXPECT_EQ(testing::CallFunction(mixed, 3, n, none, none, testing::ParameterSeries(n, 1)), marks);
            EXPECT_EQ(testing::CallFunction(mixed, 3, n, none, none, testing::ParameterSeries(n, 7)), marks);
            EXPECT_EQ(testing::CallFunction(mixed, 98, n, none, none, none), candidates);
            // The mixed context must end with the same segment list as the one that ran function 3
            // alone.
            ASSERT_EQ(mixed.segments.size(), alone.segments.size());
            for (std::size_t i = 0; i < alone.segments.size(); ++i) {
                EXPECT_TRUE(SameSegment(mixed.segments[i], alone.segments[i]));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The position set behind the look-back for an earlier end

TEST(PositionSet, LastBeforeMatchesAPlainSet) {
    std::mt19937 random(5);
    // Sizes on either side of 64 and 4096, plus an empty set and a large one.
    for (std::size_t size : {0U, 1U, 63U, 64U, 65U, 4096U, 4097U, 300000U}) {
        SCOPED_TRACE(size);
        PositionSet set(size);
        std::set<std::size_t> plain;
        // LastBefore(size) on a set with no members returns kNone.
        EXPECT_EQ(set.LastBefore(size), kNone);
        // size - 1 would wrap round for size 0, so the random steps start only at size 1.
        if (size == 0) continue;
        std::uniform_int_distribution<std::size_t> position(0, size - 1);
        for (int step = 0; step < 3000; ++step) {
            const std::size_t p = position(random);
            // About two steps in three add the position; the rest remove it.
            const bool member = random() % 3 != 0;
            set.Assign(p, member);
            member ? static_cast<void>(plain.insert(p)) : static_cast<void>(plain.erase(p));
            // limit ranges over 0..size, so a limit equal to size, past every position, is also
            // checked.
            const std::size_t limit = position(random) + (random() % 2);
            const auto it = plain.lower_bound(limit);
            // lower_bound gives the first member not below limit. The one before it is the largest
            // member strictly below, which LastBefore must return, or kNone when there is none.
            const Position expected = it == plain.begin() ? kNone : *std::prev(it);
            ASSERT_EQ(set.LastBefore(limit), expected) << limit;
        }
        // Clearing every member must leave nothing before size.
        for (std::size_t p : plain) set.Assign(p, false);
        EXPECT_EQ(set.LastBefore(size), kNone);
    }
}

}  // namespace
}  // namespace qorb::detail
