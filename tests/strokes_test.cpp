// Stroke construction: the look-back helpers against their plain definitions,
// hand-built bar lists that pin each rule family of the nine rule sets, and
// whole-series runs through the table functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "context/analysis_context.h"
#include "strokes/stroke_lookups.h"
#include "tests/support/sample_data.h"

namespace qorb::detail {
namespace {

using testing::CallFunction;

// --- Hand-built bar lists -------------------------------------------------

constexpr float kAuto = std::numeric_limits<float>::quiet_NaN();

// One bar of a hand-built list: merged prices equal the own prices; a
// fractal's edges default to what fractal marking would store for single
// bars (the lower neighbour low for a top, the higher neighbour high for a
// bottom).
struct Bar {
    float high;
    float low;
    std::int32_t fractal = 0;
    std::int32_t direction = 1;
    float edge = kAuto;
    float edge2 = kAuto;  // kAuto: the same as edge
};

Bar P(float high, float low) { return {high, low}; }
Bar T(float high, float low, float edge = kAuto) { return {high, low, 1, 1, edge}; }
Bar V(float high, float low, float edge = kAuto) { return {high, low, -1, 1, edge}; }
Bar WithDirection(Bar bar, std::int32_t direction) {
    bar.direction = direction;
    return bar;
}

AnalysisContext Chart(const std::vector<Bar>& rows) {
    AnalysisContext context;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Bar& s = rows[i];
        BarRecord b{};
        b.index = static_cast<std::int32_t>(i + 1);
        b.high = b.mergedHigh = s.high;
        b.low = b.mergedLow = s.low;
        b.fractalMark = s.fractal;
        b.direction = s.direction;
        float edge = s.edge;
        if (std::isnan(edge) && s.fractal != 0) {
            const Bar& left = rows.at(i - 1);
            const Bar& right = rows.at(i + 1);
            edge = s.fractal > 0 ? std::min(left.low, right.low) : std::max(left.high, right.high);
        }
        if (s.fractal != 0) {
            b.fractalEdge = edge;
            b.fractalEdge2 = std::isnan(s.edge2) ? edge : s.edge2;
        }
        context.bars.push_back(b);
    }
    return context;
}

// The marked bars as "position:mark" pairs, e.g. "0:-1 2:1 7:-1".
std::string Marks(const std::vector<BarRecord>& bars) {
    std::ostringstream text;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        if (bars[i].strokeMark != 0.0F) {
            if (text.tellp() > 0) text << ' ';
            text << i << ':' << bars[i].strokeMark;
        }
    }
    return text.str();
}

std::string Strokes(const std::vector<Bar>& rows, std::int32_t rule, std::int32_t zone = 0) {
    AnalysisContext context = Chart(rows);
    context.MarkStrokes(rule, zone);
    return Marks(context.bars);
}

// A zigzag of single bars: pivots every five bars from position 2 on, tops
// with high v and low v - 1, bottoms with low v and high v + 1, plain bars
// on straight lines between them; bar 0 has its middle at `start`.
std::vector<Bar> Zigzag(float start, const std::vector<float>& pivots) {
    std::vector<Bar> bars;
    float from = start;  // middle of the bar at position `previous`
    std::size_t previous = 0;
    bool top = pivots.front() > start;
    for (std::size_t k = 0; k < pivots.size(); ++k, top = !top) {
        const std::size_t pivot = 2 + 5 * k;
        const float to = top ? pivots[k] - 0.5F : pivots[k] + 0.5F;
        for (std::size_t p = bars.size(); p < pivot; ++p) {
            const float m = from + (to - from) * static_cast<float>(p - previous) / static_cast<float>(pivot - previous);
            bars.push_back(P(m + 0.5F, m - 0.5F));
        }
        bars.push_back(top ? T(pivots[k], pivots[k] - 1) : V(pivots[k] + 1, pivots[k]));
        from = to;
        previous = pivot;
    }
    return bars;
}

