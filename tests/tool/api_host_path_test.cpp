// The analysis API's per-bar columns are the host path's: the standard
// formula run through the table functions, bit for bit, with "left untouched"
// in the same positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qorb/analysis.h"
#include "tests/support/sample_data.h"
#include "tests/tool/host_path.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/formula.h"

namespace qorb::tool {
namespace {

// Copies the float's bytes into an integer so that columns are compared bit for bit: +0 and -0, or
// two NaNs with different payloads, count as different here even though == would treat them
// otherwise.
std::uint32_t Bits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Only high, low and close are carried over; every other PriceFile field keeps its default,
// because the formula and Analyze read only these three series.
PriceFile FileOf(const qorb::testing::PriceSeries& series) {
    PriceFile file;
    file.high = series.high;
    file.low = series.low;
    file.close = series.close;
    return file;
}

// Runs the standard formula through the table functions with a fresh context and compares it with
// qorb::Analyze column by column. Only columns the API returns are checked, each matched to the
// host column of the same name; if the host has that name twice, the last one wins. Host columns
// the API lacks are not checked.
void ExpectHostColumns(const PriceFile& file, const AnalysisOptions& hostOptions, const qorb::Options& options) {
    detail::AnalysisContext context;
    const auto calls = StandardFormula(hostOptions);
    const auto host = RunFormula(context, file, calls);
    const qorb::Analysis analysis = qorb::Analyze(file.high, file.low, file.close, options);
    // Without this an empty result would pass the loop below trivially.
    ASSERT_FALSE(analysis.columns.empty());
    for (const qorb::BarColumn& column : analysis.columns) {
        const Column* expected = nullptr;
        for (const Column& c : host) {
            if (c.name == column.name) expected = &c;
        }
        ASSERT_NE(expected, nullptr) << column.name;
        ASSERT_EQ(expected->values.size(), column.values.size());
        for (std::size_t k = 0; k < column.values.size(); ++k) {
            const float want = expected->values[k];
            // A NaN from the host path marks a bar left untouched, so the API must report no value
            // there rather than carry the NaN.
            if (std::isnan(want)) {
                ASSERT_FALSE(column.HasValue(k)) << column.name << " bar " << k;
            } else {
                ASSERT_TRUE(column.HasValue(k)) << column.name << " bar " << k;
                ASSERT_EQ(Bits(want), Bits(column.values[k])) << column.name << " bar " << k;
            }
        }
    }
}

TEST(AnalysisApiHostPath, EveryColumnEqualsTheStandardFormulaThroughTheTable) {
    // The 1-bar and 0-bar walks make the empty and single-bar cases go through the same comparison
    // as the long series.
    const std::vector<qorb::testing::PriceSeries> series = {
        qorb::testing::SamplePrices(), qorb::testing::RandomWalk(4000, 21), qorb::testing::RandomWalk(70, 4),
        qorb::testing::RandomWalk(30, 5), qorb::testing::RandomWalk(1, 6), qorb::testing::RandomWalk(0, 6)};
    // Tries every combination of the 9 stroke rules, 4 separation tests and 2 zone modes, 72 in
    // all, against each of the six series.
    for (int rule = 0; rule <= 8; ++rule) {
        for (int separation = 0; separation <= 3; ++separation) {
            for (int mode = 0; mode <= 1; ++mode) {
                const qorb::Options options{static_cast<qorb::StrokeRule>(rule),
                                            static_cast<qorb::SeparationTest>(separation),
                                            static_cast<qorb::ZoneMode>(mode)};
                for (const auto& s : series) {
                    SCOPED_TRACE(::testing::Message() << "rule " << rule << ", separation " << separation
                                                      << ", mode " << mode << ", " << s.size() << " bars");
                    // The host side gets the raw integers and the API side gets the enums cast
                    // from those same integers, so both run one configuration.
                    ExpectHostColumns(FileOf(s), {rule, separation, mode}, options);
                    // A failed ASSERT inside the helper only returns from the helper, so the test
                    // checks for it here and stops at the first mismatch.
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace qorb::tool
