// The per-bar frame and the table functions of the host interface, on a
// context of the test's own.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "plugin/function_registry.h"
#include "plugin/table_functions.h"
#include "tests/support/sample_data.h"
#include "tests/support/table_checks.h"

namespace qorb::detail {
namespace {

using testing::CallFunction;
// Every test treats a slot still holding this value as one the function never wrote; the
// hostile-series test fills its output with it directly.
constexpr float kSentinel = -777.0F;

// Runs function `number` with three all-zero input series of `length` floats, for functions that
// read only the context's bars. `dataLen` is passed separately so a test can ask for fewer slots
// than the output holds.
std::vector<float> Call(AnalysisContext& context, std::uint16_t number, std::int32_t dataLen,
                        std::size_t length) {
    const std::vector<float> none(length, 0.0F);
    return CallFunction(context, number, dataLen, none, none, none);
}

// Builds a context of `count` default bars whose index runs from 1, so WithBars(3) gives indexes
// 1, 2, 3 and every other field keeps its default.
AnalysisContext WithBars(std::size_t count) {
    AnalysisContext context;
    for (std::size_t i = 0; i < count; ++i) {
        context.bars.push_back(BarRecord{.index = static_cast<std::int32_t>(i + 1)});
    }
    return context;
}

TEST(Parameters, TruncateTowardZeroWithoutUndefinedBehaviour) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // ParameterOf truncates toward zero (-1.9 gives -1, -0.5 gives 0) and maps NaN to 0.
    // Infinities, 3e9 and ±2^31 all give INT32_MIN.
    const std::pair<float, std::int32_t> cases[] = {
        {7.9F, 7}, {-0.5F, 0}, {-1.9F, -1}, {1.9F, 1}, {nan, 0}, {inf, INT32_MIN}, {-inf, INT32_MIN},
        {1e9F, 1000000000}, {3e9F, INT32_MIN}, {-2147483648.0F, INT32_MIN}, {2147483648.0F, INT32_MIN},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(ParameterOf(&value), expected) << value;
    }
}

TEST(Frame, ReadersBeforeAnyLoadWriteNothing) {
    // These are the numbers of functions that read bar fields; on a context with no bars they
    // leave all ten slots untouched even though dataLen asks for ten.
    for (std::uint16_t number : {12, 13, 15, 16, 17, 18, 19, 20, 21, 31, 32, 92, 93}) {
        AnalysisContext context;
        const auto out = Call(context, number, 10, 10);
        EXPECT_EQ(out, std::vector<float>(10, kSentinel)) << number;
    }
}

TEST(Frame, WritesAtMostDataLenAndLeavesSlotsBeyondTheList) {
    AnalysisContext context;
    // The helper runs loads of shrinking length through this same context, so afterwards it holds
    // the bars of the last load.
    testing::ExpectShrinkingLoadsLeaveSlotsBeyond(
        [&context](std::uint16_t number, std::int32_t dataLen, const std::vector<float>& a,
                   const std::vector<float>& b, const std::vector<float>& c) {
            return CallFunction(context, number, dataLen, a, b, c);
        });
    // What the reader wrote is the merged high of the bars loaded last.
    const auto out = Call(context, 16, 120, 120);
    // Function 16 returns each bar's merged high, the same mapping the field-reader test pins with
    // 1.5.
    for (int k = 0; k < 120; ++k) EXPECT_EQ(out[k], context.bars[k].mergedHigh);
}

TEST(Frame, GuardedFunctionsIgnoreZeroAndNegativeLengths) {
    AnalysisContext context = WithBars(5);
    // Zero and -3 must both leave the output alone, including 96 and 97, which otherwise write
    // without any bars.
    for (std::uint16_t number : {12, 13, 15, 16, 17, 18, 19, 20, 21, 31, 32, 92, 93, 96, 97}) {
        for (std::int32_t dataLen : {0, -3}) {
            EXPECT_EQ(Call(context, number, dataLen, 5), std::vector<float>(5, kSentinel)) << number;
        }
    }
}

TEST(Functions, IndexAfterScoreClassLoad) {
    const std::vector<float> highs{10, 11, 12, 13, 14}, lows{9, 10, 11, 12, 13};
    AnalysisContext context;
    // Function 95 loads bars from the three series into the context; function 18 then returns each
    // bar's 1-based index.
    CallFunction(context, 95, 5, highs, lows, highs);
    EXPECT_EQ(Call(context, 18, 5, 5), (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(Functions, ScoreClassIsTheFloorOfATenthAboveFifty) {
    const auto& prices = testing::SamplePrices();
    AnalysisContext context;
    const auto out = CallFunction(context, 95, prices.size(), prices.high, prices.low, prices.close);
    for (std::size_t k = 0; k < context.bars.size(); ++k) {
        const double score = context.bars[k].lowerScore;
        // A class exists only above 50: a score of 74.9 gives floor(7.49) = 7, while exactly 50
        // gives 0.
        EXPECT_EQ(out[k], score > 50 ? static_cast<float>(std::floor(score / 10)) : 0.0F);
    }
}

TEST(Functions, ScoreClassBoundaryThroughFunctionNinetyFive) {
    // Closes of 100, but 105 thirteen bars before position 14: its lower
    // reference is 0.7 x 105 = 73.5, and the close there sets the score.
    struct Case {
        float close;
        double score;  // the lower score the close gives, checked first
        float scoreClass;
    } const cases[] = {
        {92.352783203125F, 50.0, 0.0F},                  // exactly 50: no class
        {92.35277557373047F, 50.000030517578125, 5.0F},  // the next float above 50
        {85.6F, 0.0, 7.0F},                               // about 74.9
    };
    for (const Case& c : cases) {
        // Position 1 is thirteen bars before position 14, so its close of 105 is the one the lower
        // reference at 14 is taken from.
        std::vector<float> highs(16, 120), lows(16, 60), closes(16, 100);
        closes[1] = 105;
        closes[14] = c.close;
        AnalysisContext context;
        const auto out = CallFunction(context, 95, 16, highs, lows, closes);
        // A score of 0.0 in the table marks a row whose exact score is not asserted; only its
        // class is.
        if (c.score != 0.0) {
            ASSERT_EQ(context.bars[14].lowerScore, c.score) << c.close;
        }
        EXPECT_EQ(out[14], c.scoreClass) << c.close;
        // Only position 14 takes a class, so its neighbours must stay 0.
        for (int k : {13, 15}) EXPECT_EQ(out[k], 0.0F) << c.close;
    }
}

TEST(Functions, VersionAndBuildDateFillTheWholeSeriesWithoutBars) {
    AnalysisContext context;
    // Version and build number need no bars: they fill exactly dataLen slots (four of six here) on
    // an empty context.
    const auto version = Call(context, 97, 4, 6);
    const float v = static_cast<float>(1.01);
    EXPECT_EQ(version, (std::vector<float>{v, v, v, v, kSentinel, kSentinel}));
    // The bit pattern pins the exact float the double 1.01 narrows to, not just a nearby value.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(version[0]), 0x3F8147AEU);
    EXPECT_EQ(Call(context, 96, 3, 3), std::vector<float>(3, 20180506.0F));
}

TEST(Functions, LocalHourComesFromTheInjectedClock) {
    // With the clock injected, function 92 writes the hour once per bar up to dataLen, so three
    // bars and dataLen 5 give three 17s.
    SetHourSource([] { return 17; });
    AnalysisContext context = WithBars(3);
    EXPECT_EQ(Call(context, 92, 5, 5), (std::vector<float>{17, 17, 17, kSentinel, kSentinel}));
    // nullptr puts back the real clock, so only the 0 to 23 range can be checked.
    SetHourSource(nullptr);
    const float hour = Call(context, 92, 1, 1)[0];
    EXPECT_GE(hour, 0.0F);
    EXPECT_LE(hour, 23.0F);
}

TEST(Functions, FieldReadersConvertIntegersAndCopyFloatsBitForBit) {
    AnalysisContext context = WithBars(2);
    context.bars[0] = BarRecord{.index = 1, .mergedHigh = 1.5F, .mergedLow = -0.0F, .fractalEdge = 3.25F,
                                .fractalEdge2 = 3.25F, .lowerScore = 80.123456789, .upperScore = 90.5F,
                                .direction = -2};
    const auto at0 = [&](std::uint16_t n) { return Call(context, n, 2, 2)[0]; };
    // The integer direction -2 is converted to -2.0, while float fields come back unchanged; the
    // sign bit of the -0.0 low survives, which comparing values alone would miss.
    EXPECT_EQ(at0(15), -2.0F);
    EXPECT_EQ(at0(16), 1.5F);
    EXPECT_TRUE(std::signbit(at0(17)));
    // The double score reaches the host narrowed to float.
    EXPECT_EQ(at0(19), static_cast<float>(80.123456789));
    // Both fractal edges hold 3.25, so either reader returns that value.
    EXPECT_EQ(at0(20), 3.25F);
    EXPECT_EQ(at0(21), 3.25F);
    EXPECT_EQ(at0(93), 90.5F);
}

TEST(Functions, BarsSinceSegmentEndCountsOnlyConfirmedEnds) {
    AnalysisContext context = WithBars(7);
    const std::int32_t marks[] = {0, 1, 0, 0, -1, 0, 100};
    for (int i = 0; i < 7; ++i) context.bars[i].segmentMark = marks[i];
    // Only ±1 counts as an end, and the count starts on the bar after it: the mark at position 1
    // shows -1 and then 1 at position 2. Position 4 carries on to 3 before restarting at 1, and
    // the 100 at position 6 does not restart the count.
    EXPECT_EQ(Call(context, 12, 7, 7), (std::vector<float>{-1, -1, 1, 2, 3, 1, 2}));
}

TEST(Functions, BarsSinceStrokeEndIgnoresWithdrawnAndProvisionalMarks) {
    AnalysisContext context = WithBars(7);
    const float marks[] = {2.0F, -1.0F, 10.0F, 0.0F, 1.0F, -2.0F, -10.0F};
    for (int i = 0; i < 7; ++i) context.bars[i].strokeMark = marks[i];
    // The ends are the -1 at position 1 and the 1 at position 4; ±2 and ±10 are passed over,
    // giving the same counts as the segment case. A context with no marks shows -1 throughout.
    EXPECT_EQ(Call(context, 13, 7, 7), (std::vector<float>{-1, -1, 1, 2, 3, 1, 2}));
    AnalysisContext fresh = WithBars(4);
    EXPECT_EQ(Call(fresh, 13, 4, 4), std::vector<float>(4, -1.0F));
}

AnalysisContext StrokeLineBars() {
    // Marks: bottom at bar 3, top at bar 6, bottom at bar 9; bars 10-12 after the last end.
    AnalysisContext context = WithBars(12);
    for (std::size_t i = 0; i < 12; ++i) {
        // The highs run 100 + i and the lows 50 + i, so an end's price gives away its position:
        // the top at position 5 has high 105, and the bottoms at 2 and 8 have lows 52 and 58.
        context.bars[i].mergedHigh = 100.0F + static_cast<float>(i);
        context.bars[i].mergedLow = 50.0F + static_cast<float>(i);
    }
    context.bars[2].strokeMark = -1.0F;
    context.bars[5].strokeMark = 1.0F;
    context.bars[8].strokeMark = -1.0F;
    context.bars[10].strokeMark = 2.0F;  // withdrawn: not an end
    return context;
}

TEST(Functions, StrokeTopLineFillsEachStretchWithItsTop) {
    // On the top line, positions 0 and 1 before the first end are 0, and positions 2 to 8 all
    // carry the top's 105. Positions 9 to 11, after the last end, stay unwritten.
    AnalysisContext context = StrokeLineBars();
    const float s = kSentinel;
    // No mark on the first bar and a bottom first: the top line is 0 up to it,
    // the bottom line takes the bottom's own low. A bottom end shows the next
    // top's high, the last bottom the previous top's.
    EXPECT_EQ(Call(context, 31, 12, 12),
              (std::vector<float>{0, 0, 105, 105, 105, 105, 105, 105, 105, s, s, s}));
    // The bottom line holds 52 from position 0 through the top at 5, then 58 from there to the
    // last bottom.
    EXPECT_EQ(Call(context, 32, 12, 12),
              (std::vector<float>{52, 52, 52, 52, 52, 58, 58, 58, 58, s, s, s}));
    // Cut at dataLen, also inside a stretch.
    EXPECT_EQ(Call(context, 31, 4, 12), (std::vector<float>{0, 0, 105, 105, s, s, s, s, s, s, s, s}));
}

TEST(Functions, StrokeLinesStartFromAMarkedFirstBar) {
    AnalysisContext context = StrokeLineBars();
    // With a top on position 0, the first stretch runs from 0 at level 100.
    context.bars[0].strokeMark = 1.0F;  // first bar a top: level 100 from position 0
    const float s = kSentinel;
    // The bottom at position 2 is written again by the next stretch (105).
    EXPECT_EQ(Call(context, 31, 12, 12),
              (std::vector<float>{100, 100, 105, 105, 105, 105, 105, 105, 105, s, s, s}));
    // With no end marked, neither line has a stretch, so nothing is written.
    AnalysisContext unmarked = WithBars(5);
    EXPECT_EQ(Call(unmarked, 31, 5, 5), std::vector<float>(5, s));
}

TEST(Functions, FractalMarksNeedSixBars) {
    AnalysisContext context;
    const std::vector<float> highs{10, 12, 11, 13, 9}, lows{9, 10.5F, 10, 12, 8};
    // Five bars are too few for function 1, which writes 0 on every slot.
    EXPECT_EQ(CallFunction(context, 1, 5, highs, lows, highs), std::vector<float>(5, 0.0F));
}

TEST(Functions, LoadMergedHighsShowsTheMergeGroup) {
    AnalysisContext context;
    const std::vector<float> highs{10, 12, 11.5F, 11.8F}, lows{9, 10, 10.5F, 10.6F};
    // Bars 3 and 4 (11.5/10.5 and 11.8/10.6) lie inside bar 2 (12/10), so all three show that
    // group's high of 12.
    EXPECT_EQ(CallFunction(context, 99, 4, highs, lows, highs), (std::vector<float>{10, 12, 12, 12}));
    // A zero-length load writes nothing and leaves the context with no bars.
    EXPECT_EQ(CallFunction(context, 99, 0, highs, lows, highs), std::vector<float>(4, kSentinel));
    EXPECT_TRUE(context.bars.empty());
}

TEST(Functions, HostileSeriesDoNotCrash) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> a{nan, inf, -inf, 0, -1, 1e38F, -0.0F, 1e-45F, nan, 5, 5, 5, 5, 5, 5, 5, 0, 3};
    std::vector<float> b(a.rbegin(), a.rend());
    std::vector<float> c(a.size(), 0.0F);
    AnalysisContext context;
    // One context is shared by every function and length, so whatever one call leaves behind
    // becomes input to the next; the only check is that nothing lands at or beyond max(dataLen,
    // 0).
    for (const FunctionInfo& f : Functions()) {
        for (std::int32_t dataLen : {static_cast<std::int32_t>(a.size()), 0, -1, 3}) {
            std::vector<float> out(a.size(), kSentinel);
            f.run(context, HostCall{dataLen, out.data(), a.data(), b.data(), c.data()});
            for (std::size_t k = std::max(dataLen, 0); k < out.size(); ++k) {
                EXPECT_EQ(out[k], kSentinel) << f.number << " wrote past dataLen " << dataLen;
            }
        }
    }
}

TEST(FunctionTable, HoldsAllFortyTwoFunctionsAscending) {
    std::vector<std::uint16_t> numbers;
    for (const FunctionInfo& f : Functions()) {
        numbers.push_back(f.number);
        EXPECT_NE(f.run, nullptr) << f.number;
        EXPECT_NE(f.hostEntry, nullptr) << f.number;
        // FindFunction must return the address of the very row in Functions(), not a copy of it.
        EXPECT_EQ(FindFunction(f.number), &f);
    }
    // The registry must list exactly the numbers the support list gives, in that ascending order.
    EXPECT_EQ(numbers, testing::AllFunctionNumbers());
    // The host's table: the same rows in the same order, then {0, null}.
    const CalcFuncEntry* row = FunctionTable();
    // The rows are packed: their fields are read by value, never bound to a reference.
    auto numberOf = [](const CalcFuncEntry* r) -> std::uint16_t { return r->number; };
    auto functionOf = [](const CalcFuncEntry* r) -> CalcFunc { return r->function; };
    for (const FunctionInfo& f : Functions()) {
        EXPECT_EQ(numberOf(row), f.number);
        EXPECT_EQ(functionOf(row), f.hostEntry);
        ++row;
    }
    // A row of number 0 and a null function ends the host's table.
    EXPECT_EQ(numberOf(row), 0);
    EXPECT_EQ(functionOf(row), nullptr);
}

}  // namespace
}  // namespace qorb::detail