std::vector<Bar> Concat(std::vector<Bar> head, const std::vector<Bar>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// First end a top at 2, a bottom at 7, a top at 12, then a falling tail.
std::vector<Bar> ThreeEnds() {
    return {P(10, 9),  P(11, 10), T(12, 11, 10), P(11, 10), P(10, 9), P(9, 8),       P(8, 7),  V(7, 6, 8),
            P(8, 7),   P(9, 8),   P(10, 9),      P(11, 10), T(13, 12, 10), P(12, 11), P(11, 10), P(10.5F, 9.5F)};
}

// --- Look-back helpers against their plain definitions --------------------

Position PlainPreviousEnd(const std::vector<float>& marks, Position from, float code) {
    Position x = from;
    while (x > 0) {
        --x;
        if (x == 0 || marks[x] == code) break;
    }
    return x;
}

TEST(StrokeLookups, MarkPositionsAnswerThePlainWalkBack) {
    std::mt19937 random(7);
    for (std::size_t size : {1u, 2u, 63u, 64u, 65u, 200u, 4095u, 4097u, 9000u}) {
        MarkPositions set;
        set.Reset(size);
        std::vector<float> marks(size, 0.0F);
        std::uniform_int_distribution<std::size_t> at(0, size - 1);
        const int density = size > 1000 ? 3 : 2;
        for (int round = 0; round < 3000; ++round) {
            const std::size_t p = at(random);
            const bool on = random() % density == 0;
            if (on && marks[p] != 1.0F) set.Insert(p);
            if (!on && marks[p] == 1.0F) set.Erase(p);
            marks[p] = on ? 1.0F : 2.0F;
            const std::size_t q = at(random);
            const Position expected = PlainPreviousEnd(marks, q, 1.0F);
            Position found = q == 0 ? kNone : set.Before(q);
            if (found == kNone) found = 0;
            ASSERT_EQ(found, expected) << "size " << size << " from " << q;
        }
    }
}

TEST(StrokeLookups, RunningExtremesEqualThePlainRanges) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const auto walk = testing::RandomWalk(400, seed);
        AnalysisContext context;
        context.LoadBars(walk.size(), walk.high.data(), walk.low.data(), walk.close.data());
        const std::vector<BarRecord>& bars = context.bars;
        std::mt19937 random(seed);
        ExtremesSinceEnd extremes;
        Position lastEnd = 0;
        extremes.Restart(bars, lastEnd);
        for (Position cursor = 1; cursor + 1 < bars.size(); ++cursor) {
            extremes.Advance(bars, cursor);
            // highestBefore: indexes lastEnd + 1 to cursor - 2, from 0.0.
            float highest = 0.0F;
            for (const BarRecord& b : bars) {
                if (b.index >= bars[lastEnd].index + 1 && b.index <= bars[cursor].index - 2 && b.mergedHigh > highest) {
                    highest = b.mergedHigh;
                }
            }
            // lowestBefore: indexes lastEnd + 2 to cursor - 1, from lastEnd's mergedHigh.
            float lowest = bars[lastEnd].mergedHigh;
            for (const BarRecord& b : bars) {
                if (b.index >= bars[lastEnd].index + 2 && b.index <= bars[cursor].index - 1 && b.mergedLow < lowest) {
                    lowest = b.mergedLow;
                }
            }
            ASSERT_EQ(extremes.HighestBefore(), highest) << cursor;
            ASSERT_EQ(extremes.LowestBefore(), lowest) << cursor;
            if (random() % 6 == 0) {
                lastEnd = cursor;
                extremes.Restart(bars, cursor);
            }
        }
    }
}

// --- Steps common to all rule sets ---------------------------------------

TEST(Strokes, ChainClosingAndProvisionalExtreme) {
    // First end a top: the first bar becomes the opposite end.
    EXPECT_EQ(Strokes(ThreeEnds(), 0), "0:-1 2:1 7:-1 12:1 15:-10");
    // A last bar above the last top withdraws it; the walk back then passes
    // over the withdrawn end and the provisional top lands on the last bar.
    auto rising = ThreeEnds();
    rising.back() = P(14, 13);
    EXPECT_EQ(Strokes(rising, 0), "0:-1 2:1 7:-1 12:2 15:10");
}

TEST(Strokes, ProvisionalExtremeNeedsMoreThanTwoBarsAfterTheEnd) {
    auto bars = ThreeEnds();
    bars.pop_back();  // the lowest bar after the last top is now 2 bars after it
    EXPECT_EQ(Strokes(bars, 0), "0:-1 2:1 7:-1 12:1");
}

TEST(Strokes, FewerThanSixBarsOnlyWalkBack) {
    const std::vector<Bar> five{P(10, 9), T(12, 11, 9), P(11, 10), V(10, 8, 11), P(10, 7.5F)};
    for (std::int32_t rule = 0; rule <= 8; ++rule) {
        EXPECT_EQ(Strokes(five, rule), "") << rule;
    }
    // Marks left by an earlier run stop the walk back.
    AnalysisContext context = Chart(five);
    context.bars[1].strokeMark = 1.0F;
    context.MarkStrokes(0, 0);
    EXPECT_EQ(Marks(context.bars), "1:1 4:-10");
}

TEST(Strokes, EmptyListIsLeftAlone) {
    AnalysisContext context;
    context.MarkStrokes(0, 0);
    context.MarkStrokes(6, 0);
    EXPECT_TRUE(context.bars.empty());
}

// --- Rule sets 0 and 1 ----------------------------------------------------

TEST(Strokes, LongEnoughCountsBarsAndMergedBars) {
    // A lower top 4 bars after the bottom end at 7; bar 9 may continue a merged bar.
    struct Case {
        std::int32_t rule;
        std::int32_t direction;
        const char* marks;
    } const cases[] = {
        {0, 1, "0:-1 2:1 7:-1 11:1 14:-10"},
        {0, -1, "0:-1 2:1 7:-1 11:1 14:-10"},
        {0, 2, "0:-1 2:1 7:-1 11:1 14:-10"},  // 3 merged bars of 4 still do for minMerged 4
        {1, 1, "0:-1 2:1 7:-1 11:1 14:-10"},
        {1, -2, "0:-1 2:1 7:-1 11:10"},       // not for minMerged 5
    };
    for (const Case& c : cases) {
        const std::vector<Bar> bars{P(10, 9),  P(11, 10), T(12, 11, 10), P(11, 10), P(10, 9),
                                    P(9, 8),   P(8, 7),   V(7, 6, 8),    P(8, 7),   WithDirection(P(9, 8), c.direction),
                                    P(10, 9),  T(11.5F, 10.5F, 10), P(11, 10), P(10.8F, 10.2F), P(10.5F, 9.5F)};
        EXPECT_EQ(Strokes(bars, c.rule), c.marks) << c.rule << " " << c.direction;
    }
    // Three bars after the end are too few whatever they are.
    const std::vector<Bar> close{P(10, 9), P(11, 10), T(12, 11, 10), P(11, 10), P(10, 9), V(8, 6, 11),
                                 P(9, 8),  P(9.5F, 8.5F)};
    EXPECT_EQ(Strokes(close, 0), "0:-1 2:1 5:-10");
}

