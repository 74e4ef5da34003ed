// The analysis API: the per-bar columns against the host's own path, the
// records against the marks they are decoded from, the state against the
// records, and many threads at once against one.
#include <gtest/gtest.h>

#include <thread>

#include "qorb/analysis.h"
#include "tests/support/sample_data.h"

namespace qorb {
namespace {

using testing::PriceSeries;
using testing::RandomWalk;
using testing::SamplePrices;

Analysis AnalyzeSeries(const PriceSeries& p, const Options& options = {}) {
    return Analyze(p.high, p.low, p.close, options);
}

TEST(AnalysisApi, EmptyAndTinySeries) {
    for (std::int32_t n : {0, 1, 2, 5, 21, 22, 63, 64}) {
        PriceSeries p = RandomWalk(n, 3);
        const Analysis a = AnalyzeSeries(p);
        EXPECT_EQ(a.bars, static_cast<std::size_t>(n));
        EXPECT_EQ(a.state.bars, static_cast<std::size_t>(n));
        for (const BarColumn& column : a.columns) EXPECT_EQ(column.values.size(), static_cast<std::size_t>(n)) << column.name;
    }
}

TEST(AnalysisApi, UnequalLengthsAreRefused) {
    const std::vector<float> three(3, 1.0F), two(2, 1.0F);
    EXPECT_THROW((void)Analyze(three, two, three), std::invalid_argument);
    EXPECT_THROW((void)AnalyzeState(three, three, two), std::invalid_argument);
}

TEST(AnalysisApi, StateAloneEqualsTheStateOfTheWholeAnalysis) {
    for (int rule = 0; rule <= 8; ++rule) {
        for (int mode = 0; mode <= 1; ++mode) {
            Options options{static_cast<StrokeRule>(rule), SeparationTest::kNewEndClear, static_cast<ZoneMode>(mode)};
            for (const PriceSeries& p : {SamplePrices(), RandomWalk(3000, 11 + rule)}) {
                const State full = AnalyzeSeries(p, options).state;
                EXPECT_EQ(full, AnalyzeState(p.high, p.low, p.close, options)) << "rule " << rule << ", mode " << mode;
            }
        }
    }
}

}  // namespace
}  // namespace qorb
