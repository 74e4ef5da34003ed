// Bar loading with inclusion merging, scores, and fractal marking.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "context/analysis_context.h"
#include "tests/support/sample_data.h"

namespace qorb::detail {
namespace {

// Builds a context from the given prices through LoadBars. The bar count is taken from highs, so
// lows must hold at least as many values.
AnalysisContext Loaded(const std::vector<float>& highs, const std::vector<float>& lows,
                       std::vector<float> closes = {}) {
    // resize pads missing closes with 1.0 and drops any extra ones, so tests that only care about
    // direction need not pass closes.
    closes.resize(highs.size(), 1.0F);
    AnalysisContext context;
    context.LoadBars(static_cast<std::int32_t>(highs.size()), highs.data(), lows.data(), closes.data());
    return context;
}

std::vector<std::int32_t> Directions(const AnalysisContext& context) {
    std::vector<std::int32_t> result;
    for (const BarRecord& b : context.bars) result.push_back(b.direction);
    return result;
}

// For the first bar the reference is the bar itself moved 10% away. For 10 / 9 it lies below, at 9
// / 8.1, so the bar is above it and codes 1. For 10 / 10 it lies above, at 11 / 11, so the bar
// codes -1.
TEST(LoadBars, FirstBarDirectionComesFromItsOwnRange) {
    EXPECT_EQ(Directions(Loaded({10}, {9})), std::vector<std::int32_t>{1});
    EXPECT_EQ(Directions(Loaded({10}, {10})), std::vector<std::int32_t>{-1});
}

TEST(LoadBars, UpwardGroupCarriesTheFinalMergedPricesOnEveryBar) {
    // Bar 2 (12 / 10) lies above bar 1 and codes 1. Bar 3 (11.5 / 10.5) lies inside 12 / 10, and
    // an upward group takes maxima, giving 12 / 10.5. Bar 4 (11.8 / 10.6) lies inside again,
    // giving 12 / 10.6. The first bar of the group keeps 1 and the later bars code 2.
    const AnalysisContext context = Loaded({10, 12, 11.5F, 11.8F}, {9, 10, 10.5F, 10.6F});
    EXPECT_EQ(Directions(context), (std::vector<std::int32_t>{1, 1, 2, 2}));
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(context.bars[i].mergedHigh, 12.0F);
        EXPECT_EQ(context.bars[i].mergedLow, 10.6F);
    }
    EXPECT_EQ(context.bars[0].mergedHigh, 10.0F);
    EXPECT_EQ(context.bars[2].high, 11.5F);  // own prices stay
    for (int i = 0; i < 4; ++i) EXPECT_EQ(context.bars[i].index, i + 1);
}

TEST(LoadBars, BarOutsideTheMergedBarStartsANewOne) {
    // The 10.2 low falls below the merged 10.5 while the 11.8 high stays under 12, so the bar is
    // neither inside nor around. It is compared as a new bar, lies below, and codes -1.
    const AnalysisContext context = Loaded({10, 12, 11.5F, 11.8F}, {9, 10, 10.5F, 10.2F});
    EXPECT_EQ(Directions(context), (std::vector<std::int32_t>{1, 1, 2, -1}));
    EXPECT_EQ(context.bars[1].mergedLow, 10.5F);
    EXPECT_EQ(context.bars[3].mergedHigh, 11.8F);
}

TEST(LoadBars, DownwardGroupTakesTheMinimaAndCodesMinusTwo) {
    // Bar 3 (9.5 / 7.5) lies around 9 / 8, and the minima give 9 / 7.5. Bar 4 (8.8 / 8.2) lies
    // inside, and the minima give 8.8 / 7.5.
    const AnalysisContext context = Loaded({10, 9, 9.5F, 8.8F}, {9, 8, 7.5F, 8.2F});
    EXPECT_EQ(Directions(context), (std::vector<std::int32_t>{1, -1, -2, -2}));
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(context.bars[i].mergedHigh, 8.8F);
        EXPECT_EQ(context.bars[i].mergedLow, 7.5F);
    }
}

TEST(LoadBars, IdenticalBarJoinsTheMergedBarBeforeIt) {
    const AnalysisContext context = Loaded({10, 12, 12}, {9, 10, 10});
    EXPECT_EQ(Directions(context), (std::vector<std::int32_t>{1, 1, 2}));
}