TEST(Strokes, EachRuleSetNeedsItsOwnNumberOfMergedBars) {
    // Five bars from the bottom end at 7 to the lower top at 11 (bar 12 is
    // its right neighbour); bars 8 and 9 may continue a merged bar, leaving 5,
    // 4 or 3 merged bars. Rule sets 0, 2, 4 and 7 need 4, rule sets 1, 3, 5
    // and 8 need 5; rule set 6 builds no strokes.
    const auto bars = [](std::int32_t direction8, std::int32_t direction9) {
        return std::vector<Bar>{P(10, 9), P(11, 10), T(12, 11, 10), P(11, 10), P(10, 9),
                                P(9, 8), P(8, 7), V(7, 6, 8), WithDirection(P(8, 7), direction8),
                                WithDirection(P(9, 8), direction9), P(10, 9), T(11.5F, 10.5F, 10), P(11, 10),
                                P(10.8F, 10.2F), P(10.5F, 9.5F)};
    };
    struct Case {
        std::int32_t rule;
        std::int32_t minMerged;
    } const cases[] = {{0, 4}, {1, 5}, {2, 4}, {3, 5}, {4, 4}, {5, 5}, {7, 4}, {8, 5}};
    for (const Case& c : cases) {
        // Rule sets 4 and 5 leave the first bar unmarked.
        const std::string head = c.rule == 4 || c.rule == 5 ? "2:1 7:-1" : "0:-1 2:1 7:-1";
        for (const auto& [merged, direction8, direction9] :
             {std::tuple{5, 1, 1}, std::tuple{4, 1, 2}, std::tuple{3, 2, 2}}) {
            const std::string expected = head + (merged >= c.minMerged ? " 11:1 14:-10" : " 11:10");
            EXPECT_EQ(Strokes(bars(direction8, direction9), c.rule), expected)
                << "rule set " << c.rule << ", " << merged << " merged bars";
        }
    }
}

TEST(Strokes, SeparationTestReadsTheCandidatesEdgeOrEdge2) {
    // The top at 12 has edge 6, not below the bottom end's low 6, but edge2 10.
    auto bars = ThreeEnds();
    bars[12].edge = 6;
    bars[12].edge2 = 10;
    EXPECT_EQ(Strokes(bars, 0), "0:-1 2:1 7:-1 12:10");  // reads fractalEdge
    EXPECT_EQ(Strokes(bars, 2), "0:-1 2:1 7:-1 12:10");
    EXPECT_EQ(Strokes(bars, 4), "2:1 7:-1 12:1 15:-10");  // reads fractalEdge2
    // The other half: the top's high not above the bottom end's edge2.
    bars = ThreeEnds();
    bars[7].edge2 = 13;
    EXPECT_EQ(Strokes(bars, 0), "0:-1 2:1 7:-1 12:10");
}

TEST(Strokes, TopAfterTopReplacesOnlyAStrictlyHigherTop) {
    auto bars = ThreeEnds();
    bars[4] = T(12, 11, 10);  // equal high: stays a plain candidate
    EXPECT_EQ(Strokes(bars, 0), "0:-1 2:1 7:-1 12:1 15:-10");
    bars[4] = T(12.5F, 11, 10);  // replaces 2; 7 is then too close, 12 replaces 4
    EXPECT_EQ(Strokes(bars, 0), "0:-1 2:2 4:2 12:1 15:-10");
    // A lower bottom after a bottom end replaces it; an equal one does not.
    bars = ThreeEnds();
    bars[9] = V(9, 6, 10);
    EXPECT_EQ(Strokes(bars, 0), "0:-1 2:1 7:-1 12:1 15:-10");
    bars[9] = V(9, 5.5F, 10);  // replaces 7; 12, then short, withdraws 2 and 9
    EXPECT_EQ(Strokes(bars, 0), "0:-1 2:2 7:-2 9:-2 12:1 15:-10");
}

// First end a bottom; a top at 7 and a short bottom at 9 below the first bottom.
std::vector<Bar> ShortBottomAfterTwoTops() {
    return {P(12, 11), P(11, 10), V(10, 9, 11), P(11, 10), P(12, 11),  P(13, 12),
            P(14, 13), T(15, 14, 13), P(14, 13), V(8.5F, 7.5F, 12), P(9, 8), P(9.5F, 8.5F)};
}

TEST(Strokes, ShortBottomNeedsThreeTopsCounted) {
    // Two tops counted (the first bar and 7): rule sets 0 to 3 ignore the bottom.
    for (std::int32_t rule : {0, 1, 2, 3}) {
        EXPECT_EQ(Strokes(ShortBottomAfterTwoTops(), rule), "0:1 2:-1 7:1") << rule;
    }
    // Rule sets 4 and 5 leave the first bar unmarked and count one top.
    EXPECT_EQ(Strokes(ShortBottomAfterTwoTops(), 4), "2:-1 7:1");
    // The tentative first end counts the first bar twice: three tops, and the
    // short bottom is taken tentatively.
    EXPECT_EQ(Strokes(ShortBottomAfterTwoTops(), 7), "0:1 2:-1 7:1 9:-1");
}

// First end a top; bottom 7, top 12, bottom 17; a short top at 19 above 12.
std::vector<Bar> ShortTopAboveTheLastTop() {
    auto bars = ThreeEnds();
    bars.pop_back();
    return Concat(bars, {P(10, 9), P(9.5F, 8.5F), V(9, 8, 10), P(11, 10), T(14, 13, 11), P(13, 12)});
}

