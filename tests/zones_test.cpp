// Zones: the builders, the segment zone pass, zone finding, major segments
// and the range-fill functions, on contexts of the tests' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <vector>

#include "context/analysis_context.h"
#include "segments/turning_point_scan.h"
#include "tests/support/sample_data.h"
#include "tests/support/table_checks.h"

namespace qorb::detail {

// Readable zone records in failure messages.
void PrintTo(const ZoneRecord& z, std::ostream* os) {
    *os << "{number " << z.number << ", group " << z.group << ", kind " << z.kind << ", start "
        << z.startIndex << ", end " << z.endIndex << ", legs " << z.legCount << ", band " << z.bandBottom
        << ".." << z.bandTop << " mid " << z.bandMid << ", range " << z.rangeLow << ".." << z.rangeHigh
        << "}";
}

namespace {

using testing::CallFunction;
constexpr float kSentinel = -777.0F;

// Field by field, floats by their bits.
bool SameZone(const ZoneRecord& a, const ZoneRecord& b) {
    auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    return a.number == b.number && a.group == b.group && a.kind == b.kind && a.startIndex == b.startIndex &&
           a.endIndex == b.endIndex && a.legCount == b.legCount && bits(a.bandTop) == bits(b.bandTop) &&
           bits(a.bandBottom) == bits(b.bandBottom) && bits(a.rangeHigh) == bits(b.rangeHigh) &&
           bits(a.rangeLow) == bits(b.rangeLow) && bits(a.bandMid) == bits(b.bandMid);
}

::testing::AssertionResult SameZones(const std::vector<ZoneRecord>& actual,
                                     const std::vector<ZoneRecord>& expected) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " zones, expected " << expected.size();
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (!SameZone(actual[i], expected[i])) {
            return ::testing::AssertionFailure() << "zone " << i << ": " << ::testing::PrintToString(actual[i])
                                                 << ", expected " << ::testing::PrintToString(expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

LegRecord DownLeg(std::int32_t top, std::int32_t bottom, float topPrice, float bottomPrice) {
    return LegRecord{.seq = 0, .topIndex = top, .bottomIndex = bottom, .topPrice = topPrice,
                     .bottomPrice = bottomPrice, .direction = -1, .mark = 0.0F, .gap = false};
}

LegRecord UpLeg(std::int32_t bottom, std::int32_t top, float bottomPrice, float topPrice) {
    return LegRecord{.seq = 0, .topIndex = top, .bottomIndex = bottom, .topPrice = topPrice,
                     .bottomPrice = bottomPrice, .direction = +1, .mark = 0.0F, .gap = false};
}

ZoneRecord Zone(std::int32_t number, std::int32_t group, std::int32_t kind, std::int32_t start, std::int32_t end,
                std::int32_t legs, float bandTop, float bandBottom, float rangeHigh, float rangeLow,
                float bandMid) {
    return ZoneRecord{number, group, kind, start, end, legs, bandTop, bandBottom, rangeHigh, rangeLow, bandMid};
}

// The founding example: five down legs, two zones.
std::vector<LegRecord> ExampleDownLegs() {
    return {DownLeg(3, 6, 20, 10), DownLeg(9, 12, 18, 12), DownLeg(15, 18, 17, 11), DownLeg(21, 24, 9, 5),
            DownLeg(27, 30, 8, 4)};
}

// ---------------------------------------------------------------------------
// The builder walk written as plainly as possible, every call from the head of
// its list: the reference the faster entry of the segment pass must match.

void ReferenceWalk(const std::vector<LegRecord>& legs, bool upZones, std::int32_t group, std::int32_t windowStart,
                   std::int32_t windowEnd, std::vector<ZoneRecord>& zones) {
    if (legs.size() < 2) return;
    std::int32_t made = 0;
    const LegRecord* previous = nullptr;
    bool open = false;
    for (const LegRecord& leg : legs) {
        const std::int32_t start = upZones ? leg.topIndex : leg.bottomIndex;
        const std::int32_t end = upZones ? leg.bottomIndex : leg.topIndex;
        if (!(windowStart < start && start < windowEnd)) {
            if (leg.topIndex >= windowEnd) return;
            continue;
        }
        if (previous == nullptr) {
            previous = &leg;
        } else if (!open) {
            const bool founds = upZones ? leg.bottomPrice < previous->topPrice : leg.topPrice > previous->bottomPrice;
            if (founds) {
                const float top = std::min(previous->topPrice, leg.topPrice);
                const float bottom = std::max(previous->bottomPrice, leg.bottomPrice);
                zones.push_back(Zone(++made, group, upZones ? 1 : -1, upZones ? previous->topIndex : previous->bottomIndex,
                                     end, 2, top, bottom, std::max(previous->topPrice, leg.topPrice),
                                     std::min(previous->bottomPrice, leg.bottomPrice),
                                     static_cast<float>(double{bottom} + (double{top} - double{bottom}) / 2)));
                open = true;
            } else {
                previous = &leg;
            }
        } else {
            ZoneRecord& z = zones.back();
            if (leg.bottomPrice > z.bandTop || leg.topPrice < z.bandBottom) {
                open = false;
                previous = &leg;
            } else {
                z.endIndex = end;
                ++z.legCount;
                if (leg.topPrice > z.rangeHigh) z.rangeHigh = leg.topPrice;
                if (leg.bottomPrice < z.rangeLow) z.rangeLow = leg.bottomPrice;
            }
        }
    }
}

std::vector<ZoneRecord> ReferenceSegmentPass(const AnalysisContext& c) {
    std::vector<ZoneRecord> zones;
    auto up = [&](std::int32_t g, std::int32_t a, std::int32_t b) { ReferenceWalk(c.downLegs, true, g, a, b, zones); };
    auto down = [&](std::int32_t g, std::int32_t a, std::int32_t b) { ReferenceWalk(c.upLegs, false, g, a, b, zones); };
    std::int32_t count = 0;
    if (!c.segments.empty()) {
        for (const SegmentRecord& s : c.segments) {
            ++count;
            if (s.direction == 1) up(count, s.bottomIndex, s.topIndex);
            if (s.direction == -1) down(count, s.topIndex, s.bottomIndex);
        }
        if (c.downLegs.empty()) return zones;
        const SegmentRecord& s = c.segments.back();
        if (s.direction == -1) up(count + 1, s.bottomIndex, c.downLegs.back().bottomIndex);
        else down(count + 1, s.topIndex, c.downLegs.back().bottomIndex);
        return zones;
    }
    if ((c.downLegs.size() <= 2 && c.upLegs.size() <= 2) || c.downLegs.empty() || c.upLegs.empty()) return zones;
    const LegRecord& f = c.downLegs.front();
    const LegRecord& u = c.upLegs.front();
    if (f.topIndex < u.bottomIndex) {
        const LegRecord& l = c.downLegs.back();
        if (l.topPrice > f.topPrice) up(1, f.topIndex, l.bottomIndex);
        else down(1, f.topIndex, l.bottomIndex);
    } else {
        const LegRecord& l = c.upLegs.back();
        if (l.topPrice > u.bottomPrice) up(1, u.bottomIndex, l.topIndex);
        else down(1, u.bottomIndex, l.topIndex);
    }
    return zones;
}

// ---------------------------------------------------------------------------
// Zone builder

TEST(ZoneBuilder, FoundsExtendsClosesAndFoundsAgain) {
    AnalysisContext c;
    c.downLegs = ExampleDownLegs();
    c.BuildUpZones(1, 0, 40);
    EXPECT_TRUE(SameZones(c.zones, {Zone(1, 1, 1, 3, 18, 3, 18, 12, 20, 10, 15),
                                    Zone(2, 1, 1, 21, 30, 2, 8, 5, 9, 4, 6.5F)}));

    // The window is exclusive: L1 starts at 3 and stays out; L2 and L3 found the zone.
    AnalysisContext narrow;
    narrow.downLegs = ExampleDownLegs();
    narrow.BuildUpZones(1, 3, 40);
    EXPECT_TRUE(SameZones(narrow.zones, {Zone(1, 1, 1, 9, 18, 2, 17, 12, 18, 11, 14.5F),
                                         Zone(2, 1, 1, 21, 30, 2, 8, 5, 9, 4, 6.5F)}));
}

TEST(ZoneBuilder, EveryCallCountsFromOneAndLeavesEarlierZones) {
    AnalysisContext c;
    c.downLegs = ExampleDownLegs();
    c.BuildUpZones(1, 0, 40);
    const std::vector<ZoneRecord> once = c.zones;
    // The last zone of the first call is still the last record; a second call
    // starts closed and must found its own zones, not extend that one.
    c.BuildUpZones(7, 22, 40);  // only L5 in the window
    EXPECT_TRUE(SameZones(c.zones, once));
    c.BuildUpZones(1, 0, 40);
    std::vector<ZoneRecord> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_TRUE(SameZones(c.zones, twice));
}

TEST(ZoneBuilder, StrictFoundingInclusiveBandEdges) {
    AnalysisContext c;
    // 18 == 18 founds nothing; the third leg founds with the second.
    c.downLegs = {DownLeg(3, 6, 18, 10), DownLeg(9, 12, 25, 18), DownLeg(15, 18, 20, 12),
                  // touches the band top exactly: extends
                  DownLeg(21, 24, 30, 20),
                  // touches the band bottom exactly: extends
                  DownLeg(27, 30, 18, 7)};
    c.BuildUpZones(2, 0, 100);
    EXPECT_TRUE(SameZones(c.zones, {Zone(1, 2, 1, 9, 30, 4, 20, 18, 30, 7, 19)}));
}

TEST(ZoneBuilder, InvertedBandOnContrivedLegsIsTheRule) {
    // The founding test looks at one side only: a leg wholly below the
    // previous one still founds when it is below its top, and the band then
    // has its bottom above its top.
    AnalysisContext c;
    c.downLegs = {DownLeg(3, 6, 20, 15), DownLeg(9, 12, 10, 5)};
    c.BuildUpZones(1, 0, 20);
    EXPECT_TRUE(SameZones(c.zones, {Zone(1, 1, 1, 3, 12, 2, 10, 15, 20, 5, 12.5F)}));
}

TEST(ZoneBuilder, NothingFromShortListsOrEmptyWindows) {
    AnalysisContext one;
    one.downLegs = {DownLeg(3, 6, 20, 10)};
    one.upLegs = {UpLeg(6, 9, 10, 20)};
    one.BuildUpZones(1, 0, 100);
    one.BuildDownZones(1, 0, 100);
    EXPECT_TRUE(one.zones.empty());

    AnalysisContext c;
    c.downLegs = ExampleDownLegs();
    for (std::int32_t start : {0, 9, 20, 40}) {
        c.BuildUpZones(1, start, start + 1);
        c.BuildUpZones(1, start, start);
        c.BuildUpZones(1, start, start - 5);
    }
    EXPECT_TRUE(c.zones.empty());
}

TEST(ZoneBuilder, DownZonesMirrorOnUpLegs) {
    AnalysisContext c;
    // Up legs (bottomIndex, topIndex, bottomPrice, topPrice).
    c.upLegs = {UpLeg(3, 6, 10, 20), UpLeg(9, 12, 12, 18), UpLeg(15, 18, 11, 17), UpLeg(21, 24, 21, 30),
                UpLeg(27, 30, 22, 31)};
    c.BuildDownZones(4, 0, 40);
    EXPECT_TRUE(SameZones(c.zones, {Zone(1, 4, -1, 3, 18, 3, 18, 12, 20, 10, 15),
                                    Zone(2, 4, -1, 21, 30, 2, 30, 22, 31, 21, 26)}));
}

TEST(ZoneBuilder, DownZonesEndAtAMovedTopBeforeTheWindow) {
    // A search moved the first up leg's top to bar 50: it starts before the
    // window, and its top reaching the window end ends the walk at once.
    AnalysisContext c;
    c.upLegs = {UpLeg(3, 50, 10, 20), UpLeg(9, 12, 12, 18), UpLeg(15, 18, 11, 17)};
    c.BuildDownZones(1, 5, 40);
    EXPECT_TRUE(c.zones.empty());
    // Inside the window a leg is taken by its bottom, whatever its top.
    c.BuildDownZones(1, 0, 40);
    EXPECT_TRUE(SameZones(c.zones, {Zone(1, 1, -1, 3, 18, 3, 18, 12, 20, 10, 15)}));
    // The same leg in down legs: the walk of the up builder reads its own top.
    AnalysisContext d;
    d.downLegs = {DownLeg(3, 6, 20, 10), DownLeg(9, 50, 18, 12), DownLeg(15, 18, 17, 11)};
    d.BuildUpZones(1, 0, 16);
    EXPECT_TRUE(SameZones(d.zones, {Zone(1, 1, 1, 3, 18, 3, 18, 12, 20, 10, 15)}));
}

TEST(ZoneBuilder, MiddleOfTheBandIsFormedInDoubleAndRoundedOnce) {
    // In single precision the same formula gives 0x1.f7beap-1.
    const float bottom = -0x1.287982p+3F;
    const float top = 0x1.677154p+3F;
    AnalysisContext c;
    c.downLegs = {DownLeg(3, 6, 20, bottom), DownLeg(9, 12, top, -15)};
    c.BuildUpZones(1, 0, 20);
    ASSERT_EQ(c.zones.size(), 1U);
    EXPECT_EQ(c.zones[0].bandMid, 0x1.f7be9p-1F);
    EXPECT_NE(c.zones[0].bandMid, 0x1.f7beap-1F);
}

// ---------------------------------------------------------------------------
// Random leg lists: the segment pass against the plain walk from the head.

// Alternating turning points with ascending bars, as the builders make them,
// with a share of the index fields moved forward as the end searches do.
void FillRealisticLegs(AnalysisContext& c, std::mt19937& rng, int points, bool moveIndexes) {
    std::uniform_int_distribution<int> step(1, 4);
    std::uniform_int_distribution<int> price(0, 12);  // few values: many ties
    std::int32_t bar = step(rng) + 1;
    bool top = (rng() & 1U) != 0;
    struct Point { std::int32_t bar; float price; bool top; };
    std::vector<Point> turning;
    float level = 50;
    for (int i = 0; i < points; ++i) {
        level += static_cast<float>(price(rng) - 6) * 0.5F;
        const float extreme = top ? level + static_cast<float>(price(rng)) : level - static_cast<float>(price(rng));
        turning.push_back({bar, extreme, top});
        top = !top;
        bar += step(rng);
    }
    c.downLegs.clear();
    c.upLegs.clear();
    for (std::size_t i = 1; i < turning.size(); ++i) {
        const Point& a = turning[i - 1];
        const Point& b = turning[i];
        if (a.top) c.downLegs.push_back(DownLeg(a.bar, b.bar, a.price, b.price));
        else c.upLegs.push_back(UpLeg(a.bar, b.bar, a.price, b.price));
    }
    if (!moveIndexes) return;
    std::uniform_int_distribution<int> coin(0, 3);
    for (std::size_t i = 0; i < c.downLegs.size(); ++i) {
        if (coin(rng) == 0) c.downLegs[i].bottomIndex = c.downLegs[std::min(i + 1 + rng() % 3, c.downLegs.size() - 1)].bottomIndex;
    }
    for (std::size_t i = 0; i < c.upLegs.size(); ++i) {
        if (coin(rng) == 0) c.upLegs[i].topIndex = c.upLegs[std::min(i + 1 + rng() % 3, c.upLegs.size() - 1)].topIndex;
    }
}

// Anything at all: unordered bars, tops below bottoms, repeated indexes.
void FillArbitraryLegs(AnalysisContext& c, std::mt19937& rng, int count) {
    std::uniform_int_distribution<int> index(0, 40);
    std::uniform_int_distribution<int> price(0, 9);
    c.downLegs.clear();
    c.upLegs.clear();
    for (int i = 0; i < count; ++i) {
        c.downLegs.push_back(DownLeg(index(rng), index(rng), static_cast<float>(price(rng)), static_cast<float>(price(rng))));
        c.upLegs.push_back(UpLeg(index(rng), index(rng), static_cast<float>(price(rng)), static_cast<float>(price(rng))));
    }
    c.downLegs.resize(rng() % (c.downLegs.size() + 1));
    c.upLegs.resize(rng() % (c.upLegs.size() + 1));
}

void FillSegments(AnalysisContext& c, std::mt19937& rng, bool arbitrary) {
    c.segments.clear();
    const std::int32_t last = std::max(c.downLegs.empty() ? 0 : c.downLegs.back().bottomIndex,
                                       c.upLegs.empty() ? 0 : c.upLegs.back().topIndex) + 3;
    std::uniform_int_distribution<std::int32_t> bar(-2, last);
    const int count = static_cast<int>(rng() % 7);
    if (arbitrary) {
        for (int i = 0; i < count; ++i) {
            const int directions[] = {1, -1, 0, 2};
            c.segments.push_back({i + 2, bar(rng), bar(rng), 1, 0, directions[rng() % 4]});
        }
        return;
    }
    std::vector<std::int32_t> ends;
    for (int i = 0; i <= count && count > 0; ++i) ends.push_back(bar(rng));
    std::sort(ends.begin(), ends.end());
    std::int32_t direction = (rng() & 1U) != 0 ? 1 : -1;
    for (std::size_t i = 1; i < ends.size(); ++i) {
        if (direction == 1) c.segments.push_back({static_cast<std::int32_t>(i + 1), ends[i], ends[i - 1], 1, 0, 1});
        else c.segments.push_back({static_cast<std::int32_t>(i + 1), ends[i - 1], ends[i], 1, 0, -1});
        direction = -direction;
    }
}

TEST(SegmentZonePass, SameZonesAsThePlainWalkOnRandomLegLists) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        AnalysisContext c;
        const int shape = round % 4;
        if (shape == 3) FillArbitraryLegs(c, rng, static_cast<int>(rng() % 12));
        else FillRealisticLegs(c, rng, static_cast<int>(rng() % 40), shape != 0);
        FillSegments(c, rng, shape == 3 || round % 5 == 0);
        c.zones.push_back(Zone(9, 9, 1, 1, 2, 2, 1, 1, 1, 1, 1));  // the pass appends after what is there
        std::vector<ZoneRecord> expected = c.zones;
        const std::vector<ZoneRecord> made = ReferenceSegmentPass(c);
        expected.insert(expected.end(), made.begin(), made.end());
        c.BuildSegmentZones();
        ASSERT_TRUE(SameZones(c.zones, expected)) << "round " << round;
    }
}

TEST(ZoneBuilder, SameZonesAsThePlainWalkForAnyWindow) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> bar(-3, 60);
    for (int round = 0; round < 2000; ++round) {
        AnalysisContext c;
        if (round % 2 == 0) FillArbitraryLegs(c, rng, static_cast<int>(rng() % 10));
        else FillRealisticLegs(c, rng, static_cast<int>(rng() % 25), true);
        const std::int32_t a = bar(rng), b = bar(rng), group = bar(rng);
        std::vector<ZoneRecord> expected;
        ReferenceWalk(c.downLegs, true, group, a, b, expected);
        ReferenceWalk(c.upLegs, false, group, a, b, expected);
        c.BuildUpZones(group, a, b);
        c.BuildDownZones(group, a, b);
        ASSERT_TRUE(SameZones(c.zones, expected)) << "round " << round;
    }
}

// ---------------------------------------------------------------------------
// Segment zone pass

// Legs of a long zig-zag: tops at 2, 6, 10, ... and bottoms at 4, 8, 12, ...,
// overlapping so that every window of a few legs holds zones.
AnalysisContext ZigZag(std::int32_t lastBar) {
    AnalysisContext c;
    for (std::int32_t top = 2; top + 2 <= lastBar; top += 4) {
        const float wobble = static_cast<float>(top % 3);
        c.downLegs.push_back(DownLeg(top, top + 2, 20 + wobble, 10 + wobble));
        if (top + 4 <= lastBar) c.upLegs.push_back(UpLeg(top + 2, top + 4, 10 + wobble, 20 - wobble));
    }
    return c;
}

TEST(SegmentZonePass, OneBuilderPerSegmentThenTheTail) {
    AnalysisContext c = ZigZag(54);
    ASSERT_EQ(c.downLegs.back().bottomIndex, 52);
    c.segments = {{2, 20, 5, 0, 0, +1}, {3, 20, 40, 0, 0, -1}};
    AnalysisContext expected = c;
    expected.BuildUpZones(1, 5, 20);
    expected.BuildDownZones(2, 20, 40);
    expected.BuildUpZones(3, 40, 52);
    ASSERT_FALSE(expected.zones.empty());
    c.BuildSegmentZones();
    EXPECT_TRUE(SameZones(c.zones, expected.zones));
}

TEST(SegmentZonePass, RisingLastSegmentTailStopsAtTheLastDownLegsBottom) {
    // The final up leg starts at the last down leg's bottom: outside the tail.
    AnalysisContext c;
    c.downLegs = {DownLeg(10, 12, 30, 20)};
    c.upLegs = {UpLeg(2, 4, 10, 20), UpLeg(6, 8, 15, 25), UpLeg(12, 14, 12, 22)};
    c.segments = {{2, 4, 2, 0, 0, +1}};
    AnalysisContext expected = c;
    expected.BuildUpZones(1, 2, 4);
    expected.BuildDownZones(2, 4, 12);
    c.BuildSegmentZones();
    EXPECT_TRUE(SameZones(c.zones, expected.zones));
    EXPECT_TRUE(c.zones.empty());  // the one up leg in the tail window founds nothing
    // With a tail reaching past it, the final leg would found a zone.
    c.BuildDownZones(2, 4, 13);
    EXPECT_EQ(c.zones.size(), 1U);
}

TEST(SegmentZonePass, ASingleSegmentGivesGroupsOneAndTwo) {
    AnalysisContext c = ZigZag(80);
    c.segments = {{2, 30, 6, 0, 0, +1}};
    c.BuildSegmentZones();
    ASSERT_FALSE(c.zones.empty());
    bool sawOne = false, sawTwo = false;
    for (const ZoneRecord& z : c.zones) {
        EXPECT_TRUE(z.group == 1 || z.group == 2);
        sawOne |= z.group == 1 && z.kind == 1;
        sawTwo |= z.group == 2 && z.kind == -1;
    }
    EXPECT_TRUE(sawOne && sawTwo);
}

TEST(SegmentZonePass, ZonesMayEndBeyondTheirSegment) {
    AnalysisContext c = ZigZag(60);
    c.downLegs[3].bottomIndex = 40;  // moved by a search: the leg from bar 14 now ends at 40
    c.segments = {{2, 16, 1, 0, 0, +1}};
    c.BuildSegmentZones();
    ASSERT_FALSE(c.zones.empty());
    EXPECT_EQ(c.zones[0].group, 1);
    EXPECT_EQ(c.zones[0].endIndex, 40);
}

TEST(SegmentZonePass, TailSkippedWithoutDownLegs) {
    AnalysisContext c;
    c.upLegs = {UpLeg(2, 4, 10, 20), UpLeg(6, 8, 15, 25), UpLeg(10, 12, 12, 22)};
    c.segments = {{2, 1, 14, 0, 0, -1}};
    c.BuildSegmentZones();
    ASSERT_EQ(c.zones.size(), 1U);
    EXPECT_EQ(c.zones[0].group, 1);  // the segment's; no group 2 for a tail
}

TEST(SegmentZonePass, FallbackWithoutSegments) {
    // Two legs on each side: no zone at all.
    AnalysisContext two = ZigZag(10);
    ASSERT_EQ(two.downLegs.size(), 2U);
    ASSERT_EQ(two.upLegs.size(), 2U);
    two.BuildSegmentZones();
    EXPECT_TRUE(two.zones.empty());

    // Beginning with an up leg whose bottom is 10, ending with an up leg whose
    // top is 9.5: the stretch falls.
    AnalysisContext falling;
    falling.upLegs = {UpLeg(2, 4, 10, 20), UpLeg(6, 8, 9, 18), UpLeg(10, 12, 8, 9.5F)};
    falling.downLegs = {DownLeg(4, 6, 20, 12), DownLeg(8, 10, 18, 8), DownLeg(12, 14, 9.5F, 3)};
    AnalysisContext expected = falling;
    expected.BuildDownZones(1, 2, 12);
    ASSERT_FALSE(expected.zones.empty());
    falling.BuildSegmentZones();
    EXPECT_TRUE(SameZones(falling.zones, expected.zones));

    // Equal prices choose the down builder; a top above the first bottom the up builder.
    falling.zones.clear();
    falling.upLegs.back().topPrice = 10;
    expected.zones.clear();
    expected.upLegs.back().topPrice = 10;
    expected.BuildDownZones(1, 2, 12);
    falling.BuildSegmentZones();
    EXPECT_TRUE(SameZones(falling.zones, expected.zones));
    falling.zones.clear();
    falling.upLegs.back().topPrice = 10.5F;
    falling.BuildSegmentZones();
    for (const ZoneRecord& z : falling.zones) EXPECT_EQ(z.kind, 1);

    // Beginning with a down leg: the first and last down legs' tops decide.
    AnalysisContext downFirst = ZigZag(30);
    AnalysisContext viaUp = downFirst;
    downFirst.downLegs.back().topPrice = downFirst.downLegs.front().topPrice;  // equal: down builder
    viaUp.downLegs.back().topPrice = viaUp.downLegs.front().topPrice + 1;
    AnalysisContext expectDown = downFirst;
    AnalysisContext expectUp = viaUp;
    expectDown.BuildDownZones(1, 2, downFirst.downLegs.back().bottomIndex);
    expectUp.BuildUpZones(1, 2, viaUp.downLegs.back().bottomIndex);
    downFirst.BuildSegmentZones();
    viaUp.BuildSegmentZones();
    EXPECT_TRUE(SameZones(downFirst.zones, expectDown.zones));
    EXPECT_TRUE(SameZones(viaUp.zones, expectUp.zones));
    EXPECT_FALSE(expectUp.zones.empty());
}

TEST(SegmentZonePass, FallbackNeedsAFirstLegOnEachSide) {
    AnalysisContext c;
    c.downLegs = ExampleDownLegs();
    c.BuildSegmentZones();
    EXPECT_TRUE(c.zones.empty());
}


// ---------------------------------------------------------------------------
// Zone finding

// Bars whose merged prices are given; everything else zero.
AnalysisContext WithMergedBars(const std::vector<float>& highs, const std::vector<float>& lows) {
    AnalysisContext c;
    for (std::size_t i = 0; i < highs.size(); ++i) {
        c.bars.push_back(BarRecord{.index = static_cast<std::int32_t>(i + 1), .high = highs[i], .low = lows[i],
                                   .mergedHigh = highs[i], .mergedLow = lows[i]});
    }
    return c;
}

// n bars at 50/40 with the given inner extremes, and zig-zag legs over them.
AnalysisContext WholeRangeChart(std::size_t n, std::size_t highAt, std::size_t lowAt) {
    std::vector<float> highs(n, 50), lows(n, 40);
    highs[highAt] = 90;
    lows[lowAt] = 10;
    AnalysisContext c = WithMergedBars(highs, lows);
    const AnalysisContext legs = ZigZag(static_cast<std::int32_t>(n));
    c.downLegs = legs.downLegs;
    c.upLegs = legs.upLegs;
    return c;
}

TEST(FindZones, WholeRangeCutsAtTheExtremesWithZeroBasedBounds) {
    {
        AnalysisContext c = WholeRangeChart(60, 20, 41);  // highest first
        AnalysisContext expected = c;
        expected.BuildUpZones(0, 0, 20);
        expected.BuildDownZones(1, 20, 41);
        expected.BuildUpZones(2, 41, 59);
        c.zones.push_back(Zone(5, 5, 1, 1, 2, 2, 1, 1, 1, 1, 1));  // replaced
        c.FindZones(1);
        EXPECT_TRUE(SameZones(c.zones, expected.zones));
        std::set<std::int32_t> groups;
        for (const ZoneRecord& z : c.zones) groups.insert(z.group);
        EXPECT_EQ(groups, (std::set<std::int32_t>{0, 1, 2}));
        // A down leg whose top is the highest bar's index (21) is not in the first window.
        for (const ZoneRecord& z : c.zones) {
            if (z.group == 0) {
                EXPECT_LE(z.startIndex, 19);
            }
        }
    }
    {
        AnalysisContext c = WholeRangeChart(60, 41, 20);  // lowest first
        AnalysisContext expected = c;
        expected.BuildDownZones(0, 0, 20);
        expected.BuildUpZones(1, 20, 41);
        expected.BuildDownZones(2, 41, 59);
        c.FindZones(1);
        EXPECT_TRUE(SameZones(c.zones, expected.zones));
        EXPECT_FALSE(c.zones.empty());
    }
}

TEST(FindZones, WholeRangeTiesKeepTheEarliestExtreme) {
    // A second bar as low as the lowest, and one as high as the highest, each
    // later than the first: the cut stays at the earlier bar. The zones cut at
    // the later bar differ, so the chart tells the two apart.
    for (const bool tieOfHighs : {false, true}) {
        AnalysisContext c = WholeRangeChart(60, 41, 20);
        if (tieOfHighs) {
            c.bars[50].mergedHigh = 90;
        } else {
            c.bars[35].mergedLow = 10;
        }
        AnalysisContext expected = c;
        expected.BuildDownZones(0, 0, 20);
        expected.BuildUpZones(1, 20, 41);
        expected.BuildDownZones(2, 41, 59);
        AnalysisContext later = c;
        if (tieOfHighs) {
            later.BuildDownZones(0, 0, 20);
            later.BuildUpZones(1, 20, 50);
            later.BuildDownZones(2, 50, 59);
        } else {
            later.BuildDownZones(0, 0, 35);
            later.BuildUpZones(1, 35, 41);
            later.BuildDownZones(2, 41, 59);
        }
        ASSERT_FALSE(SameZones(later.zones, expected.zones)) << tieOfHighs;
        c.FindZones(1);
        EXPECT_TRUE(SameZones(c.zones, expected.zones)) << tieOfHighs;
    }
}

TEST(FindZones, WholeRangeExtremesTiesAndShortCharts) {
    struct Case {
        const char* what;
        std::vector<float> highs, lows;
        std::int32_t pHigh, pLow;
    };
    const std::vector<Case> cases = {
        {"tie keeps the earliest high", {1, 9, 5, 9, 5, 1}, {0, 4, 3, 4, 2, 0}, 1, 4},
        {"tie keeps the earliest low", {0, 6, 7, 6, 8, 0}, {9, 1, 5, 1, 5, 9}, 4, 1},
        {"first and last bars never count", {99, 5, 6, 5, 99}, {-9, 4, 3, 4, -9}, 2, 2},
        {"one bar holds both extremes", {1, 5, 9, 5, 1}, {1, 4, 0, 4, 1}, 2, 2},
        {"no high above zero", {0, -1, -2, -1, 0}, {0, -3, -4, -5, 0}, 0, 3},
    };
    for (const Case& k : cases) {
        AnalysisContext c = WithMergedBars(k.highs, k.lows);
        const AnalysisContext legs = ZigZag(40);
        c.downLegs = legs.downLegs;
        c.upLegs = legs.upLegs;
        AnalysisContext expected = c;
        const auto last = static_cast<std::int32_t>(k.highs.size()) - 1;
        if (k.pHigh < k.pLow) {
            expected.BuildUpZones(0, 0, k.pHigh);
            expected.BuildDownZones(1, k.pHigh, k.pLow);
            expected.BuildUpZones(2, k.pLow, last);
        } else {
            expected.BuildDownZones(0, 0, k.pLow);
            expected.BuildUpZones(1, k.pLow, k.pHigh);
            expected.BuildDownZones(2, k.pHigh, last);
        }
        c.FindZones(1);
        EXPECT_TRUE(SameZones(c.zones, expected.zones)) << k.what;
    }
    // Two bars or fewer: nothing is visited, both extremes stay at 0, and even
    // the last window (0, n - 1) holds no bar index.
    for (std::size_t n : {0, 1, 2}) {
        AnalysisContext few = WithMergedBars(std::vector<float>(n, 5), std::vector<float>(n, 4));
        const AnalysisContext legs = ZigZag(40);
        few.downLegs = legs.downLegs;
        few.upLegs = legs.upLegs;
        few.FindZones(1);
        EXPECT_TRUE(few.zones.empty()) << n;
    }
}

// A chart with segment marks over zig-zag legs, for the per-segment mode.
AnalysisContext SegmentChart() {
    AnalysisContext c = WholeRangeChart(60, 41, 20);
    c.bars[4].segmentMark = segment_mark::kBottom;
    c.bars[4].mergedLow = 5;
    c.bars[25].segmentMark = segment_mark::kTop;
    c.bars[25].mergedHigh = 95;
    c.bars[44].segmentMark = segment_mark::kBottom;
    return c;
}

TEST(FindZones, PerSegmentModeRebuildsSegmentsThenRunsThePass) {
    AnalysisContext c = SegmentChart();
    c.FindZones(0);
    ASSERT_EQ(c.segments.size(), 2U);
    EXPECT_EQ(c.segments[0].bottomIndex, 5);
    EXPECT_EQ(c.segments[0].topIndex, 26);
    EXPECT_EQ(c.segments[1].bottomIndex, 45);
    AnalysisContext expected = c;
    expected.zones.clear();
    expected.BuildSegmentZones();
    EXPECT_TRUE(SameZones(c.zones, expected.zones));
    EXPECT_FALSE(c.zones.empty());
    // Run twice: the same zones.
    c.FindZones(0);
    EXPECT_TRUE(SameZones(c.zones, expected.zones));

    // Without marks the segment list comes out empty and the fallback applies.
    AnalysisContext bare = WholeRangeChart(60, 41, 20);
    bare.segments = {{2, 9, 3, 0, 0, 1}};
    bare.FindZones(7);
    EXPECT_TRUE(bare.segments.empty());
    AnalysisContext fallback = WholeRangeChart(60, 41, 20);
    fallback.BuildSegmentZones();
    EXPECT_TRUE(SameZones(bare.zones, fallback.zones));
}

TEST(FindZones, FunctionFourModeAndBarThreshold) {
    AnalysisContext wholeRange = SegmentChart();
    wholeRange.FindZones(1);
    AnalysisContext perSegment = SegmentChart();
    perSegment.FindZones(0);
    ASSERT_FALSE(SameZones(wholeRange.zones, perSegment.zones));

    const std::vector<float> none(60, 0.0F);
    struct Case { float mode; const AnalysisContext* expected; };
    for (const Case& k : {Case{1.9F, &wholeRange}, Case{1.0F, &wholeRange}, Case{-0.5F, &perSegment},
                          Case{2.0F, &perSegment}, Case{-1.0F, &perSegment}, Case{0.0F, &perSegment}}) {
        AnalysisContext c = SegmentChart();
        const auto out = CallFunction(c, 4, 22, none, none, std::vector<float>(60, k.mode));
        EXPECT_TRUE(SameZones(c.zones, k.expected->zones)) << k.mode;
        EXPECT_EQ(out, std::vector<float>(60, kSentinel)) << "function 4 writes nothing";
    }
    AnalysisContext c = SegmentChart();
    c.zones.push_back(Zone(5, 5, 1, 1, 2, 2, 1, 1, 1, 1, 1));
    const std::vector<ZoneRecord> before = c.zones;
    CallFunction(c, 4, 21, none, none, none);
    EXPECT_TRUE(SameZones(c.zones, before));
}

// ---------------------------------------------------------------------------
// Major segment list and major zone finding

TEST(MajorZones, SegmentListFromTheMajorMarksOnly) {
    // -1, 2, 1, -2, -1 on inner bars: a rise from the first to the third and a
    // fall from the third to the fifth; the set-aside values are no ends.
    std::vector<float> highs{10, 11, 12, 13, 14, 15, 16, 17};
    std::vector<float> lows{1, 2, 3, 4, 5, 6, 7, 8};
    AnalysisContext c = WithMergedBars(highs, lows);
    const float marks[] = {1, -1, 2, 1, -2, -1, 1, -1};  // the first and the last bar never count
    for (std::size_t i = 0; i < c.bars.size(); ++i) c.bars[i].majorSegmentMark = marks[i];
    c.bars[6].majorSegmentMark = 1.0000001F;  // close to a top is not a top
    // The scan itself on the float word, and the list the context builds with it.
    std::vector<SegmentRecord> scanned;
    RebuildSegmentsFromMarks(c.bars, [](const BarRecord& b) { return TurnOfFloatMark(b.majorSegmentMark); },
                             scanned);
    c.BuildMajorSegmentList();
    for (const auto* segments : {&scanned, &c.segments}) {
        ASSERT_EQ(segments->size(), 2U);
        const SegmentRecord& rise = (*segments)[0];
        const SegmentRecord& fall = (*segments)[1];
        EXPECT_EQ(rise.seq, 2);
        EXPECT_EQ(rise.bottomIndex, 2);
        EXPECT_EQ(rise.topIndex, 4);
        EXPECT_EQ(rise.bottomPrice, 2);
        EXPECT_EQ(rise.topPrice, 13);
        EXPECT_EQ(rise.direction, 1);
        EXPECT_EQ(fall.seq, 3);
        EXPECT_EQ(fall.topIndex, 4);
        EXPECT_EQ(fall.bottomIndex, 6);
        EXPECT_EQ(fall.topPrice, 13);
        EXPECT_EQ(fall.bottomPrice, 6);
        EXPECT_EQ(fall.direction, -1);
    }
}

TEST(MajorZones, FunctionTwentyThreeFromSixtyFourBars) {
    std::vector<float> highs(70, 50), lows(70, 40);
    AnalysisContext c = WithMergedBars(highs, lows);
    const AnalysisContext legs = ZigZag(70);
    c.downLegs = legs.downLegs;
    c.upLegs = legs.upLegs;
    c.bars[9].majorSegmentMark = mark::kBottom;
    c.bars[39].majorSegmentMark = mark::kTop;
    c.zones.push_back(Zone(5, 5, 1, 1, 2, 2, 1, 1, 1, 1, 1));
    const std::vector<ZoneRecord> before = c.zones;
    const std::vector<float> none(70, 0.0F);
    EXPECT_EQ(CallFunction(c, 23, 63, none, none, none), std::vector<float>(70, kSentinel));
    EXPECT_TRUE(SameZones(c.zones, before));
    EXPECT_TRUE(c.segments.empty());

    EXPECT_EQ(CallFunction(c, 23, 64, none, none, none), std::vector<float>(70, kSentinel));
    ASSERT_EQ(c.segments.size(), 1U);
    AnalysisContext expected = c;
    expected.zones.clear();
    expected.BuildUpZones(1, 10, 40);
    expected.BuildDownZones(2, 40, c.downLegs.back().bottomIndex);
    EXPECT_TRUE(SameZones(c.zones, expected.zones));
    const std::vector<ZoneRecord> once = c.zones;
    c.FindMajorZones();
    EXPECT_TRUE(SameZones(c.zones, once));
}

// ---------------------------------------------------------------------------
// Range fills

std::vector<float> Paint(AnalysisContext& c, std::uint16_t number, std::int32_t dataLen, std::size_t length = 70) {
    const std::vector<float> none(length, 0.0F);
    return CallFunction(c, number, dataLen, none, none, none, kSentinel);
}

// Output of `length` positions: `fill` everywhere, `value` at first..last.
std::vector<float> Painted(std::size_t length, float fill, std::int64_t first, std::int64_t last, float value) {
    std::vector<float> out(length, fill);
    for (std::int64_t i = first; i <= last; ++i) out[static_cast<std::size_t>(i)] = value;
    return out;
}

TEST(RangeFills, EachFunctionPaintsItsFieldOverItsPositions) {
    AnalysisContext c;
    c.zones = {Zone(3, 1, -1, 10, 14, 4, 6.5F, 3.5F, 8.25F, 1.75F, 5)};
    struct Case { std::uint16_t number; float fill; std::int64_t first, last; float value; };
    const Case cases[] = {
        {5, 0, 10, 12, 10},           {6, kSentinel, 10, 12, 8.25F}, {7, -1, 12, 12, 1},
        {8, -1, 10, 10, 1},           {9, 0, 10, 12, 3.5F},          {10, kSentinel, 10, 12, 6.5F},
        {11, kSentinel, 10, 12, 5},   {14, 0, 9, 13, -1},            {24, 0, 9, 13, 1.75F},
        {25, kSentinel, 9, 13, 8.25F}, {26, -1, 13, 13, 1},          {27, -1, 9, 9, 1},
        {28, kSentinel, 9, 13, 3.5F}, {29, kSentinel, 9, 13, 6.5F},  {30, kSentinel, 9, 13, 5},
        {33, 0, 10, 12, 3},           {34, 0, 10, 12, 4},
    };
    for (const Case& k : cases) {
        // Positions at or beyond dataLen keep the host's values, also for the fill.
        std::vector<float> expected = Painted(70, k.fill, k.first, k.last, k.value);
        for (std::size_t i = 65; i < 70; ++i) expected[i] = kSentinel;
        EXPECT_EQ(Paint(c, k.number, 65), expected) << k.number;
    }
}

TEST(RangeFills, NoZonesAndBarThresholds) {
    AnalysisContext c;
    EXPECT_EQ(Paint(c, 5, 30, 30), std::vector<float>(30, 0.0F));
    EXPECT_EQ(Paint(c, 7, 30, 30), std::vector<float>(30, -1.0F));
    EXPECT_EQ(Paint(c, 6, 30, 30), std::vector<float>(30, kSentinel));

    c.zones = {Zone(1, 1, 1, 3, 8, 2, 6, 4, 7, 3, 5)};
    for (std::uint16_t number : {5, 6, 7, 8, 9, 10, 11, 33, 34}) {
        EXPECT_EQ(Paint(c, number, 21), std::vector<float>(70, kSentinel)) << number;
        EXPECT_NE(Paint(c, number, 22), std::vector<float>(70, kSentinel)) << number;
    }
    for (std::uint16_t number : {24, 25, 26, 27, 28, 29, 30}) {
        EXPECT_EQ(Paint(c, number, 62), std::vector<float>(70, kSentinel)) << number;
        EXPECT_NE(Paint(c, number, 63), std::vector<float>(70, kSentinel)) << number;
    }
    std::vector<float> kind = Painted(21, 0, 2, 7, 1);
    kind.resize(70, kSentinel);
    EXPECT_EQ(Paint(c, 14, 21), kind);
    EXPECT_EQ(Paint(c, 14, 0), std::vector<float>(70, kSentinel));
    EXPECT_EQ(Paint(c, 14, -4), std::vector<float>(70, kSentinel));
}

TEST(RangeFills, LaterZonesWinSharedPositions) {
    AnalysisContext c;
    c.zones = {Zone(1, 1, 1, 3, 12, 2, 6, 4, 7, 3, 5), Zone(2, 1, 1, 8, 16, 2, 9, 8, 9, 8, 8.5F)};
    std::vector<float> expected = Painted(30, 0, 3, 10, 4);
    for (int i = 8; i <= 14; ++i) expected[i] = 8;
    EXPECT_EQ(Paint(c, 9, 30, 30), expected);
    std::swap(c.zones[0], c.zones[1]);
    expected = Painted(30, 0, 8, 14, 8);
    for (int i = 3; i <= 10; ++i) expected[i] = 4;
    EXPECT_EQ(Paint(c, 9, 30, 30), expected);
}

TEST(RangeFills, KindStopsAtTheFirstZoneOutsideTheSeries) {
    AnalysisContext c;
    c.zones = {Zone(1, 1, 1, 2, 5, 2, 6, 4, 7, 3, 5), Zone(2, 1, -1, 6, 31, 2, 6, 4, 7, 3, 5),
               Zone(3, 2, 1, 7, 9, 2, 6, 4, 7, 3, 5)};
    EXPECT_EQ(Paint(c, 14, 30, 30), Painted(30, 0, 1, 4, 1));
    c.zones[1].endIndex = 30;  // fits exactly: all three are painted
    std::vector<float> all = Painted(30, 0, 1, 4, 1);
    for (int i = 5; i <= 29; ++i) all[i] = -1;
    for (int i = 6; i <= 8; ++i) all[i] = 1;
    EXPECT_EQ(Paint(c, 14, 30, 30), all);
    c.zones[1].startIndex = 0;  // starts before the first bar
    EXPECT_EQ(Paint(c, 14, 30, 30), Painted(30, 0, 1, 4, 1));
}

TEST(RangeFills, ZonesReachingPastTheSeriesAreClipped) {
    AnalysisContext c;
    c.zones = {Zone(1, 1, 1, 110, 130, 2, 6, 4.5F, 7, 3, 5), Zone(2, 1, 1, -5, 3, 2, 6, 2.5F, 7, 3, 5)};
    auto expect = [](std::initializer_list<std::pair<std::int64_t, float>> writes, float fill) {
        std::vector<float> out(300, kSentinel);
        std::fill_n(out.begin(), 120, fill);
        for (const auto& [i, v] : writes) out[static_cast<std::size_t>(i)] = v;
        return out;
    };
    std::vector<float> bandBottom = expect({}, 0);
    for (int i = 110; i < 120; ++i) bandBottom[i] = 4.5F;
    for (int i = 0; i <= 1; ++i) bandBottom[i] = 2.5F;
    EXPECT_EQ(Paint(c, 9, 120, 300), bandBottom);
    EXPECT_EQ(Paint(c, 7, 120, 300), expect({{1, 1.0F}}, -1));   // marker at 128 lies outside
    EXPECT_EQ(Paint(c, 8, 120, 300), expect({{110, 1.0F}}, -1));  // marker at -5 lies outside
    EXPECT_EQ(Paint(c, 26, 120, 300), expect({{2, 1.0F}}, -1));
    EXPECT_EQ(Paint(c, 27, 120, 300), expect({{109, 1.0F}}, -1));
    std::vector<float> full(300, kSentinel);
    for (int i = 109; i < 120; ++i) full[i] = 4.5F;
    for (int i = 0; i <= 2; ++i) full[i] = 2.5F;
    EXPECT_EQ(Paint(c, 28, 120, 300), full);
    EXPECT_EQ(Paint(c, 14, 120, 300), expect({}, 0));  // stops at the first zone
}

TEST(RangeFills, ZonesOfALongerSeriesMeetAShorterCall) {
    // Zones found on 300 bars; the host then passes 120.
    const auto walk = testing::RandomWalk(300, 3);
    AnalysisContext c;
    CallFunction(c, 1, 300, walk.high, walk.low, walk.close);
    const AnalysisContext legs = ZigZag(300);
    c.downLegs = legs.downLegs;
    c.upLegs = legs.upLegs;
    CallFunction(c, 4, 300, walk.high, walk.low, std::vector<float>(300, 1.0F));
    CallFunction(c, 1, 120, walk.high, walk.low, walk.close);
    ASSERT_EQ(c.bars.size(), 120U);
    bool reachesPast = false;
    for (const ZoneRecord& z : c.zones) reachesPast |= z.endIndex > 120 && z.startIndex < 120;
    ASSERT_TRUE(reachesPast);
    // Inside the series the clipped zones are painted, the last zone winning.
    testing::ExpectFillsClipZonesToAShorterLoad(
        [&c](std::uint16_t number, std::int32_t dataLen, const std::vector<float>& a, const std::vector<float>& b,
             const std::vector<float>& s) { return CallFunction(c, number, dataLen, a, b, s, kSentinel); },
        c.zones, 120, 300);
}


// ---------------------------------------------------------------------------
// Major segment marking

TEST(MajorSegments, LegsFromSegmentsSkipTheLastTwo) {
    AnalysisContext c;
    // Prices of neighbouring segments at their shared bar differ on purpose,
    // to show which segment each leg field comes from.
    c.segments = {{2, 10, 2, 11, 1, +1},  {3, 10, 20, 12, 2, -1}, {4, 30, 20, 13, 3, +1},
                  {5, 30, 40, 14, 4, -1}, {6, 50, 40, 15, 5, +1}, {7, 50, 60, 16, 6, -1}};
    c.downLegs = ExampleDownLegs();
    c.BuildLegListsFromSegments();
    ASSERT_EQ(c.downLegs.size(), 2U);
    ASSERT_EQ(c.upLegs.size(), 1U);
    auto same = [](const LegRecord& a, const LegRecord& b) {
        return a.seq == b.seq && a.topIndex == b.topIndex && a.bottomIndex == b.bottomIndex &&
               a.topPrice == b.topPrice && a.bottomPrice == b.bottomPrice && a.direction == b.direction &&
               a.mark == b.mark && a.gap == b.gap;
    };
    EXPECT_TRUE(same(c.downLegs[0], LegRecord{2, 10, 20, 12, 2, -1, 0.0F, false}));
    EXPECT_TRUE(same(c.upLegs[0], LegRecord{3, 30, 20, 13, 2, +1, 0.0F, false}));
    EXPECT_TRUE(same(c.downLegs[1], LegRecord{4, 30, 40, 14, 4, -1, 0.0F, false}));

    // Three segments: only the first is visited, and it only opens the count.
    c.segments.resize(3);
    c.BuildLegListsFromSegments();
    EXPECT_TRUE(c.downLegs.empty());
    EXPECT_TRUE(c.upLegs.empty());
    // A segment of the same direction as the previous one is passed over.
    c.segments = {{2, 10, 2, 11, 1, +1}, {3, 12, 4, 11, 1, +1}, {4, 10, 20, 12, 2, -1}, {5, 0, 0, 0, 0, 1},
                  {6, 0, 0, 0, 0, -1}};
    c.BuildLegListsFromSegments();
    ASSERT_EQ(c.downLegs.size(), 1U);
    EXPECT_TRUE(same(c.downLegs[0], LegRecord{2, 10, 20, 12, 2, -1, 0.0F, false}));
    EXPECT_TRUE(c.upLegs.empty());
}


// Segments through turning points at bars 10, 20, 30, ... with the given
// prices, the first a bottom (or a top), alternating.
std::vector<SegmentRecord> SegmentsThrough(const std::vector<float>& prices, bool firstIsBottom) {
    std::vector<SegmentRecord> segments;
    bool bottom = firstIsBottom;
    for (std::size_t k = 0; k + 1 < prices.size(); ++k) {
        const auto at = static_cast<std::int32_t>(10 * (k + 1));
        const auto seq = static_cast<std::int32_t>(k + 2);
        if (bottom) segments.push_back({seq, at + 10, at, prices[k + 1], prices[k], +1});
        else segments.push_back({seq, at, at + 10, prices[k], prices[k + 1], -1});
        bottom = !bottom;
    }
    return segments;
}

// A rise to a major top at bar 60 (30.0), a fall to a major bottom at bar 110
// (12.0), a second bottom at the same price at bar 150 that does not replace
// it, and the top at bar 200 between them taken instead.
const std::vector<float> kMajorTurns{10, 20, 15, 25, 18, 30, 22, 27, 16, 24, 12, 19, 14,
                                     21, 12, 20, 15, 22, 16, 24, 17, 23, 14, 20, 15};

TEST(MajorSegments, TopsAndBottomsAcceptedAndSetAside) {
    AnalysisContext c;
    c.bars.resize(260);
    for (std::size_t i = 0; i < c.bars.size(); ++i) {
        c.bars[i].index = static_cast<std::int32_t>(i + 1);
        c.bars[i].majorSegmentMark = 5.0F;  // what an earlier run left
    }
    c.segments = SegmentsThrough(kMajorTurns, true);
    c.MarkMajorSegments();
    ASSERT_EQ(c.downLegs.size(), 11U);
    ASSERT_EQ(c.upLegs.size(), 10U);
    for (std::size_t i = 0; i < c.bars.size(); ++i) {
        const std::int32_t index = c.bars[i].index;
        float expected = 5.0F;  // bars at which no leg starts keep their value
        if (index >= 20 && index <= 220 && index % 10 == 0) expected = 0.0F;
        if (index == 60 || index == 200) expected = mark::kTop;
        if (index == 110) expected = mark::kBottom;
        if (index == 150) expected = mark::kWithdrawnBottom;
        EXPECT_EQ(c.bars[i].majorSegmentMark, expected) << "bar " << index;
    }

    // The mirror image: tops and bottoms exchange their roles and marks.
    AnalysisContext m;
    m.bars = c.bars;
    for (BarRecord& b : m.bars) b.majorSegmentMark = 5.0F;
    std::vector<float> mirrored;
    for (float p : kMajorTurns) mirrored.push_back(100 - p);
    m.segments = SegmentsThrough(mirrored, false);
    m.MarkMajorSegments();
    for (std::size_t i = 0; i < c.bars.size(); ++i) {
        const float a = c.bars[i].majorSegmentMark;
        EXPECT_EQ(m.bars[i].majorSegmentMark, a == 5.0F || a == 0.0F ? a : -a) << "bar " << i + 1;
    }
}

TEST(MajorSegments, SixtyThreeBarsAndFunctionTwentyTwo) {
    AnalysisContext c;
    c.bars.resize(62);
    for (std::size_t i = 0; i < c.bars.size(); ++i) c.bars[i].index = static_cast<std::int32_t>(i + 1);
    c.segments = SegmentsThrough(kMajorTurns, true);
    c.downLegs = ExampleDownLegs();
    c.MarkMajorSegments();
    EXPECT_EQ(c.downLegs.size(), 5U);  // not even the leg lists change
    EXPECT_TRUE(c.upLegs.empty());

    c.bars.push_back(BarRecord{.index = 63});
    c.MarkMajorSegments();
    EXPECT_EQ(c.downLegs.size(), 11U);
    EXPECT_EQ(c.bars[59].majorSegmentMark, mark::kTop);  // bar 60; later starts lie beyond the bars

    // Function 22 runs the stage whatever the length, and prints at most dataLen marks.
    AnalysisContext f;
    f.bars = c.bars;
    f.segments = c.segments;
    const std::vector<float> none(80, 0.0F);
    EXPECT_EQ(CallFunction(f, 22, 0, none, none, none), std::vector<float>(80, kSentinel));
    EXPECT_EQ(f.downLegs.size(), 11U);
    const auto out = CallFunction(f, 22, 80, none, none, none);
    for (std::size_t i = 0; i < 80; ++i) {
        EXPECT_EQ(out[i], i < 63 ? f.bars[i].majorSegmentMark : kSentinel) << i;
    }
    EXPECT_EQ(out[59], mark::kTop);
}

TEST(MajorSegments, FewerThanFourSegmentsMarkNothing) {
    AnalysisContext c;
    c.bars.resize(100);
    for (std::size_t i = 0; i < c.bars.size(); ++i) c.bars[i].index = static_cast<std::int32_t>(i + 1);
    c.downLegs = ExampleDownLegs();
    c.segments = SegmentsThrough({10, 20, 15, 25}, true);
    c.MarkMajorSegments();
    EXPECT_TRUE(c.downLegs.empty());
    EXPECT_TRUE(c.upLegs.empty());
    for (const BarRecord& b : c.bars) EXPECT_EQ(b.majorSegmentMark, 0.0F);
}

}  // namespace
}  // namespace qorb::detail