TEST(LoadBars, EqualHighOrEqualLowIsInclusion) {
    // After the upward bar 12 / 10, a bar sharing one of its extremes lies
    // inside it or around it only because equal values count: either half of
    // the inclusion test may be the one that holds.
    struct Case {
        // These are the prices of the third bar, fed after 10 / 9 and 12 / 10.
        float high, low;         // of the third bar
        // These are the merged prices expected on bars 2 and 3 after the third bar joins.
        float mergedHigh, mergedLow;  // of the group it joins
        const char* what;
    } const cases[] = {
        {12, 10.5F, 12, 10.5F, "equal high, higher low: inside"},
        {12, 9.5F, 12, 10, "equal high, lower low: around"},
        {11.5F, 10, 12, 10, "equal low, lower high: inside"},
        {12.5F, 10, 12.5F, 10, "equal low, higher high: around"},
    };
    // Each case loads a fresh context, so the cases cannot affect one another.
    for (const Case& c : cases) {
        const AnalysisContext context = Loaded({10, 12, c.high}, {9, 10, c.low});
        EXPECT_EQ(Directions(context), (std::vector<std::int32_t>{1, 1, 2})) << c.what;
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(context.bars[i].mergedHigh, c.mergedHigh) << c.what;
            EXPECT_EQ(context.bars[i].mergedLow, c.mergedLow) << c.what;
        }
    }
    // The downward mirror: after 9 / 8 below 10 / 9, equal lows merge to the minima.
    const AnalysisContext down = Loaded({10, 9, 9.5F, 8.5F}, {9, 8, 8, 8});
    EXPECT_EQ(Directions(down), (std::vector<std::int32_t>{1, -1, -2, -2}));
    EXPECT_EQ(down.bars[3].mergedHigh, 8.5F);
    EXPECT_EQ(down.bars[3].mergedLow, 8.0F);
}

TEST(LoadBars, ZeroPricesEstablishNoDirectionUntilABarLiesBeyond) {
    // With a zero first bar, 10% of zero leaves the reference at 0 / 0. No bar is strictly above
    // or below it, so the direction stays 0 and no group is sought. The third bar, at 1 / 0.5, is
    // the first one above.
    const AnalysisContext context = Loaded({0, 0, 1}, {0, 0, 0.5F});
    EXPECT_EQ(Directions(context), (std::vector<std::int32_t>{0, 0, 1}));
    EXPECT_EQ(context.bars[1].mergedHigh, 0.0F);
}

TEST(LoadBars, DirectionKeptFromAGroupStartsTheNextGroupWithoutResetting) {
    // After a group coded 2, a bar that is neither above nor below keeps d = 2;
    // if it starts a group itself, its first bar still shows 2.
    const AnalysisContext context = Loaded({10, 12, 11.5F, 12, 11.9F, 11.95F}, {9, 10, 10.5F, 10, 10.1F, 10.2F});
    EXPECT_EQ(context.bars[3].direction, 2);
}