TEST(Strokes, ShortTopWithdrawsThenTheNextBottomTakesTheWithdrawnTopBack) {
    // The short top withdraws 12 and 17 and extends the chain from 7.
    EXPECT_EQ(Strokes(Concat(ShortTopAboveTheLastTop(), {P(12.5F, 12)}), 0), "0:-1 2:1 7:-1 12:2 17:-2 19:1");
    // The next bottom end takes 12 back in place of 19. lastTop still
    // designates 19, so the next short top withdraws 19 again and the
    // accepted ends show two tops in a row (12 and 26).
    const auto bars = Concat(ShortTopAboveTheLastTop(), {P(12, 11), P(11, 10), P(10, 9), V(8.5F, 7.5F, 10),
                                                          P(9, 8), T(14.5F, 13.5F, 9), P(14, 13), P(13.5F, 12.5F)});
    EXPECT_EQ(Strokes(bars, 0), "0:-1 2:1 7:-1 12:1 17:-2 19:2 24:-2 26:1");
}

TEST(Strokes, HigherTopAfterAWithdrawalRestoresTheSavedPair) {
    const auto bars = Concat(ShortTopAboveTheLastTop(), {T(14.2F, 13.2F, 12), P(13, 12), P(12.5F, 11.5F)});
    EXPECT_EQ(Strokes(bars, 0), "0:-1 2:1 7:-1 12:1 17:-1 19:2 21:1");
    // Rule sets 4 and 5 set no pending flag: nothing to restore.
    EXPECT_EQ(Strokes(bars, 4), "2:1 7:-1 12:2 17:-2 19:2 21:1");
}

// --- Rule sets 2 to 5 -----------------------------------------------------

TEST(Strokes, CandidateMustBeTheExtremeSinceTheLastEnd) {
    struct Case {
        std::size_t position;
        Bar bar;
        const char* marks;
    } const cases[] = {
        {10, P(13.5F, 9), "0:-1 2:1 7:-1 10:10"},              // a higher bar inside the range
        {10, P(13, 9), "0:-1 2:1 7:-1 12:1 15:-10"},           // equal is still the extreme
        {11, P(14, 10), "0:-1 2:1 7:-1 12:1 15:-10"},          // the bar just before is left out
    };
    for (const Case& c : cases) {
        auto bars = ThreeEnds();
        bars[c.position] = c.bar;
        EXPECT_EQ(Strokes(bars, 2), c.marks) << c.position;
        EXPECT_EQ(Strokes(bars, 0), "0:-1 2:1 7:-1 12:1 15:-10");  // no extreme test
    }
}

TEST(Strokes, LowestBeforeLeavesOutTheBarAfterTheEndAndStartsAtItsHigh) {
    auto bars = ThreeEnds();
    bars[3] = P(11, 5);  // just after the top end: left out
    EXPECT_EQ(Strokes(bars, 2), "0:-1 2:1 7:-1 12:1 15:-10");
    bars[4] = P(10, 5.5F);  // the next bar counts: 7 is not taken, 12 replaces 2
    EXPECT_EQ(Strokes(bars, 2), "0:-1 2:2 12:1 15:-10");
    // A bottom above the top end's high is never the lowest, however far the
    // bars between stay above it.
    const std::vector<Bar> above{P(10, 9),  P(11, 10), T(12, 11, 100), P(14, 13), P(14, 13),
                                 P(14, 13), P(14, 13), V(13.5F, 12.5F, 11), P(14, 13), P(14, 13)};
    EXPECT_EQ(Strokes(above, 0), "0:-1 2:1 7:-1");
    EXPECT_EQ(Strokes(above, 2), "0:-1 2:2 9:10");
}

TEST(Strokes, HighestBeforeStartsFromZero) {
    // The same chart below zero: no top is ever above highestBefore's 0.0.
    auto bars = ThreeEnds();
    for (Bar& b : bars) {
        b.high -= 20;
        b.low -= 20;
        if (!std::isnan(b.edge)) b.edge -= 20;
    }
    EXPECT_EQ(Strokes(bars, 0), "0:-1 2:1 7:-1 12:1 15:-10");
    EXPECT_EQ(Strokes(bars, 2), "0:-1 2:1 7:-1 12:10");
}

// First end a bottom at 2; top 7, bottom 12; a short top at 14 above 7.
std::vector<Bar> ShortTopAfterTwoBottoms(float bottomLow) {
    return {P(12, 11),  P(11, 10),  V(10, 9, 11), P(11, 10), P(12, 11), P(13, 12),
            P(14, 13),  T(15, 14, 13), P(14, 13), P(13, 12), P(12, 11), P(11, 10),
            V(10.5F, bottomLow, 13), P(12, 11), T(15.5F, 14.5F, 11.5F), P(15, 14), P(14.8F, 13.8F)};
}

TEST(Strokes, ShortTopWithdrawsOnlyWhenTheLastBottomLiesInside) {
    struct Case {
        float bottomLow;  // of the bottom at 12; the bottom before it has 9
        std::int32_t rule;
        const char* marks;
    } const cases[] = {
        {9.5F, 0, "0:1 2:-1 7:2 12:-2 14:1"}, {9.5F, 2, "0:1 2:-1 7:2 12:-2 14:1"},
        {9.5F, 4, "2:-1 7:2 12:-2 14:1"},     {8.5F, 0, "0:1 2:-1 7:2 12:-2 14:1"},
        {8.5F, 2, "0:1 2:-1 7:1 12:-1 14:1"},  // accepted, short as it is
        {8.5F, 4, "2:-1 7:1 12:-1"},           // nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Strokes(ShortTopAfterTwoBottoms(c.bottomLow), c.rule), c.marks) << c.bottomLow << " " << c.rule;
        EXPECT_EQ(Strokes(ShortTopAfterTwoBottoms(c.bottomLow), c.rule + 1), c.marks) << "minMerged 5";
    }
}

