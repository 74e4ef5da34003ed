// Hand-built price series whose strokes, segments and zones are known, one
// row per way a point must or must not appear; each row is also run mirrored
// (every price p becomes 200 - p), where the buy points turn into sell points.
//
// A series is a start price and legs of (bars, price): each leg moves the
// middle price in equal steps to its target; a bar's high and low lie 0.25
// either side and its close on the middle. The shapes used below:
//
//   rise  50 -> 100 in three strokes, then a falling segment: 100 -> 60 (E),
//   a zone of three rising legs 60-70, 62-69, 63-68 (band 61.75 .. 69.25),
//   12 gentle bars to 55 (L: a lower low on less momentum, B1 at bar 86),
//   75, back to 65 (B2 at bar 100), 85, back to 78 (B3 at bar 114: above the
//   band), 95, back to 88 (above the band again, but the zone has its B3), 100.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "qorb/points.h"

namespace qorb {
namespace {

struct Series {
    std::vector<float> high, low, close;
};

// With `threeStrokes`, each leg is drawn as three strokes of its bars each:
// 60% of the way, back to 35%, then to its target, so that the legs of the
// list become segments and the analysis one level up has zones of them.
Series Build(double start, const std::vector<std::pair<int, double>>& legs, bool mirror, bool threeStrokes = false) {
    Series s;
    auto push = [&](double mid) {
        if (mirror) mid = 200.0 - mid;
        s.close.push_back(static_cast<float>(mid));
        s.high.push_back(static_cast<float>(mid + 0.25));
        s.low.push_back(static_cast<float>(mid - 0.25));
    };
    double price = start;
    push(price);
    for (const auto& [bars, to] : legs) {
        const double from = price;
        const std::vector<double> targets =
            threeStrokes ? std::vector<double>{from + 0.6 * (to - from), from + 0.35 * (to - from), to}
                         : std::vector<double>{to};
        for (const double target : targets) {
            for (int k = 1; k <= bars; ++k) push(price + (target - price) * k / bars);
            price = target;
        }
    }
    return s;
}

using Legs = std::vector<std::pair<int, double>>;
const Legs kRise{{8, 70}, {5, 64}, {8, 85}, {5, 78}, {8, 100}};
const Legs kZone{{10, 60}, {6, 70}, {6, 62}, {6, 69}, {6, 63}, {6, 68}};
const Legs kAfter{{8, 75}, {6, 65}, {8, 85}, {6, 78}, {8, 95}, {6, 88}, {8, 100}};

Legs Join(std::initializer_list<Legs> parts) {
    Legs all;
    for (const Legs& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Expected {
    PointKind kind;  // as a buy point; mirrored rows expect the sell point
    std::size_t bar;
    std::size_t zone;
    Status status = Status::kConfirmed;
    std::optional<std::size_t> voided = std::nullopt;  // the bar that voided a B1
};

struct Fixture {
    std::string name;
    double start;
    Legs legs;
    std::vector<std::tuple<std::size_t, std::size_t, int>> zones;  // startBar, endBar, kind of the buy shape
    std::vector<Expected> points;
    PointOptions options = {};
    std::function<void(Analysis&)> edit = nullptr;  // records changed before the points are found
};

PointKind Mirrored(PointKind kind) {
    switch (kind) {
        case PointKind::kB1: return PointKind::kS1;
        case PointKind::kB2: return PointKind::kS2;
        case PointKind::kB3: return PointKind::kS3;
        case PointKind::kS1: return PointKind::kB1;
        case PointKind::kS2: return PointKind::kB2;
        case PointKind::kS3: return PointKind::kB3;
    }
    return kind;
}

PointOptions Ratio(double r) {
    PointOptions o;
    o.divergenceRatio = r;
    return o;
}

PointOptions MinZones(int n) {
    PointOptions o;
    o.minZones = n;
    return o;
}

const std::vector<Fixture>& Fixtures() {
    using enum PointKind;
    static const std::vector<Fixture> fixtures = {
        {"B1 B2 B3; the second pullback above the band is no second B3 on the same zone", 50,
         Join({kRise, kZone, {{12, 55}}, kAfter}), {{44, 74, -1}},
         {{kB1, 86, 0}, {kB2, 100, 0}, {kB3, 114, 0}}},
        {"no divergence: the leaving leg is the stronger one (a short E, a long fall as L)", 50,
         Join({kRise, {{6, 92}, {6, 98}, {6, 93}, {6, 97}, {6, 94}, {6, 96}, {8, 60}}, kAfter}), {{40, 58, -1}},
         {{kS3, 86, 0}}},
        {"no divergence: strength(L) 3.64 is not below 0.15 x strength(E) 20.37", 50,
         Join({kRise, kZone, {{12, 55}}, kAfter}), {{44, 74, -1}}, {{kB3, 114, 0}}, Ratio(0.15)},
        {"divergence just inside the ratio: 3.64 < 0.2 x 20.37", 50, Join({kRise, kZone, {{12, 55}}, kAfter}),
         {{44, 74, -1}}, {{kB1, 86, 0}, {kB2, 100, 0}, {kB3, 114, 0}}, Ratio(0.2)},
        {"no new low: L ends above E's low", 50, Join({kRise, kZone, {{12, 61}}, kAfter}), {{44, 74, -1}},
         {{kB3, 114, 0}}},
        {"no new low: L ends on E's low exactly", 50, Join({kRise, kZone, {{12, 60}}, kAfter}), {{44, 74, -1}},
         {{kB3, 114, 0}}},
        {"min zones 2: a segment with one zone gives no B1", 50, Join({kRise, kZone, {{12, 55}}, kAfter}),
         {{44, 74, -1}}, {{kB3, 114, 0}}, MinZones(2)},
        {"a lower bottom right after B1 voids it (the B1 carries its bar): no B2 at the higher bottom after", 50,
         Join({kRise, kZone, {{12, 55}, {6, 61}, {6, 50}}, kAfter}), {{44, 74, -1}},
         {{kB1, 86, 0, Status::kConfirmed, 98}, {kS3, 92, 0}, {kB3, 126, 0}}},
        {"the bottom at bar 99 is withdrawn: no point there, B2 and B3 on the next bottom", 50,
         Join({kRise, kZone, {{12, 55}, {8, 75}, {5, 65}, {2, 80}, {6, 70}, {8, 85}, {6, 78}, {8, 95}, {6, 88}, {8, 100}}}), {{44, 74, -1}},
         {{kB1, 86, 0}, {kB2, 107, 0}, {kB3, 107, 0}}},
        {"B3 on the provisional last end", 50, Join({kRise, kZone, {{12, 55}, {8, 75}, {6, 65}, {8, 85}, {4, 80}}}),
         {{44, 74, -1}}, {{kB1, 86, 0}, {kB2, 100, 0}, {kB3, 112, 0, Status::kProvisional}}},
        {"B2 and B3 on the provisional last end, in the unfinished segment", 50,
         Join({kRise, kZone, {{12, 55}, {8, 75}, {3, 70}}}), {{13, 34, -1}, {44, 74, -1}},
         {{kS3, 50, 0}, {kB1, 86, 1}, {kB2, 97, 1, Status::kProvisional}, {kB3, 97, 1, Status::kProvisional}}},
        {"E missing: no leg ends where the zone starts", 50, Join({kRise, kZone, {{12, 55}}, kAfter}),
         {{45, 74, -1}}, {{kB3, 114, 0}}, {}, [](Analysis& a) { a.zones[0].startBar = 45; }},
        {"L missing: no falling leg starts at or after the zone's end (nor any rising leg for a B3)", 50,
         Join({kRise, kZone, {{12, 55}}, kAfter}), {{44, 129, -1}}, {}, {},
         [](Analysis& a) { a.zones[0].endBar = 129; }},
    };
    return fixtures;
}

TEST(PointsFixtures, EachShapeGivesExactlyItsPoints) {
    for (const Fixture& f : Fixtures()) {
        for (const bool mirror : {false, true}) {
            SCOPED_TRACE(f.name + (mirror ? " (mirrored)" : ""));
            const Series s = Build(f.start, f.legs, mirror);
            Analysis a = Analyze(s.high, s.low, s.close);
            if (f.edit) f.edit(a);
            // The structure is the one the row was designed on.
            ASSERT_EQ(a.zones.size(), f.zones.size());
            for (std::size_t z = 0; z < f.zones.size(); ++z) {
                const auto [start, end, kind] = f.zones[z];
                EXPECT_EQ(a.zones[z].startBar, start);
                EXPECT_EQ(a.zones[z].endBar, end);
                EXPECT_EQ(a.zones[z].kind, mirror ? -kind : kind);
            }
            if (f.name.find("withdrawn") != std::string::npos) {
                // Bar 99 is an end the analysis withdrew.
                bool withdrawn = false;
                for (const Move& m : a.strokes) withdrawn |= m.endBar == 99 && m.status == Status::kWithdrawn;
                EXPECT_TRUE(withdrawn);
            }
            const std::vector<Point> points = FindPoints(a, s.close, f.options);
            ASSERT_EQ(points.size(), f.points.size());
            for (std::size_t i = 0; i < points.size(); ++i) {
                const Expected& e = f.points[i];
                const Point& p = points[i];
                EXPECT_EQ(p.kind, mirror ? Mirrored(e.kind) : e.kind) << "point " << i;
                EXPECT_EQ(p.bar, e.bar) << "point " << i;
                EXPECT_EQ(p.zone, e.zone) << "point " << i;
                EXPECT_EQ(p.status, e.status) << "point " << i;
                EXPECT_EQ(p.voidedBar, e.voided) << "point " << i;
                EXPECT_EQ(p.level, Level::kStroke);
                const bool buy = p.kind == PointKind::kB1 || p.kind == PointKind::kB2 || p.kind == PointKind::kB3;
                EXPECT_EQ(p.side, buy ? Side::kBottom : Side::kTop);
                EXPECT_EQ(p.second.endBar, p.bar);
                EXPECT_EQ(p.price, buy ? s.low[p.bar] : s.high[p.bar]);
            }
        }
    }
}

// The shape of the first row drawn in three strokes a leg: segments of its
// legs, two major zones, and at the segment level an S3 (the rally from
// 61.75 to 69.25 at bar 186 stays below the band 77.75 .. 85.25 the fall
// to 59.75 left) and a B3 on the provisional last end. Not mirrored: the
// major zones of the mirrored shape differ (one zone), as the analysis
// builds them.
TEST(PointsFixtures, SegmentLevelPointsOneLevelUp) {
    for (const bool mirror : {false}) {
        const Series s = Build(50, Join({kRise, kZone, {{12, 55}}, kAfter}), mirror, true);
        const Analysis a = Analyze(s.high, s.low, s.close);
        ASSERT_EQ(a.majorZones.size(), 2U);
        EXPECT_EQ(a.majorZones[0].startBar, 63U);
        EXPECT_EQ(a.majorZones[0].endBar, 132U);
        EXPECT_EQ(a.majorZones[1].startBar, 150U);
        EXPECT_EQ(a.majorZones[1].endBar, 204U);
        PointOptions segment;
        segment.levels = PointLevels::kSegment;
        const std::vector<Point> points = FindPoints(a, s.close, segment);
        ASSERT_EQ(points.size(), 2U);
        EXPECT_EQ(points[0].kind, mirror ? PointKind::kB3 : PointKind::kS3);
        EXPECT_EQ(points[0].bar, 186U);
        EXPECT_EQ(points[0].zone, 0U);
        EXPECT_EQ(points[0].status, Status::kConfirmed);
        EXPECT_EQ(points[0].first.startBar, 150U);  // the segment that fell below the band
        EXPECT_EQ(points[1].kind, mirror ? PointKind::kS3 : PointKind::kB3);
        EXPECT_EQ(points[1].bar, 400U);
        EXPECT_EQ(points[1].zone, 1U);
        EXPECT_EQ(points[1].status, Status::kProvisional);
        for (const Point& p : points) EXPECT_EQ(p.level, Level::kSegment);
        // Both levels: the same segment points among the stroke points, told apart by level.
        PointOptions both;
        both.levels = PointLevels::kBoth;
        std::vector<Point> fromBoth;
        for (const Point& p : FindPoints(a, s.close, both)) {
            if (p.level == Level::kSegment) fromBoth.push_back(p);
        }
        EXPECT_EQ(fromBoth, points);
    }
}

TEST(PointsFixtures, TheDivergencePointRecordsWhatItCompared) {
    const Series s = Build(50, Join({kRise, kZone, {{12, 55}}, kAfter}), false);
    const Analysis a = Analyze(s.high, s.low, s.close);
    const std::vector<Point> points = FindPoints(a, s.close);
    ASSERT_FALSE(points.empty());
    const Point& b1 = points.front();
    ASSERT_EQ(b1.kind, PointKind::kB1);
    EXPECT_EQ(b1.first.startBar, 34U);
    EXPECT_EQ(b1.first.endBar, 44U);
    EXPECT_EQ(b1.second.startBar, 74U);
    EXPECT_EQ(b1.second.endBar, 86U);
    EXPECT_EQ(b1.price, 54.75F);
    const std::vector<double> h = Momentum(s.close);
    EXPECT_EQ(b1.firstStrength, LegStrength(h, b1.first, StrengthMeasure::kArea));
    EXPECT_EQ(b1.secondStrength, LegStrength(h, b1.second, StrengthMeasure::kArea));
    EXPECT_LT(b1.secondStrength, b1.firstStrength);
    // The peak measure judges the same legs by their largest bar.
    PointOptions peak;
    peak.strength = StrengthMeasure::kPeak;
    const std::vector<Point> byPeak = FindPoints(a, s.close, peak);
    ASSERT_FALSE(byPeak.empty());
    EXPECT_EQ(byPeak.front().firstStrength, LegStrength(h, b1.first, StrengthMeasure::kPeak));
    EXPECT_LE(byPeak.front().firstStrength, b1.firstStrength);
    // Only the stroke level has zones here: the segment level finds nothing.
    PointOptions segment;
    segment.levels = PointLevels::kSegment;
    EXPECT_TRUE(FindPoints(a, s.close, segment).empty());
    EXPECT_THROW((void)FindPoints(a, std::span(s.close).first(10)), std::invalid_argument);
}

TEST(PointsFixtures, StrengthCountsOnlyTheLegsOwnSignStartExcluded) {
    const std::vector<double> h{9.0, 1.0, -2.0, 3.0, 0.5, -7.0};
    const Move up{0, 4, 1, 2, Direction::kUp, Status::kConfirmed};
    EXPECT_EQ(LegStrength(h, up, StrengthMeasure::kArea), 1.0 + 3.0 + 0.5);
    EXPECT_EQ(LegStrength(h, up, StrengthMeasure::kPeak), 3.0);
    const Move down{1, 5, 2, 1, Direction::kDown, Status::kConfirmed};
    EXPECT_EQ(LegStrength(h, down, StrengthMeasure::kArea), 2.0 + 7.0);
    EXPECT_EQ(LegStrength(h, down, StrengthMeasure::kPeak), 7.0);
}

TEST(PointsFixtures, MomentumIsTheHistogramOfSeededEmas) {
    // fast 1 follows the closes, slow 3 has factor 0.5, signal 1 follows the difference: histogram 0.
    const std::vector<float> close{10, 12, 11};
    EXPECT_EQ(Momentum(close, {1, 3, 1}), (std::vector<double>{0, 0, 0}));
    // signal 3: slow 10, 11, 11, so difference 0, 1, 0; signal 0, 0.5, 0.25; histogram 0, 0.5, -0.25.
    EXPECT_EQ(Momentum(close, {1, 3, 3}), (std::vector<double>{0, 0.5, -0.25}));
}

TEST(PointsFixtures, WhatFollowedIsMeasuredInThePointsDirection) {
    const std::vector<float> close{100, 90, 110, 120, 80};
    Point buy{};
    buy.kind = PointKind::kB1;
    buy.side = Side::kBottom;
    buy.bar = 0;
    const auto two = FollowPoint(close, buy, 2);
    ASSERT_TRUE(two);
    EXPECT_DOUBLE_EQ(two->change, 0.10);
    EXPECT_DOUBLE_EQ(two->against, 0.10);
    EXPECT_FALSE(FollowPoint(close, buy, 5));
    EXPECT_TRUE(FollowPoint(close, buy, 4));
    Point sell = buy;
    sell.kind = PointKind::kS1;
    sell.side = Side::kTop;
    sell.bar = 2;
    const auto s2 = FollowPoint(close, sell, 2);
    ASSERT_TRUE(s2);
    EXPECT_DOUBLE_EQ(s2->change, (110.0 - 80.0) / 110.0);
    EXPECT_DOUBLE_EQ(s2->against, 10.0 / 110.0);

    FollowedStats stats({1, 2});
    stats.Add(close, std::vector<Point>{buy, sell});
    buy.bar = 1;
    stats.Add(close, std::vector<Point>{buy});
    const auto rows = stats.Summary();
    ASSERT_EQ(rows.size(), 4U);  // B1 at 1 and 2 bars, S1 at 1 and 2 bars
    EXPECT_EQ(rows[0].kind, PointKind::kB1);
    EXPECT_EQ(rows[0].horizon, 1U);
    EXPECT_EQ(rows[0].count, 2U);  // -10% and +22.2%
    EXPECT_DOUBLE_EQ(rows[0].sharePositive, 0.5);
    EXPECT_DOUBLE_EQ(rows[0].medianChange, (-0.1 + 20.0 / 90.0) / 2.0);
    EXPECT_EQ(rows[2].kind, PointKind::kS1);
    EXPECT_EQ(rows[2].count, 1U);
}

}  // namespace
}  // namespace qorb