TEST(LoadBars, ReloadReplacesTheListAndKeepsTheOtherLists) {
    const auto walk = testing::RandomWalk(300, 3);
    AnalysisContext context;
    context.LoadBars(300, walk.high.data(), walk.low.data(), walk.close.data());
    // Zones and down legs are added by hand only to check that a later load leaves them alone.
    context.zones.push_back(ZoneRecord{});
    context.downLegs.push_back(LegRecord{});
    context.LoadBars(120, walk.high.data(), walk.low.data(), walk.close.data());
    EXPECT_EQ(context.bars.size(), 120U);
    EXPECT_EQ(context.bars.back().index, 120);
    EXPECT_EQ(context.zones.size(), 1U);
    EXPECT_EQ(context.downLegs.size(), 1U);
    // With a count of zero or below, the list is emptied without reading the null pointers.
    context.LoadBars(0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(context.bars.empty());
    context.LoadBars(-5, nullptr, nullptr, nullptr);
    EXPECT_TRUE(context.bars.empty());
}

// The lower reference is the smaller of 85% of the close two bars back and 70% of the close 13
// back. The upper reference is the larger of 115% and 130%. The score is t - 1150 * (c - ref)^2 /
// c^2, computed in double. A score of 17 or below becomes 0. The double lowerScore holds the
// float-rounded value, and the float upperScore holds that same rounding.
TEST(LoadBars, ScoresFollowTheDoubleFormulaRoundedOnce) {
    const auto& prices = testing::SamplePrices();
    AnalysisContext context;
    context.LoadBars(prices.size(), prices.high.data(), prices.low.data(), prices.close.data());
    for (std::int32_t i = 0; i < prices.size(); ++i) {
        const BarRecord& b = context.bars[i];
        // The first 14 bars score zero on both sides whatever their closes are.
        if (i < 14) {
            EXPECT_EQ(b.lowerScore, 0.0);
            EXPECT_EQ(b.upperScore, 0.0F);
            continue;
        }
        const double c = prices.close[i];
        const float l1 = static_cast<float>(0.85 * prices.close[i - 2]);
        const float l2 = static_cast<float>(0.7 * prices.close[i - 13]);
        const float lower = l1 > l2 ? l2 : l1;
        const float u1 = static_cast<float>(1.15 * prices.close[i - 2]);
        const float u2 = static_cast<float>(1.3 * prices.close[i - 13]);
        const float upper = u1 < u2 ? u2 : u1;
        // t is 97 plus the fractional part of close / 100. For a close of 85 it is 97.85.
        const float t = static_cast<float>(97 + c / 100 - std::floor(c / 100));
        const double sLow = t - 1150 * ((c - lower) * (c - lower)) / (c * c);
        const double sUp = t - 1150 * ((c - upper) * (c - upper)) / (c * c);
        EXPECT_EQ(b.lowerScore, sLow > 17 ? static_cast<double>(static_cast<float>(sLow)) : 0.0) << i;
        EXPECT_EQ(b.upperScore, sUp > 17 ? static_cast<float>(sUp) : 0.0F) << i;
    }
}

TEST(LoadBars, ScoresStartAtTheFifteenthBar) {
    // Flat closes score 0 against both references; a 15% drop scores well
    // against the lower one, but only from the fifteenth bar (position 14) on.
    for (const std::size_t drop : {13U, 14U}) {
        // With flat closes of 100, the lower reference is min(85, 70) = 70, and the lower score is
        // 97 - 1150 * 900 / 10000 = -6.5, which becomes 0. The drop to 85 against 70 gives 97.85 -
        // 1150 * 225 / 7225, about 62.0. Against the upper reference of 130 it gives a negative
        // score, which becomes 0.
        std::vector<float> highs(20, 110), lows(20, 80), closes(20, 100);
        closes[drop] = 85;
        const AnalysisContext context = Loaded(highs, lows, closes);
        for (std::size_t i = 0; i < 20; ++i) {
            if (i == drop && drop >= 14) {
                const double c = 85;
                const auto t = static_cast<float>(97 + c / 100 - std::floor(c / 100));
                const double expected = static_cast<float>(t - 1150 * ((c - 70) * (c - 70)) / (c * c));
                EXPECT_EQ(context.bars[i].lowerScore, expected) << "drop at " << drop;
                EXPECT_GT(context.bars[i].lowerScore, 17.0) << "drop at " << drop;
            } else {
                EXPECT_EQ(context.bars[i].lowerScore, 0.0) << "drop at " << drop << ", bar " << i;
            }
            EXPECT_EQ(context.bars[i].upperScore, 0.0F) << "drop at " << drop << ", bar " << i;
        }
    }
}

// A zero close would make the division by c^2 undefined. Such a bar is expected to score 0 on both
// sides.
TEST(LoadBars, ZeroCloseScoresZero) {
    std::vector<float> highs(20, 10), lows(20, 9), closes(20, 10);
    closes[16] = 0;
    const AnalysisContext context = Loaded(highs, lows, closes);
    EXPECT_EQ(context.bars[16].lowerScore, 0.0);
    EXPECT_EQ(context.bars[16].upperScore, 0.0F);
}

// Bar loading written the plain way, one bar and one comparison at a time, as
// the rules state it: the bars the fractal reference below starts from, so that
// a fault of LoadBars shows there too.
std::vector<BarRecord> ReferenceLoadBars(const std::vector<float>& highs, const std::vector<float>& lows) {
    std::vector<BarRecord> bars;
    const std::size_t n = highs.size();
    if (n == 0) return bars;
    // The first bar's reference is set 10% below the bar when its high exceeds its low, and 10%
    // above it otherwise. For 10 / 9 this is 9 / 8.1.
    const double a0 = highs[0], b0 = lows[0];
    float refHigh = static_cast<float>(a0 > b0 ? a0 - a0 / 10 : a0 + a0 / 10);
    float refLow = static_cast<float>(a0 > b0 ? b0 - b0 / 10 : b0 + b0 / 10);
    // The direction persists from bar to bar and changes only when a bar lies strictly above or
    // strictly below the previous merged prices.
    std::int32_t d = 0;
    std::size_t groupEnd = 0;  // one past the last bar of the group being emitted
    std::size_t groupStart = 0;
    float mh = 0, ml = 0;
    for (std::size_t i = 0; i < n; ++i) {
        float h = highs[i], l = lows[i];
        // A new group is sought only once the bars of the previous group have all been emitted.
        if (i >= groupEnd) {
            if (h > refHigh && l > refLow) d = 1;
            else if (h < refHigh && l < refLow) d = -1;
            if (d != 0) {
                mh = h;
                ml = l;
                std::size_t j = i + 1;
                for (; j < n; ++j) {
                    // Equal extremes count on both tests, so a bar sharing the high or the low
                    // joins the group.
                    const bool inside = mh >= highs[j] && ml <= lows[j];
                    const bool around = mh <= highs[j] && ml >= lows[j];
                    if (!inside && !around) break;
                    // An upward group keeps the higher high and the higher low. A downward group
                    // keeps the lower of each.
                    mh = d > 0 ? std::max(mh, highs[j]) : std::min(mh, highs[j]);
                    ml = d > 0 ? std::max(ml, lows[j]) : std::min(ml, lows[j]);
                }
                // A group needs at least two bars. A lone bar leaves groupEnd behind it and keeps
                // its own prices as its merged prices.
                if (j > i + 1) {
                    groupStart = i;
                    groupEnd = j;
                }
            }
        }
        if (i < groupEnd) {
            h = mh;
            l = ml;
            // Later bars of a group are coded ±2. The first bar keeps whatever direction it had,
            // which may already be 2.
            if (i > groupStart) d = d > 0 ? 2 : -2;
        }
        // index is 1-based. high and low keep the bar's own prices, while the merged fields carry
        // the whole group's prices.
        bars.push_back(BarRecord{.index = static_cast<std::int32_t>(i + 1), .high = highs[i], .low = lows[i],
                                 .mergedHigh = h, .mergedLow = l, .direction = d});
        // The next bar is compared with this bar's merged prices, not its own.
        refHigh = h;
        refLow = l;
    }
    return bars;
}

// The fractal walks written bar by bar, as the rules state them: the check on
// the run-based walks of MarkFractals.
void ReferenceMarkFractals(std::vector<BarRecord>& bars) {
    const std::size_t n = bars.size();
    // With five bars or fewer, nothing is marked and no edge is set.
    if (n <= 5) return;
    bool any = false;
    std::size_t lastMark = 0;
    // Thinning keeps the first mark. A mark of the other kind becomes the new last mark. For a
    // mark of the same kind, the more extreme one wins, the higher top or the lower bottom. On a
    // tie the earlier mark stays. The loser's mark is cleared, but its fractalEdge is kept.
    auto thin = [&](std::size_t i, int kind) {
        bars[i].fractalMark = kind;
        if (!any) { any = true; lastMark = i; return; }
        if (bars[lastMark].fractalMark != kind) { lastMark = i; return; }
        const bool beyond = kind > 0 ? bars[i].mergedHigh > bars[lastMark].mergedHigh
                                     : bars[i].mergedLow < bars[lastMark].mergedLow;
        if (beyond) { bars[lastMark].fractalMark = 0; lastMark = i; } else { bars[i].fractalMark = 0; }
    };
    // The walk steps backward over a flat run of bars whose field equals c, stopping at bar 0 at
    // the latest. Forward, it takes the first bar after the run. If the run reaches the end, it
    // takes the last bar. If there is no next bar, it takes 0 / 0.
    auto walk = [&](std::size_t i, float c, float BarRecord::*price, float& pH, float& pL, float& nH, float& nL) {
        std::size_t j = i - 1;
        while (j > 0 && bars[j].*price == c) --j;
        pH = bars[j].mergedHigh; pL = bars[j].mergedLow;
        nH = nL = 0.0F;
        for (std::size_t k = i + 1; k < n; ++k) {
            nH = bars[k].mergedHigh; nL = bars[k].mergedLow;
            if (!(bars[k].*price == c)) break;
        }
    };
    // Bar 0 is never a candidate.
    for (std::size_t i = 1; i < n; ++i) {
        BarRecord& q = bars[i];
        float pH, pL, nH, nL;
        walk(i, q.mergedHigh, &BarRecord::mergedHigh, pH, pL, nH, nL);
        // A top needs a merged high above both neighbours' merged highs and an own high that
        // reaches it. Its edge is the lower of the two neighbour merged lows.
        if (q.mergedHigh > pH && q.mergedHigh > nH && q.high == q.mergedHigh) {
            q.fractalEdge = q.fractalEdge2 = pL < nL ? pL : nL;
            thin(i, 1);
            continue;
        }
        // A bottom compares the bar's own low with the neighbours' merged lows. A bar that was
        // already marked as a top skipped this check. The edge is the higher of the two neighbour
        // merged highs.
        walk(i, q.low, &BarRecord::mergedLow, pH, pL, nH, nL);
        if (q.low < pL && q.low < nL && q.mergedLow <= q.low) {
            q.fractalEdge = q.fractalEdge2 = pH > nH ? pH : nH;
            thin(i, -1);
        }
    }
}

// Both the merged bars and the fractals are compared. The edges are compared by bit pattern, so
// -0.0 and 0.0 count as different.
void ExpectSameFractals(const std::vector<float>& highs, const std::vector<float>& lows) {
    AnalysisContext context = Loaded(highs, lows);
    std::vector<BarRecord> expected = ReferenceLoadBars(highs, lows);
    ReferenceMarkFractals(expected);
    context.MarkFractals();
    ASSERT_EQ(context.bars.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(context.bars[i].mergedHigh, expected[i].mergedHigh) << i;
        ASSERT_EQ(context.bars[i].mergedLow, expected[i].mergedLow) << i;
        ASSERT_EQ(context.bars[i].direction, expected[i].direction) << i;
        ASSERT_EQ(context.bars[i].fractalMark, expected[i].fractalMark) << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(context.bars[i].fractalEdge),
                  std::bit_cast<std::uint32_t>(expected[i].fractalEdge)) << i;
        ASSERT_EQ(context.bars[i].fractalEdge2, context.bars[i].fractalEdge) << i;
    }
}