TEST(Strokes, LongEnoughOppositeCandidateClearsThePendingFlagInRuleSetsTwoAndThree) {
    // After the withdrawal at 14 a long bottom at 20 fails the separation
    // test; a higher top at 22 then restores the withdrawn pair only where
    // the flag survived.
    const auto bars = Concat(ShortTopAfterTwoBottoms(9.5F), {P(14.5F, 13.5F), P(14, 13), P(13.5F, 12.5F), V(13, 12, 14),
                                                              P(14, 13), T(16, 15, 13), P(15.5F, 14.5F), P(15, 14)});
    EXPECT_EQ(Strokes(bars, 0), "0:1 2:-1 7:1 12:-1 14:2 22:1");
    EXPECT_EQ(Strokes(bars, 2), "0:1 2:-1 7:2 12:-2 14:2 22:1");
    EXPECT_EQ(Strokes(bars, 4), "2:-1 7:2 12:-2 14:2 22:1");
}

// --- Rule set 6 -----------------------------------------------------------

TEST(Strokes, RuleSetSixCopiesTheFractalMarks) {
    auto bars = ThreeEnds();
    bars.back() = T(11, 9.5F, 0);  // the last bar may be marked here
    bars[4].fractal = -1;          // copied even where no stroke could end
    EXPECT_EQ(Strokes(bars, 6), "0:1 2:1 4:-1 7:-1 12:1 15:1");
    // Marks of an earlier run stay on bars that are not fractal bars.
    AnalysisContext context = Chart(ThreeEnds());
    context.MarkStrokes(0, 0);
    context.MarkStrokes(6, 0);
    EXPECT_EQ(Marks(context.bars), "0:1 2:1 7:-1 12:1 15:-10");
}

// --- Rule sets 7 and 8 ----------------------------------------------------

TEST(Strokes, ZoneRuleSelectsTheSeparationTest) {
    // The top at 12 passes one half of the test only.
    auto candidateEdgeFails = ThreeEnds();
    candidateEdgeFails[12] = T(11.5F, 10.8F, 6);
    candidateEdgeFails[13] = P(11, 10.5F);
    candidateEdgeFails[14] = P(10.8F, 10.2F);
    candidateEdgeFails.pop_back();
    auto endEdgeFails = candidateEdgeFails;
    endEdgeFails[7].edge = 11.6F;
    endEdgeFails[12].edge = 10;
    const char* accepted = "0:-1 2:1 7:-1 12:1";
    const char* rejected = "0:-1 2:1 7:-1 12:10";
    struct Case {
        std::int32_t zone;
        bool acceptedWhenCandidateEdgeFails, acceptedWhenEndEdgeFails;
    } const cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true},
                       {4, false, false}, {-1, false, false}};
    for (const Case& c : cases) {
        for (std::int32_t rule : {7, 8}) {
            EXPECT_EQ(Strokes(candidateEdgeFails, rule, c.zone),
                      c.acceptedWhenCandidateEdgeFails ? accepted : rejected) << c.zone;
            EXPECT_EQ(Strokes(endEdgeFails, rule, c.zone), c.acceptedWhenEndEdgeFails ? accepted : rejected)
                << c.zone;
        }
    }
    // The other rule sets read no zoneRule.
    EXPECT_EQ(Strokes(candidateEdgeFails, 0, 3), Strokes(candidateEdgeFails, 0, 0));
    EXPECT_EQ(Strokes(endEdgeFails, 4, 1), Strokes(endEdgeFails, 4, 0));
}

TEST(Strokes, GapTopNeedsNoStrokeCountButAGapBottomDoes) {
    // One merged bar after the first end, wholly beyond the first bar.
    const std::vector<Bar> up{P(10, 9), P(9, 8), V(8, 7, 9.5F), T(11, 10.5F, 8), P(10.5F, 10), P(10, 9.5F)};
    EXPECT_EQ(Strokes(up, 7), "0:1 2:-1 3:1");
    auto touching = up;
    touching[3].low = 9.9F;  // not above the first bar's high 10
    EXPECT_EQ(Strokes(touching, 7), "0:1 2:-1");
    auto inside = up;
    inside[3].direction = 2;  // continues a merged bar: not the first one after the end
    EXPECT_EQ(Strokes(inside, 7), "0:1 2:-1");
    EXPECT_EQ(Strokes(up, 0), "0:1 2:-1");
    // The mirror after a first top counts one stroke: no gap bottom.
    const std::vector<Bar> down{P(9, 8), P(10, 9), T(11, 10, 8.5F), V(7.5F, 7, 10.5F), P(8, 7.5F), P(8.5F, 8)};
    EXPECT_EQ(Strokes(down, 7), "0:-1 2:1");
}

// A falling zigzag with seven ends, then a bottom at 33 one bar after the top
// at 32 and wholly below the bottom at 27, a top at 38 and a bottom at 42.
std::vector<Bar> GapBottomAfterSevenEnds(std::int32_t gapDirection) {
    auto zigzag = Zigzag(17, {20, 14, 18, 12, 16, 10, 14});
    zigzag[32].edge = 12.4F;  // the low of the bar before it, not the gap bar's
    return Concat(zigzag,
                  {WithDirection(V(9.5F, 9), gapDirection), P(10.5F, 10), P(11.5F, 11), P(12.5F, 12), P(13.5F, 13),
                   T(15, 14), P(14, 13), P(13, 12), P(12, 11), V(11.5F, 11), P(12, 11.5F), P(12.5F, 12)});
}

