// Call sequences a careless or hostile chart formula can make, run through the
// C entries on the process-wide context with fenced buffers: no call may
// write outside its output series, read past an input series, or leave the
// context in a state the next call trips over.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "fuzz/host_call_checker.h"
#include "plugin/function_registry.h"
#include "tests/support/sample_data.h"

namespace qorb::fuzzing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const std::vector<float> kZero{0.0F};

std::vector<std::uint16_t> Numbers() {
    std::vector<std::uint16_t> numbers;
    for (const detail::FunctionInfo& f : detail::Functions()) numbers.push_back(f.number);
    return numbers;
}

bool LoadsBars(std::uint16_t number) { return RuleFor(number) != nullptr && RuleFor(number)->bars == Bars::kLoaded; }

// Reads lists without changing any: the per-bar readers and the range fills.
bool OnlyReads(std::uint16_t number) {
    const CallRule* rule = RuleFor(number);
    return rule != nullptr && rule->bars == Bars::kKept && rule->lists == 0;
}

std::string Call(HostCallChecker& checker, std::uint16_t number, std::int32_t dataLen,
                 std::span<const float> b = kZero, std::span<const float> c = kZero) {
    return checker.Call(number, dataLen, kZero, b, c);
}

// Loads the first n bars of the shipped prices with function 1.
std::string Load(HostCallChecker& checker, std::int32_t n, std::uint16_t loader = 1) {
    const auto& prices = testing::SamplePrices();
    const auto head = [n](const std::vector<float>& v) { return std::span<const float>(v).first(n); };
    return checker.Call(loader, n, head(prices.high), head(prices.low), head(prices.close));
}

// A whole chart formula on the loaded bars: strokes, segments, candidates, zones, majors.
void RunStages(HostCallChecker& checker, std::int32_t n, float strokeRule = 0, float mode = 0) {
    const std::vector<float> rule{strokeRule}, zoneMode{mode};
    EXPECT_EQ(checker.Call(2, n, kZero, kZero, rule), "");
    for (std::uint16_t number : {3, 98, 3}) EXPECT_EQ(Call(checker, number, n), "");
    EXPECT_EQ(Call(checker, 4, n, kZero, zoneMode), "");
    EXPECT_EQ(Call(checker, 22, n), "");
    EXPECT_EQ(Call(checker, 23, n), "");
}

void CallEveryReader(HostCallChecker& checker, std::int32_t dataLen) {
    for (std::uint16_t number : Numbers()) {
        if (OnlyReads(number)) {
            EXPECT_EQ(Call(checker, number, dataLen), "") << number;
        }
    }
}

TEST(HostileInput, ZeroAndNegativeLengthsWriteNothingAndReadNothing) {
    for (std::int32_t dataLen : {0, -1, -300, INT32_MIN}) {
        for (std::uint16_t number : Numbers()) {
            HostCallChecker checker;
            ASSERT_EQ(Load(checker, 300), "");
            RunStages(checker, 300);
            EXPECT_EQ(Call(checker, number, dataLen), "") << number;
            EXPECT_EQ(checker.WrittenCount(), 0U);
            // An unguarded loader empties the bars; every other function changed
            // nothing, so the bars still answer the next call.
            const bool emptied = LoadsBars(number) && dataLen >= RuleFor(number)->guard;
            EXPECT_EQ(detail::GetContext().bars.size(), emptied ? 0U : 300U) << number;
        }
    }
}

TEST(HostileInput, FunctionsBeforeAnyLoad) {
    for (std::uint16_t number : Numbers()) {
        if (LoadsBars(number)) continue;
        HostCallChecker checker;
        for (std::int32_t dataLen : {1, 22, 64, 300}) {
            EXPECT_EQ(Call(checker, number, dataLen), "") << number;
        }
        EXPECT_TRUE(detail::GetContext().bars.empty());
    }
}

TEST(HostileInput, ShrinkingLoadsWithListsLeftFromTheLongerSeries) {
    for (float mode : {0.0F, 1.0F}) {
        HostCallChecker checker;
        ASSERT_EQ(Load(checker, 300), "");
        RunStages(checker, 300, 6, mode);
        // 120 bars now; legs, segments and zones still describe 300.
        ASSERT_EQ(Load(checker, 120), "");
        CallEveryReader(checker, 120);
        // The range fills clip or skip zones that reach past the series.
        CallEveryReader(checker, 60);
        // Stages on the stale lists: zones from long legs, majors from long segments.
        const std::vector<float> zoneMode{mode};
        EXPECT_EQ(Call(checker, 4, 120, kZero, zoneMode), "");
        CallEveryReader(checker, 120);
        EXPECT_EQ(Call(checker, 23, 120), "");
        CallEveryReader(checker, 120);
        EXPECT_EQ(Call(checker, 22, 120), "");
        EXPECT_EQ(Call(checker, 23, 120), "");
        CallEveryReader(checker, 120);
        // And back to the longer series, with what the short one left.
        ASSERT_EQ(Load(checker, 300, 99), "");
        CallEveryReader(checker, 300);
        RunStages(checker, 300, 3, mode);
        CallEveryReader(checker, 300);
    }
}