TEST(MarkFractals, RunBasedWalksMatchTheBarByBarWalks) {
    ExpectSameFractals(testing::SamplePrices().high, testing::SamplePrices().low);
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        auto walk = testing::RandomWalk(400, seed);
        // Coarse prices make flat runs and equal neighbours common.
        for (auto* series : {&walk.high, &walk.low}) {
            // Rounding to halves makes equal neighbouring prices and flat runs common, which
            // exercises the run skipping in the walks.
            for (float& v : *series) v = std::round(v * 2) / 2;
        }
        ExpectSameFractals(walk.high, walk.low);
    }
    // On a fully flat series the walks must span the whole run.
    ExpectSameFractals(std::vector<float>(50, 5.0F), std::vector<float>(50, 5.0F));
    ExpectSameFractals({1, 3, 3, 3, 3, 3, 2, 2, 2, 4, 4, 1}, {0, 2, 2, 2, 2, 2, 1, 1, 1, 3, 3, 0});
}

TEST(MarkFractals, FiveBarsOrFewerGetNothing) {
    // The count is exactly five, which is the largest count left unmarked.
    AnalysisContext context = Loaded({10, 12, 11, 13, 9}, {9, 10.5F, 10, 12, 8});
    context.MarkFractals();
    for (const BarRecord& b : context.bars) {
        EXPECT_EQ(b.fractalMark, 0);
        EXPECT_EQ(b.fractalEdge, 0.0F);
    }
}