TEST(Strokes, GapBottomOnceMoreThanFiveStrokesAreCounted) {
    // Accepted as a gap: no flag is set and the next ends are plain.
    EXPECT_EQ(Strokes(GapBottomAfterSevenEnds(1), 7), "0:-1 2:1 7:-1 12:1 17:-1 22:1 27:-1 32:1 33:-1 38:1 42:-1");
    // Continuing a merged bar it is no gap but a tentative bottom. The top at
    // 38 confirms it: the top at 32 was no new high, so 32 and 27 are
    // withdrawn, and the bar counters restart from 0, so the bottom at 42,
    // four bars later, is too short.
    EXPECT_EQ(Strokes(GapBottomAfterSevenEnds(2), 7),
              "0:-1 2:1 7:-1 12:1 17:-1 22:1 27:-2 32:2 33:-1 38:1 42:-10");
}

TEST(Strokes, GapBottomNeedsMoreThanFiveStrokesCounted) {
    // The same falling zigzag and gap bar as above, with fewer ends before it:
    // each accepted end counts one stroke, so the gap bar at the last top comes
    // with exactly as many strokes counted as there are pivots.
    struct Case {
        float start;
        std::vector<float> pivots;
        const char* gap;    // the gap bar starts a merged bar
        const char* plain;  // it continues one
    } const cases[] = {
        {15, {18, 12, 16, 10, 14},  // 5 strokes: no gap, the bar is taken as a tentative bottom either way
         "0:-1 2:1 7:-1 12:1 17:-2 22:2 23:-1 28:1 32:-10", "0:-1 2:1 7:-1 12:1 17:-2 22:2 23:-1 28:1 32:-10"},
        {17, {14, 18, 12, 16, 10, 14},  // 6 strokes: a gap
         "0:1 2:-1 7:1 12:-1 17:1 22:-1 27:1 28:-1 33:1 37:-1", "0:1 2:-1 7:1 12:-1 17:1 22:-2 27:2 28:-1 33:1 37:-10"},
    };
    for (const Case& c : cases) {
        for (const bool gap : {true, false}) {
            auto bars = Zigzag(c.start, c.pivots);
            bars.back().edge = 12.4F;  // the low of the bar before it, not the gap bar's
            bars = Concat(bars, {WithDirection(V(9.5F, 9), gap ? 1 : 2), P(10.5F, 10), P(11.5F, 11), P(12.5F, 12),
                                 P(13.5F, 13), T(15, 14), P(14, 13), P(13, 12), P(12, 11), V(11.5F, 11), P(12, 11.5F),
                                 P(12.5F, 12)});
            for (std::int32_t rule : {7, 8}) {
                EXPECT_EQ(Strokes(bars, rule), gap ? c.gap : c.plain) << c.pivots.size() << " strokes, rule set " << rule;
            }
        }
    }
}

// A rising zigzag, first end a bottom, then a sharp short drop at 29 and a
// new high at 34.
std::vector<Bar> ShortDropAfterAnUptrend(float dropLow) {
    return Concat(Zigzag(12.5F, {10, 15, 12, 17, 14, 19}),
                  {P(18.5F, 17.5F), V(dropLow + 1, dropLow), P(13, 12), P(14, 13), P(15.5F, 14.5F), P(17, 16),
                   T(20, 19), P(19, 18), P(18.5F, 17.5F)});
}

TEST(Strokes, ShortDropAfterAnUptrendUnderEachFamily) {
    const auto bars = ShortDropAfterAnUptrend(9);
    // 0/1: the drop withdraws 27 and 22; the new high takes 22 back in place of the drop.
    EXPECT_EQ(Strokes(bars, 0), "0:1 2:-1 7:1 12:-1 17:1 22:-1 27:2 29:-2 34:1");
    // 2/3: the top at 27 is no lower than the one before: the short drop stands.
    EXPECT_EQ(Strokes(bars, 2), "0:1 2:-1 7:1 12:-1 17:1 22:-1 27:1 29:-1 34:1");
    // 4/5: nothing for the drop; the new high replaces 27.
    EXPECT_EQ(Strokes(bars, 4), "2:-1 7:1 12:-1 17:1 22:-1 27:2 34:1");
    // 7/8: the drop is taken tentatively; the new high confirms it and the
    // clean-up withdraws every pair inside the range from 9 to 19.
    EXPECT_EQ(Strokes(bars, 7), "0:1 2:-2 7:2 12:-2 17:2 22:-2 27:2 29:-1 34:1");
    for (std::int32_t rule : {0, 2, 4, 7}) EXPECT_EQ(Strokes(bars, rule + 1), Strokes(bars, rule)) << rule;
    // A drop that stays above the first bottom: the clean-up stops at it, the
    // drop is withdrawn and the chain runs from 2 to the new high.
    EXPECT_EQ(Strokes(ShortDropAfterAnUptrend(11), 7), "0:1 2:-1 7:2 12:-2 17:2 22:-2 27:2 29:-2 34:1");
}