TEST(HostileInput, ReadersWithALengthOtherThanTheBars) {
    HostCallChecker checker;
    ASSERT_EQ(Load(checker, 300), "");
    RunStages(checker, 300);
    for (std::int32_t dataLen : {1, 21, 22, 62, 63, 64, 200, 299, 301, 1000}) CallEveryReader(checker, dataLen);
}

TEST(HostileInput, EveryStageTwiceInARow) {
    HostCallChecker checker;
    ASSERT_EQ(Load(checker, 400), "");
    const std::pair<std::uint16_t, float> stages[] = {{2, 6}, {3, 0}, {98, 0}, {4, 0}, {22, 0}, {23, 0}, {4, 1}};
    for (const auto& [number, parameter] : stages) {
        const std::vector<float> c{parameter};
        EXPECT_EQ(Call(checker, number, 400, kZero, c), "") << number;
        const std::vector<float> once(checker.Output().begin(), checker.Output().end());
        const std::vector<detail::ZoneRecord> zones = detail::GetContext().zones;
        EXPECT_EQ(Call(checker, number, 400, kZero, c), "") << number;
        const std::vector<float> twice(checker.Output().begin(), checker.Output().end());
        if (number == 4 || number == 23) {
            // Zone finding replaces its zones: a second run finds the same ones.
            ASSERT_EQ(detail::GetContext().zones.size(), zones.size()) << number;
            for (std::size_t k = 0; k < zones.size(); ++k) {
                EXPECT_EQ(detail::GetContext().zones[k].startIndex, zones[k].startIndex);
                EXPECT_EQ(detail::GetContext().zones[k].endIndex, zones[k].endIndex);
            }
        }
        if (number == 2) {
            // Strokes are rebuilt from the fractals alone: the same marks again.
            EXPECT_EQ(std::memcmp(once.data(), twice.data(), once.size() * sizeof(float)), 0);
        }
    }
    const auto& prices = testing::SamplePrices();
    for (std::uint16_t loader : {1, 94, 95, 99}) {
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(checker.Call(loader, 400, prices.high, prices.low, prices.close), "") << loader;
        }
    }
}

TEST(HostileInput, ParametersFarOutsideTheirRange) {
    ASSERT_NE(detail::FindFunction(2), nullptr);
    HostCallChecker checker;
    ASSERT_EQ(Load(checker, 300), "");
    const auto strokes = [&checker](float strokeRule, float zoneRule) {
        const std::vector<float> b{zoneRule}, c{strokeRule};
        EXPECT_EQ(checker.Call(2, 300, kZero, b, c), "") << strokeRule << ' ' << zoneRule;
        return std::vector<float>(checker.Output().begin(), checker.Output().end());
    };
    // A rule set outside 0 to 8 -- however far, or not a number at all -- is rule set 0.
    const std::vector<float> ruleSet0 = strokes(0, 0);
    for (float strokeRule : {1e9F, -1e9F, 9.0F, -1.0F, kNaN, kInf, -kInf, 2147483648.0F, 3e38F}) {
        EXPECT_EQ(strokes(strokeRule, 0), ruleSet0) << strokeRule;
    }
    // Separation rules outside 0 to 3 under the rule sets that read them.
    for (float zoneRule : {4.0F, -1.0F, 1e9F, kNaN, -kInf}) {
        for (float strokeRule : {7.0F, 8.0F}) strokes(strokeRule, zoneRule);
    }
    for (float variant : {kNaN, 1e9F, -kInf}) {
        EXPECT_EQ(Call(checker, 3, 300, kZero, std::vector<float>{variant}), "");
    }
    for (float mode : {kNaN, 1e9F, -1e9F, kInf, 1.9F, -0.5F}) {
        EXPECT_EQ(Call(checker, 4, 300, kZero, std::vector<float>{mode}), "") << mode;
    }
    const auto& prices = testing::SamplePrices();
    for (float strokeRule : {1e9F, kNaN, -kInf}) {
        const std::vector<float> b{kNaN}, c{strokeRule};
        EXPECT_EQ(checker.Call(94, 300, prices.high, b, c), "") << strokeRule;
    }
}

TEST(HostileInput, SeriesOfSpecialValues) {
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float max = std::numeric_limits<float>::max();
    const std::vector<std::vector<float>> series = {
        {kNaN}, {kInf}, {-kInf}, {-0.0F}, {denormal}, {max, -max}, {1e-30F, 1e30F},
        {kNaN, 1, kInf, 2, -kInf, 3}, {0, 0, 0, 1}, {-5, -4, -6, -3, -7}, {10, 10, 10, 10, 10, 10, 11},
    };
    for (const auto& values : series) {
        for (std::uint16_t loader : {1, 94, 95, 99}) {
            HostCallChecker checker;
            EXPECT_EQ(checker.Call(loader, 128, values, values, values), "") << loader;
            ASSERT_EQ(checker.Call(1, 128, values, std::vector<float>(values.rbegin(), values.rend()), values), "");
            RunStages(checker, 128, 6, 1);
            CallEveryReader(checker, 128);
        }
    }
}

}  // namespace
}  // namespace qorb::fuzzing