TEST(MarkFractals, TopEdgeIsTheLowerNeighbourLow) {
    // Bar 2 (12 / 10.5) tops bar 1's 10 and bar 3's 11. Bar 3 does not merge with bar 2, because
    // 10 lies outside 10.5 and 11 lies under 12. The edge is min(9, 10) = 9.
    AnalysisContext context = Loaded({10, 12, 11, 10.5F, 10.2F, 10.1F, 10}, {9, 10.5F, 10, 9.5F, 9.2F, 9.1F, 9});
    context.MarkFractals();
    EXPECT_EQ(context.bars[1].fractalMark, 1);
    EXPECT_EQ(context.bars[1].fractalEdge, 9.0F);
    EXPECT_EQ(context.bars[1].fractalEdge2, 9.0F);
}

TEST(MarkFractals, ThinningKeepsTheHigherTopAndTheEarlierOnTies) {
    // A second top of 13 beats the first top of 12. A second top of 12 ties, so the earlier top is
    // kept.
    for (const auto& [second, firstKeeps] : {std::pair{13.0F, false}, std::pair{12.0F, true}}) {
        AnalysisContext context;
        // Filled directly: two top candidates with no bottom between them.
        const std::vector<float> highs{10, 12, 11, second, 11, 10, 9};
        for (int i = 0; i < 7; ++i) {
            context.bars.push_back(BarRecord{.index = i + 1, .high = highs[i], .low = highs[i] - 1,
                                             .mergedHigh = highs[i], .mergedLow = highs[i] - 1});
        }
        // Without this, bar 3 would be a bottom between the two tops, and both tops would survive
        // as alternating marks.
        context.bars[2].low = context.bars[2].mergedLow = 11.0F;  // no bottom at bar 3
        context.MarkFractals();
        EXPECT_EQ(context.bars[1].fractalMark, firstKeeps ? 1 : 0);
        EXPECT_EQ(context.bars[3].fractalMark, firstKeeps ? 0 : 1);
        EXPECT_NE(context.bars[1].fractalEdge, 0.0F);  // a replaced candidate keeps its edge
    }
}