TEST(Strokes, CleanUpWithdrawsTheFirstBarAsABottomLast) {
    // A tentative bottom at 19 pushed lower at 21 restores a saved pair that
    // was never withdrawn, so two more strokes are counted than ends stand.
    // When the new high at 34 confirms the drop at 29, the clean-up walks back
    // past every pair to the first bar, where both look-backs stop: the first
    // bar is withdrawn as a top and then as a bottom, and the bottom stays.
    const auto bars = Concat(Zigzag(12.5F, {10, 15, 12, 17}),
                             {P(16, 15), V(11.5F, 11), P(12.5F, 11.5F), V(10.8F, 10), P(12, 11), P(13, 12), P(14, 13),
                              P(15, 14), P(16.5F, 15.5F), T(19, 18), P(18.5F, 17.5F), V(9, 8), P(13, 12), P(14, 13),
                              P(15.5F, 14.5F), P(17, 16), T(20, 19), P(19, 18), P(18.5F, 17.5F)});
    for (std::int32_t rule : {7, 8}) {
        EXPECT_EQ(Strokes(bars, rule), "0:-2 2:-2 7:2 12:-2 17:2 19:-2 21:-2 27:2 29:-1 34:1") << rule;
    }
}

// First end a top; bottom 7, top 12, bottom 17; a short top at 19 above 12,
// then a long bottom at 24 below 17.
std::vector<Bar> TentativeTopThenLowerBottom(float secondBottom) {
    return Concat(Zigzag(15, {20, 12, 18, secondBottom}),
                  {P(14.5F, 13.5F), T(19, 18), P(18, 17), P(16, 15), P(14.5F, 13.5F), P(13, 12), V(12.5F, 11.5F),
                   P(13.5F, 12.5F), P(14, 13)});
}

TEST(Strokes, ConfirmedBottomRevisesATentativeTop) {
    // The bottom at 17 was no new low: 12 and 17 are withdrawn and 19 stands.
    EXPECT_EQ(Strokes(TentativeTopThenLowerBottom(13), 7), "0:-1 2:1 7:-1 12:2 17:-2 19:1 24:-1");
    // Rule set 0 withdraws 12 and 17 at once and takes 12 back at 24.
    EXPECT_EQ(Strokes(TentativeTopThenLowerBottom(13), 0), "0:-1 2:1 7:-1 12:1 17:-2 19:2 24:-1");
    // With 17 a new low the clean-up withdraws 12 and 17, and the chain runs
    // from the top at 2 straight to 24.
    EXPECT_EQ(Strokes(TentativeTopThenLowerBottom(11.8F), 7), "0:-1 2:1 7:-2 12:2 17:-2 19:2 24:-1");
}

TEST(Strokes, ShortTopAfterATentativeBottomWithdrawsTheSavedPair) {
    // First end a bottom; top 7, bottom 12, top 17; a tentative bottom at 19.
    // The short top at 21 finds 17 below the top before it: 17 and 12 are
    // withdrawn even though 21 is not above 7 and stays unmarked.
    const auto head = Concat(Zigzag(15, {12, 20, 14, 18}), {P(17, 16), V(13.5F, 13), P(15, 14)});
    EXPECT_EQ(Strokes(Concat(head, {T(19, 18.5F), P(18, 17), P(17, 16)}), 7), "0:1 2:-1 7:1 12:-2 17:2 19:-1");
    EXPECT_EQ(Strokes(Concat(head, {T(21, 20), P(18, 17), P(17, 16)}), 7), "0:1 2:-1 7:1 12:-2 17:2 19:-1 21:1");
}

TEST(Strokes, ShortBottomAfterATentativeTopWithdrawsOnlyAfterFourStrokes) {
    // Five strokes counted: the short bottom at 21 withdraws 12 and 17 and,
    // not below 7, is not taken.
    const auto five = Concat(Zigzag(15, {20, 12, 18, 14}),
                             {P(16, 15), T(18.5F, 17.5F), P(16, 15), V(13.5F, 13), P(15, 14), P(15.5F, 14.5F)});
    EXPECT_EQ(Strokes(five, 7), "0:-1 2:1 7:-1 12:2 17:-2 19:1");
    // Four strokes counted: nothing is withdrawn and the bottom is taken tentatively.
    const auto four = Concat(Zigzag(15, {12, 20, 14}),
                             {P(16, 15), T(20.5F, 19.5F), P(17, 16), V(13.5F, 13), P(15, 14), P(15.5F, 14.5F)});
    EXPECT_EQ(Strokes(four, 7), "0:1 2:-1 7:1 12:-1 14:1 16:-1");
}

TEST(Strokes, RuleSetOutsideTheTableIsRuleSetZero) {
    const auto bars = ShortDropAfterAnUptrend(9);
    for (std::int32_t rule : {9, -1, 1000, INT32_MIN}) {
        EXPECT_EQ(Strokes(bars, rule), Strokes(bars, 0)) << rule;
    }
}


// --- Whole series ---------------------------------------------------------

bool IsStrokeMark(float value) {
    return value == 0.0F || value == 1.0F || value == -1.0F || value == 2.0F || value == -2.0F || value == 10.0F ||
           value == -10.0F;
}

std::vector<float> Parameter(std::int32_t length, float value) { return testing::ParameterSeries(length, value); }

TEST(StrokesOnSeries, EveryRuleSetLeavesOnlyStrokeMarks) {
    const auto& prices = testing::SamplePrices();
    const std::int32_t n = prices.size();
    for (std::int32_t rule = 0; rule <= 8; ++rule) {
        for (std::int32_t zone = 0; zone <= 4; ++zone) {
            AnalysisContext context;
            CallFunction(context, 1, n, prices.high, prices.low, prices.close);
            const auto out = CallFunction(context, 2, n, prices.high, Parameter(n, static_cast<float>(zone)),
                                          Parameter(n, static_cast<float>(rule)));
            ASSERT_EQ(out.size(), static_cast<std::size_t>(n));
            for (std::int32_t k = 0; k < n; ++k) {
                ASSERT_TRUE(IsStrokeMark(out[k])) << rule << " " << k << " " << out[k];
                EXPECT_EQ(out[k], context.bars[k].strokeMark);
            }
            if (rule != 6) {
                EXPECT_NE(out.back(), 1.0F) << rule;
                EXPECT_NE(out.back(), -1.0F) << rule;
            }
            int ends = 0;
            for (float v : out) ends += v == 1.0F || v == -1.0F;
            EXPECT_GT(ends, 20) << rule;
        }
    }
}

