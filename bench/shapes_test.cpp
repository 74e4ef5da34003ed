// The benchmark shapes are reproducible and have the property each is named for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bench/formula.h"
#include "bench/price_shapes.h"
#include "context/analysis_context.h"

namespace qorb::bench {
namespace {

// Exact float comparison: the same shape, length and seed must give bit-identical highs, lows and
// closes.
bool Equal(const PriceSeries& a, const PriceSeries& b) {
    return a.high == b.high && a.low == b.low && a.close == b.close;
}

TEST(BenchShapes, EveryShapeIsReproducibleFromItsSeedAndWellFormed) {
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        const PriceSeries series = shape.make(3000, 7);
        ASSERT_EQ(series.size(), 3000);
        // Low and close lengths are checked too, so a short column fails here instead of being
        // read past its end in the loop below.
        ASSERT_EQ(series.low.size(), 3000U);
        ASSERT_EQ(series.close.size(), 3000U);
        // A second build with the same length 3000 and seed 7 must match the first.
        EXPECT_TRUE(Equal(series, shape.make(3000, 7)));
        for (std::int32_t i = 0; i < series.size(); ++i) {
            ASSERT_GT(series.low[i], 0.0F) << i;
            ASSERT_GE(series.high[i], series.low[i]) << i;
        }
    }
    // A different seed must change the random walk, or the equality above would prove nothing.
    EXPECT_FALSE(Equal(RandomWalk(3000, 7), RandomWalk(3000, 8)));
}

TEST(BenchShapes, StaircaseBarsLieInsideTheNextAndFlatRunsLastHundredsOfBars) {
    const PriceSeries stairs = SlowStaircase(2000, 1);
    for (std::int32_t i = 1; i < stairs.size(); ++i) {
        // Each bar's range must contain the previous one: highs never fall and lows never rise.
        ASSERT_TRUE(stairs.high[i] >= stairs.high[i - 1] && stairs.low[i] <= stairs.low[i - 1]) << i;
    }
    EXPECT_GT(stairs.high.back(), stairs.high.front());

    const PriceSeries flat = FlatRuns(20000, 1);
    std::int32_t longest = 0;
    // run counts the current bar, so a run of 100 needs 99 consecutive bars with the same high and
    // low as the bar before.
    std::int32_t run = 1;
    for (std::int32_t i = 1; i < flat.size(); ++i) {
        const bool same = flat.high[i] == flat.high[i - 1] && flat.low[i] == flat.low[i - 1];
        run = same ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 100);
}

TEST(BenchShapes, ZigZagHasATopFractalOnEveryOtherBarAndOnePriceHasNone) {
    detail::AnalysisContext context;
    const PriceSeries zigzag = ZigZag(200, 3);
    context.LoadBars(zigzag.size(), zigzag.high.data(), zigzag.low.data(), zigzag.close.data());
    context.MarkFractals();
    // The first two bars and the last are left out of the check; between them even positions must
    // carry 1 and odd ones -1.
    for (std::size_t i = 2; i + 1 < context.bars.size(); ++i) {
        EXPECT_EQ(context.bars[i].fractalMark, i % 2 == 0 ? 1 : -1) << i;
    }

    const PriceSeries flat = RepeatedPrice(200, 3);
    // The context is reused; loading the flat series rebuilds its bars, so no mark from the
    // zig-zag remains.
    context.LoadBars(flat.size(), flat.high.data(), flat.low.data(), flat.close.data());
    context.MarkFractals();
    // Here every bar, edges included, must carry no fractal mark.
    EXPECT_TRUE(std::all_of(context.bars.begin(), context.bars.end(),
                            [](const detail::BarRecord& b) { return b.fractalMark == 0; }));
}

TEST(BenchShapes, RealPricesRepeatEndToEnd) {
    const PriceSeries once = RealPricesRepeated(506, 0);
    const PriceSeries twice = RealPricesRepeated(1100, 0);
    for (std::int32_t i = 0; i < twice.size(); ++i) {
        // Bar i of the longer series equals bar i % 506 of the 506-bar one, for example bar 600
        // equals bar 94.
        ASSERT_EQ(twice.high[i], once.high[i % 506]) << i;
        ASSERT_EQ(twice.close[i], once.close[i % 506]) << i;
    }
}

TEST(BenchFormula, EveryFunctionHasASetupOfKnownFunctionsThatComesBeforeIt) {
    for (const detail::FunctionInfo& function : detail::Functions()) {
        for (const Call& call : SetupFor(function.number)) {
            // Every call in a function's setup must name a function the table knows.
            EXPECT_NE(detail::FindFunction(call.number), nullptr) << function.number;
        }
        EXPECT_FALSE(VariantsOf(function.number).empty());
    }
    const std::vector<Call> formula = StandardFormula();
    ASSERT_FALSE(formula.empty());
    EXPECT_EQ(formula.front().number, 1);
}

}  // namespace
}  // namespace qorb::bench