TEST(MarkFractals, DownwardGroupBottomStaysOnItsFirstBar) {
    // Bar 4 and 5 form a downward group (merged 10 / 9); both reach its low.
    AnalysisContext context = Loaded({14, 13, 12, 10, 10.5F, 12, 13, 14}, {13, 12, 11, 9, 9, 11, 12, 13});
    context.MarkFractals();
    EXPECT_EQ(context.bars[3].mergedHigh, 10.0F);
    EXPECT_EQ(context.bars[4].mergedHigh, 10.0F);
    EXPECT_EQ(context.bars[3].fractalMark, -1);
    EXPECT_EQ(context.bars[4].fractalMark, 0);
    EXPECT_EQ(context.bars[4].fractalEdge, 12.0F);  // candidate too, then dropped
}

TEST(MarkFractals, LastBarCanBeATopAgainstAMissingNeighbour) {
    AnalysisContext context = Loaded({10, 9, 8, 9, 10, 11}, {9, 8, 7, 8, 9, 10});
    context.MarkFractals();
    EXPECT_EQ(context.bars[5].fractalMark, 1);
    EXPECT_EQ(context.bars[5].fractalEdge, 0.0F);  // lower of 9 and the missing 0.0
}

TEST(MarkFractals, MarksAlternateOnRealPrices) {
    const auto& prices = testing::SamplePrices();
    AnalysisContext context;
    context.LoadBars(prices.size(), prices.high.data(), prices.low.data(), prices.close.data());
    context.MarkFractals();
    int last = 0;
    int count = 0;
    for (const BarRecord& b : context.bars) {
        if (b.fractalMark == 0) continue;
        // Thinning leaves no two kept marks of the same kind in a row.
        EXPECT_NE(b.fractalMark, last);
        last = b.fractalMark;
        ++count;
    }
    EXPECT_GT(count, 50);
    // Running it again on the same load leaves the same values.
    const auto first = context.CopyBars();
    context.MarkFractals();
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].fractalMark, context.bars[i].fractalMark);
}

}  // namespace
}  // namespace qorb::detail