TEST(StrokesOnSeries, RandomWalksKeepTheInvariants) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const auto walk = testing::RandomWalk(300 + 37 * static_cast<std::int32_t>(seed), seed);
        for (std::int32_t rule = 0; rule <= 8; ++rule) {
            AnalysisContext context;
            context.LoadBars(walk.size(), walk.high.data(), walk.low.data(), walk.close.data());
            context.MarkFractals();
            context.MarkStrokes(rule, static_cast<std::int32_t>(seed % 5));
            for (const BarRecord& b : context.bars) ASSERT_TRUE(IsStrokeMark(b.strokeMark));
            if (rule != 6) {
                EXPECT_NE(context.bars.back().strokeMark, 1.0F);
                EXPECT_NE(context.bars.back().strokeMark, -1.0F);
            }
        }
    }
}

// Function 94 against functions 1 then 2, for every rule set and separation
// rule: tests/host/host_path_test.cpp, through the plug-in and on a context.

TEST(StrokesOnSeries, FewerThanSixBarsGiveNoMarks) {
    const auto& prices = testing::SamplePrices();
    for (std::int32_t n = 1; n <= 5; ++n) {
        for (std::int32_t rule = 0; rule <= 8; ++rule) {
            AnalysisContext context;
            auto closes = prices.close;
            closes[0] = static_cast<float>(rule);
            const auto out = CallFunction(context, 94, n, prices.high, prices.low, closes);
            for (std::int32_t k = 0; k < n; ++k) EXPECT_EQ(out[k], 0.0F) << n << " " << rule;
        }
    }
}

TEST(StrokesOnSeries, FunctionTwoGuardsAndWritesOnlyTheLoadedBars) {
    const auto& prices = testing::SamplePrices();
    AnalysisContext context;
    // Before any load: nothing written.
    auto out = CallFunction(context, 2, 10, {}, Parameter(10, 0), Parameter(10, 0));
    EXPECT_EQ(out, std::vector<float>(10, -777.0F));
    CallFunction(context, 1, 120, prices.high, prices.low, prices.close);
    // dataLen below 1: nothing run, nothing written.
    out = CallFunction(context, 2, 0, {}, Parameter(200, 0), Parameter(200, 0));
    EXPECT_EQ(out, std::vector<float>(200, -777.0F));
    for (const BarRecord& b : context.bars) EXPECT_EQ(b.strokeMark, 0.0F);
    // A longer series than the list: only the list's bars are written.
    out = CallFunction(context, 2, 200, {}, Parameter(200, 0), Parameter(200, 0));
    EXPECT_NE(out[119], -777.0F);
    EXPECT_EQ(out[120], -777.0F);
}

TEST(StrokesOnSeries, EndReadersShowTheStrokes) {
    const auto& prices = testing::SamplePrices();
    const std::int32_t n = prices.size();
    AnalysisContext context;
    const auto marks = CallFunction(context, 94, n, prices.high, prices.low, Parameter(n, 0));
    std::int32_t first = -1;
    for (std::int32_t k = 0; k < n && first < 0; ++k) {
        if (marks[k] == 1.0F || marks[k] == -1.0F) first = k;
    }
    ASSERT_GE(first, 0);
    const std::vector<float> none(static_cast<std::size_t>(n), 0.0F);
    const auto since = CallFunction(context, 13, n, none, none, none);
    EXPECT_EQ(since[first], -1.0F);
    EXPECT_EQ(since[first + 1], 1.0F);
    const auto tops = CallFunction(context, 31, n, none, none, none);
    std::int32_t firstTop = first;
    while (marks[firstTop] != 1.0F) ++firstTop;
    EXPECT_EQ(tops[firstTop], context.bars[firstTop].mergedHigh);
}

// Any bar list, however its marks came about, leaves only stroke marks and
// never reads an end that was not set: random fractal marks (tops and bottoms
// need not alternate) and random marks of an earlier run.
TEST(StrokesOnSeries, ArbitraryFractalAndEarlierMarksAreSafe) {
    std::mt19937 random(11);
    const float earlier[] = {0, 0, 0, 0, 1, -1, 2, -2, 10, -10};
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = 6 + random() % 60;
        std::vector<Bar> rows;
        for (std::size_t i = 0; i < n; ++i) {
            const float low = static_cast<float>(random() % 20);
            Bar bar = P(low + 1 + static_cast<float>(random() % 4), low);
            bar.fractal = static_cast<std::int32_t>(random() % 3) - 1;
            bar.edge = static_cast<float>(random() % 24);
            bar.direction = static_cast<std::int32_t>(random() % 5) - 2;
            rows.push_back(bar);
        }
        for (std::int32_t rule = 0; rule <= 8; ++rule) {
            AnalysisContext context = Chart(rows);
            for (BarRecord& b : context.bars) b.strokeMark = earlier[random() % 10];
            context.MarkStrokes(rule, static_cast<std::int32_t>(random() % 6) - 1);
            for (const BarRecord& b : context.bars) ASSERT_TRUE(IsStrokeMark(b.strokeMark));
        }
    }
}

}  // namespace
}  // namespace qorb::detail
