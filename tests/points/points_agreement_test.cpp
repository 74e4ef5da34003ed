// The point finder against the plain reference, on thousands of generated
// series at both levels, under every rule set, zone mode and point option.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>

#include "qorb/history.h"
#include "qorb/points.h"
#include "tests/points/reference_points.h"
#include "tests/support/sample_data.h"

namespace qorb {
namespace {

using testing::PriceSeries;

// Random walks with changing volatility and trend, so that long moves, zones
// and reversals all occur.
PriceSeries Walk(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> step(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    PriceSeries p;
    double price = 100.0, drift = 0.0, vol = 0.5;
    for (std::size_t k = 0; k < n; ++k) {
        if (unit(rng) < 0.03) drift = (unit(rng) - 0.5) * 0.6;
        if (unit(rng) < 0.02) vol = 0.2 + unit(rng);
        price = std::max(5.0, price + drift + vol * step(rng));
        const double range = vol * (0.3 + unit(rng));
        const float close = static_cast<float>(std::round(price * 100) / 100);
        p.close.push_back(close);
        p.high.push_back(static_cast<float>(std::round((price + range * unit(rng)) * 100) / 100));
        p.low.push_back(static_cast<float>(std::round((price - range * unit(rng)) * 100) / 100));
        p.high.back() = std::max(p.high.back(), close);
        p.low.back() = std::min(p.low.back(), close);
    }
    return p;
}

std::string Describe(const Point& p) {
    return std::string(NameOf(p.kind)) + " " + std::string(NameOf(p.level)) + " bar " + std::to_string(p.bar) +
           " zone " + std::to_string(p.zone) + " strengths " + std::to_string(p.firstStrength) + " " +
           std::to_string(p.secondStrength);
}

TEST(PointsAgreement, FinderAgreesWithReferenceOnGeneratedSeries) {
    std::array<std::array<std::size_t, 6>, 2> seen{};  // [level][kind]
    std::mt19937 rng(2024);
    constexpr int kSeries = 2500;
    for (int i = 0; i < kSeries; ++i) {
        const std::size_t n = 40 + rng() % 1400;
        const PriceSeries p = Walk(n, static_cast<std::uint32_t>(i * 7919 + 1));
        Options options;
        options.strokeRule = static_cast<StrokeRule>(rng() % 9);
        options.separation = static_cast<SeparationTest>(rng() % 4);
        options.zoneMode = rng() % 4 == 0 ? ZoneMode::kWholeRange : ZoneMode::kPerSegment;
        PointOptions po;
        po.levels = PointLevels::kBoth;
        po.strength = rng() % 2 == 0 ? StrengthMeasure::kArea : StrengthMeasure::kPeak;
        po.divergenceRatio = std::array{1.0, 0.5, 1.5, 3.0}[rng() % 4];
        po.minZones = static_cast<std::int32_t>(1 + rng() % 3);
        if (rng() % 5 == 0) po.momentum = MomentumOptions{5, 13, 4};
        const Analysis a = Analyze(p.high, p.low, p.close, options);
        // With more than one zone asked for, the groups as they stood when each leaving leg ended.
        std::map<std::size_t, Analysis> prefixes;
        const reference::PrefixAnalysis prefix = [&](std::size_t bars) -> const Analysis& {
            auto it = prefixes.find(bars);
            if (it == prefixes.end()) {
                it = prefixes.emplace(bars, Analyze(std::span(p.high).first(bars), std::span(p.low).first(bars),
                                                    std::span(p.close).first(bars), options))
                         .first;
            }
            return it->second;
        };
        const auto find = [&] {
            return po.minZones > 1 ? FindPoints(a, p.close, po, reference::GroupSizes(prefix))
                                   : FindPoints(a, p.close, po);
        };
        const std::vector<Point> fast = find();
        const std::vector<Point> slow = reference::Points(a, p.close, po, po.minZones > 1 ? prefix : reference::PrefixAnalysis{});
        ASSERT_EQ(fast.size(), slow.size()) << "series " << i << " (" << n << " bars)";
        for (std::size_t k = 0; k < fast.size(); ++k) {
            ASSERT_EQ(fast[k], slow[k]) << "series " << i << ": " << Describe(fast[k]) << " vs " << Describe(slow[k]);
            ++seen[static_cast<std::size_t>(fast[k].level)][static_cast<std::size_t>(fast[k].kind)];
        }
        // The form without the prefixes counts the zones of the whole analysis.
        if (po.minZones > 1 && i % 10 == 0) {
            EXPECT_EQ(FindPoints(a, p.close, po), reference::Points(a, p.close, po)) << "series " << i;
        }
        // The whole-series form follows the series bar by bar: on a few of the series.
        if (i % 40 == 0 && n <= 700) {
            EXPECT_EQ(FindPoints(p.high, p.low, p.close, options, po), slow) << "series " << i;
        }
        // One level alone is the same as its part of both.
        if (i % 10 == 0) {
            po.levels = PointLevels::kSegment;
            std::vector<Point> segmentOnly;
            for (const Point& q : fast) {
                if (q.level == Level::kSegment) segmentOnly.push_back(q);
            }
            EXPECT_EQ(find(), segmentOnly);
        }
    }
    // The generated series must exercise every kind at both levels.
    for (std::size_t level = 0; level < 2; ++level) {
        for (std::size_t kind = 0; kind < 6; ++kind) {
            EXPECT_GT(seen[level][kind], 0U) << NameOf(static_cast<Level>(level)) << " "
                                             << NameOf(static_cast<PointKind>(kind));
        }
    }
    std::string counts;
    for (std::size_t level = 0; level < 2; ++level) {
        for (std::size_t kind = 0; kind < 6; ++kind) counts += " " + std::to_string(seen[level][kind]);
    }
    RecordProperty("counts", counts);
    std::printf("points seen (stroke B1..S3, segment B1..S3):%s\n", counts.c_str());
}

TEST(PointsAgreement, MomentumMatchesThePlainHistogram) {
    const PriceSeries p = Walk(500, 3);
    EXPECT_EQ(Momentum(p.close), reference::Histogram(p.close, 12, 26, 9));
    EXPECT_EQ(Momentum(p.close, {3, 7, 2}), reference::Histogram(p.close, 3, 7, 2));
    EXPECT_TRUE(Momentum({}).empty());
}

}  // namespace
}  // namespace qorb
