// The analysis API: the per-bar columns against the host's own path, the
// records against the marks they are decoded from, the state against the
// records, and many threads at once against one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "qorb/analysis.h"
#include "tests/support/sample_data.h"

namespace qorb {
namespace {

using testing::PriceSeries;
using testing::RandomWalk;
using testing::SamplePrices;

// Passes the series' three price columns, with default options unless options are given.
Analysis AnalyzeSeries(const PriceSeries& p, const Options& options = {}) {
    return Analyze(p.high, p.low, p.close, options);
}

TEST(AnalysisApi, EmptyAndTinySeries) {
    // Lengths run from empty up to 64, including the neighbouring pairs 21/22 and 63/64; every
    // column must still hold exactly one value per bar.
    for (std::int32_t n : {0, 1, 2, 5, 21, 22, 63, 64}) {
        PriceSeries p = RandomWalk(n, 3);
        const Analysis a = AnalyzeSeries(p);
        EXPECT_EQ(a.bars, static_cast<std::size_t>(n));
        EXPECT_EQ(a.state.bars, static_cast<std::size_t>(n));
        for (const BarColumn& column : a.columns) EXPECT_EQ(column.values.size(), static_cast<std::size_t>(n)) << column.name;
    }
}

// The typed accessors name the columns `qorb analyze` writes under those names,
// and name none where the analysis has no columns.
TEST(AnalysisApi, TypedColumnsAreTheNamedOnes) {
    const Analysis a = AnalyzeSeries(SamplePrices());
    const struct {
        const BarColumn* typed;
        const char* name;
    } cases[] = {{a.MergedHigh(), "merged_high"}, {a.MergedLow(), "merged_low"},
                 {a.SegmentCandidate(), "segment_candidate"}};
    for (const auto& c : cases) {
        ASSERT_NE(c.typed, nullptr) << c.name;
        // The accessor must return the very column that lookup by name finds, not just an equal
        // one.
        EXPECT_EQ(c.typed, a.Column(c.name)) << c.name;
        EXPECT_EQ(c.typed->name, c.name);
    }
    // A default-constructed Analysis has no columns, so every accessor returns null.
    const Analysis none;
    EXPECT_EQ(none.MergedHigh(), nullptr);
    EXPECT_EQ(none.MergedLow(), nullptr);
    EXPECT_EQ(none.SegmentCandidate(), nullptr);
}

TEST(AnalysisApi, UnequalLengthsAreRefused) {
    const std::vector<float> three(3, 1.0F), two(2, 1.0F);
    // Only one argument in each call is shorter. The (void) discards the result, since the call is
    // expected to throw before returning.
    EXPECT_THROW((void)Analyze(three, two, three), std::invalid_argument);
    EXPECT_THROW((void)AnalyzeState(three, three, two), std::invalid_argument);
}

TEST(AnalysisApi, StateAloneEqualsTheStateOfTheWholeAnalysis) {
    // Every stroke rule in both zone modes, on the sample and on a random walk whose seed changes
    // with the rule.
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

// The ends a chain of marks holds: bars whose mark is an end (confirmed or
// provisional), of alternating sides, an end of the side taken last passed over.
struct MarkedEnd {
    std::size_t bar;
    int side;  // +1 top, -1 bottom
    bool provisional;
};

// A bar counts as an end when its mark is plus or minus the confirmed or the provisional value. A
// provisional value of 0 turns that second test off, so unmarked bars never count. A repeated side
// is skipped, so the first end of a run wins. With confirmed 1 and provisional 10, the marks 1, 0,
// 1, -10 give a top at bar 0 and a provisional bottom at bar 3.
std::vector<MarkedEnd> EndsOf(const BarColumn& marks, float confirmed, float provisional) {
    std::vector<MarkedEnd> ends;
    for (std::size_t k = 0; k < marks.values.size(); ++k) {
        const float m = marks.values[k];
        int side = 0;
        bool isProvisional = false;
        if (m == confirmed || m == -confirmed) side = m > 0 ? 1 : -1;
        if (provisional != 0.0F && (m == provisional || m == -provisional)) {
            side = m > 0 ? 1 : -1;
            isProvisional = true;
        }
        if (side == 0 || (!ends.empty() && ends.back().side == side)) continue;
        ends.push_back({k, side, isProvisional});
    }
    return ends;
}

// The records of a level walk the same ends as its mark column, at the merged prices.
void ExpectChainMatchesMarks(const Analysis& a, const std::vector<Move>& moves, const char* column, float confirmed,
                             float provisional, bool tailFromPrices) {
    const BarColumn& marks = *a.Column(column);
    const BarColumn& high = *a.Column("merged_high");
    const BarColumn& low = *a.Column("merged_low");
    std::vector<Move> chain;
    // Withdrawn moves are not part of the chain that the marks spell out.
    for (const Move& m : moves) {
        if (m.status != Status::kWithdrawn) chain.push_back(m);
    }
    std::vector<MarkedEnd> ends = EndsOf(marks, confirmed, provisional);
    // Here the last provisional move ends at a bar taken from the prices rather than from a mark,
    // so that end comes from the record itself.
    if (tailFromPrices && !chain.empty() && chain.back().status == Status::kProvisional) {
        ends.push_back({chain.back().endBar, chain.back().direction == Direction::kUp ? 1 : -1, true});
    }
    // n ends make n - 1 moves, and fewer than two ends make none.
    ASSERT_EQ(chain.size(), ends.size() < 2 ? 0 : ends.size() - 1) << column;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const Move& m = chain[i];
        const MarkedEnd& from = ends[i];
        const MarkedEnd& to = ends[i + 1];
        EXPECT_EQ(m.startBar, from.bar) << column << " " << i;
        EXPECT_EQ(m.endBar, to.bar) << column << " " << i;
        EXPECT_EQ(m.direction, to.side > 0 ? Direction::kUp : Direction::kDown) << column << " " << i;
        EXPECT_EQ(m.status, to.provisional ? Status::kProvisional : Status::kConfirmed) << column << " " << i;
        // A top is priced at the merged high of its bar and a bottom at the merged low.
        EXPECT_EQ(m.startPrice, from.side > 0 ? high.values[from.bar] : low.values[from.bar]);
        EXPECT_EQ(m.endPrice, to.side > 0 ? high.values[to.bar] : low.values[to.bar]);
        EXPECT_LT(m.startBar, m.endBar);
    }
}

void ExpectRecordsMatchMarks(const Analysis& a) {
    // Each level marks confirmed ends with plus or minus 1. Provisional ends are 10 for strokes
    // and 100 for segments; major segments have no provisional mark, hence 0.
    ExpectChainMatchesMarks(a, a.strokes, "stroke_mark", 1.0F, 10.0F, false);
    ExpectChainMatchesMarks(a, a.segments, "segment_mark", 1.0F, 100.0F, false);
    ExpectChainMatchesMarks(a, a.majorSegments, "major_segment_mark", 1.0F, 0.0F, true);

    // Every withdrawn end closes one withdrawn stroke, from the nearest earlier end of the other side.
    const BarColumn& strokeMarks = *a.Column("stroke_mark");
    std::vector<std::size_t> withdrawnEnds;
    // -1 means that no end of that side has been seen yet.
    std::ptrdiff_t lastTop = -1, lastBottom = -1;
    for (std::size_t k = 0; k < strokeMarks.values.size(); ++k) {
        const float m = strokeMarks.values[k];
        // The bar is checked before it updates lastTop or lastBottom, so its own mark is never its
        // start. Withdrawn ends (plus or minus 2) also become the latest end of their side.
        if ((m == 2.0F && lastBottom >= 0) || (m == -2.0F && lastTop >= 0)) withdrawnEnds.push_back(k);
        if (m == 1.0F || m == 2.0F) lastTop = static_cast<std::ptrdiff_t>(k);
        if (m == -1.0F || m == -2.0F) lastBottom = static_cast<std::ptrdiff_t>(k);
    }
    std::vector<std::size_t> withdrawnRecords;
    for (const Move& m : a.strokes) {
        if (m.status != Status::kWithdrawn) continue;
        withdrawnRecords.push_back(m.endBar);
        EXPECT_EQ(std::abs(strokeMarks.values[m.endBar]), 2.0F);
        // A stroke that starts at a top (positive mark) must go down.
        EXPECT_EQ(strokeMarks.values[m.startBar] > 0, m.direction == Direction::kDown);
    }
    // Compared as vectors, so withdrawn records must also come in the bar order of their ends.
    EXPECT_EQ(withdrawnRecords, withdrawnEnds);

    // Fractals are the bars marked +-1 in fractal_mark.
    const BarColumn& fractalMarks = *a.Column("fractal_mark");
    std::size_t fractals = 0;
    // Fractal records must be in bar order, one for each non-zero mark.
    for (std::size_t k = 0; k < fractalMarks.values.size(); ++k) {
        if (fractalMarks.values[k] != 0.0F) {
            ASSERT_LT(fractals, a.fractals.size());
            EXPECT_EQ(a.fractals[fractals].bar, k);
            EXPECT_EQ(a.fractals[fractals].side == Side::kTop, fractalMarks.values[k] > 0);
            ++fractals;
        }
    }
    EXPECT_EQ(fractals, a.fractals.size());

    // The zone painted last shows its fields over its bars; every zone's move holds it.
    auto expectLastZonePainted = [&](const std::vector<Zone>& zones, const std::vector<Move>& moves, const char* prefix) {
        if (zones.empty()) return;
        const Zone& z = zones.back();
        const std::string p = prefix;
        // The bars checked run from startBar + 1 to endBar - 2, and never past the last bar.
        for (std::size_t k = z.startBar + 1; k + 1 < z.endBar && k < a.bars; ++k) {
            EXPECT_EQ(a.Column(p + "band_top")->At(k), z.bandTop) << p << k;
            EXPECT_EQ(a.Column(p + "band_bottom")->At(k), z.bandBottom) << p << k;
            EXPECT_EQ(a.Column(p + "band_mid")->At(k), z.bandMid) << p << k;
            EXPECT_EQ(a.Column(p + "number")->At(k), static_cast<float>(z.number)) << p << k;
            EXPECT_EQ(a.Column(p + "leg_count")->At(k), static_cast<float>(z.legCount)) << p << k;
        }
        for (const Zone& zone : zones) {
            if (!zone.move) continue;
            ASSERT_LT(*zone.move, moves.size());
            // A zone never starts before the move it belongs to.
            EXPECT_LE(moves[*zone.move].startBar, zone.startBar);
        }
    };
    expectLastZonePainted(a.zones, a.segments, "zone_");
    // Major zone columns are checked only on series of at least 64 bars.
    if (a.bars >= 64) expectLastZonePainted(a.majorZones, a.majorSegments, "major_zone_");
}

TEST(AnalysisApi, RecordsWalkTheSameEndsAsTheMarks) {
    std::vector<PriceSeries> series = {SamplePrices()};
    // Random walks of 300 * seed squared bars, from 300 up to 10800.
    for (std::uint32_t seed = 1; seed <= 6; ++seed) series.push_back(RandomWalk(static_cast<std::int32_t>(300 * seed * seed), seed));
    std::size_t strokes = 0, withdrawn = 0, segments = 0, zones = 0, majors = 0, majorZones = 0;
    for (int rule = 0; rule <= 8; ++rule) {
        for (const PriceSeries& p : series) {
            SCOPED_TRACE(::testing::Message() << "rule " << rule << ", " << p.size() << " bars");
            const Analysis a = AnalyzeSeries(p, {static_cast<StrokeRule>(rule), SeparationTest::kBothClear, ZoneMode::kPerSegment});
            ExpectRecordsMatchMarks(a);
            // An ASSERT that fails inside the helper only returns from the helper, so the test
            // stops here.
            if (HasFatalFailure()) return;
            strokes += a.strokes.size();
            for (const Move& m : a.strokes) withdrawn += m.status == Status::kWithdrawn ? 1 : 0;
            segments += a.segments.size();
            zones += a.zones.size();
            majors += a.majorSegments.size();
            majorZones += a.majorZones.size();
        }
    }
    // The series reach every level, so the walk above compared something.
    EXPECT_GT(strokes, 1000U);
    EXPECT_GT(withdrawn, 100U);
    EXPECT_GT(segments, 100U);
    EXPECT_GT(zones, 50U);
    EXPECT_GT(majors, 10U);
    EXPECT_GT(majorZones, 0U);
}

TEST(AnalysisApi, StateFollowsTheLastRecords) {
    const Analysis a = AnalyzeSeries(SamplePrices());
    const State& s = a.state;
    // The sample has 506 bars, so the last index is 505. A last end at bar 500 gives barsSinceEnd
    // 5.
    EXPECT_EQ(s.bars, 506U);
    EXPECT_EQ(s.lastClose, SamplePrices().close.back());
    ASSERT_TRUE(s.stroke.startBar);
    EXPECT_EQ(*s.stroke.startBar, a.strokes.back().startBar);
    ASSERT_TRUE(s.stroke.lastEndBar);
    EXPECT_EQ(*s.stroke.barsSinceEnd, 505U - *s.stroke.lastEndBar);
    EXPECT_EQ(a.Column("stroke_mark")->values[*s.stroke.lastEndBar], *s.stroke.lastEndSide == Side::kTop ? 1.0F : -1.0F);
    ASSERT_TRUE(s.zone);  // the sample's last segment has a zone
    // The zone in the state belongs to the last segment.
    EXPECT_EQ(s.zone->move, a.segments.size() - 1);
    EXPECT_EQ(s.closeVsZone, PlaceAgainst(s.lastClose, *s.zone));
    // Whole-range zones belong to no segment: no zone in the state, and it says so.
    const Analysis whole = AnalyzeSeries(SamplePrices(), {StrokeRule::kWithdraw4, SeparationTest::kBothClear, ZoneMode::kWholeRange});
    EXPECT_FALSE(whole.state.zone);
    EXPECT_EQ(whole.state.closeVsZone, Place::kNone);
    for (const Zone& z : whole.zones) EXPECT_FALSE(z.move);
}

// Every record list and the state must be equal. Columns are compared byte for byte, so a price
// that is not a number equals itself, while 0.0 and -0.0 differ.
void ExpectSame(const Analysis& a, const Analysis& b) {
    EXPECT_EQ(a.strokes, b.strokes);
    EXPECT_EQ(a.segments, b.segments);
    EXPECT_EQ(a.zones, b.zones);
    EXPECT_EQ(a.majorSegments, b.majorSegments);
    EXPECT_EQ(a.majorZones, b.majorZones);
    EXPECT_EQ(a.fractals, b.fractals);
    EXPECT_EQ(a.state, b.state);
    ASSERT_EQ(a.columns.size(), b.columns.size());
    for (std::size_t i = 0; i < a.columns.size(); ++i) {
        EXPECT_EQ(a.columns[i].written, b.columns[i].written);
        // Bit for bit; an empty column has no storage to compare.
        ASSERT_EQ(a.columns[i].values.size(), b.columns[i].values.size()) << a.columns[i].name;
        if (a.columns[i].values.empty()) continue;
        EXPECT_EQ(std::memcmp(a.columns[i].values.data(), b.columns[i].values.data(),
                              a.columns[i].values.size() * sizeof(float)), 0) << a.columns[i].name;
    }
}

TEST(AnalysisApi, ManyThreadsAtOnceEqualOneAtATime) {
    std::vector<PriceSeries> series;
    std::vector<Options> options;
    for (std::uint32_t i = 0; i < 8; ++i) {
        // Eight series of 2000 to 5500 bars. The option values cycle with i, so the threads run
        // different combinations.
        series.push_back(RandomWalk(static_cast<std::int32_t>(2000 + 500 * i), 100 + i));
        options.push_back({static_cast<StrokeRule>(i % 9), static_cast<SeparationTest>(i % 4), static_cast<ZoneMode>(i % 2)});
    }
    std::vector<Analysis> sequential;
    for (std::size_t i = 0; i < series.size(); ++i) sequential.push_back(AnalyzeSeries(series[i], options[i]));
    // Each thread writes only its own slot i of parallel and states.
    std::vector<Analysis> parallel(series.size());
    std::vector<State> states(series.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < series.size(); ++i) {
            threads.emplace_back([&, i] {
                // Each thread repeats the work three times; the slots keep what the last round
                // wrote.
                for (int round = 0; round < 3; ++round) {
                    parallel[i] = AnalyzeSeries(series[i], options[i]);
                    states[i] = AnalyzeState(series[i].high, series[i].low, series[i].close, options[i]);
                }
            });
        }
    }
    for (std::size_t i = 0; i < series.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSame(parallel[i], sequential[i]);
        EXPECT_EQ(states[i], sequential[i].state);
    }
}

TEST(AnalysisApi, AnAnalyzerReusedEqualsAFreshOne) {
    // Long then short then long again: nothing of one call may reach the next.
    Analyzer analyzer;
    Analysis reused;
    // The lengths alternate between long, short and empty.
    for (const std::int32_t n : {5000, 10, 0, 30, 70, 3000, 21}) {
        const PriceSeries p = RandomWalk(n, static_cast<std::uint32_t>(n) + 1);
        for (int mode = 0; mode <= 1; ++mode) {
            const Options options{StrokeRule::kExtreme4, SeparationTest::kBothClear, static_cast<ZoneMode>(mode)};
            SCOPED_TRACE(::testing::Message() << n << " bars, mode " << mode);
            analyzer.Analyze(p.high, p.low, p.close, options, reused);
            // A fresh free-function analysis of the same input is the reference.
            ExpectSame(reused, Analyze(p.high, p.low, p.close, options));
            EXPECT_EQ(analyzer.AnalyzeState(p.high, p.low, p.close, options), reused.state);
        }
    }
}

TEST(AnalysisApi, OptionNamesRoundTrip) {
    for (int i = 0; i <= 8; ++i) {
        const auto rule = static_cast<StrokeRule>(i);
        // Each of the 9 stroke rules and 4 separation tests must come back from its own name, and
        // an unknown name gives no rule.
        EXPECT_EQ(StrokeRuleFromName(NameOf(rule)), rule);
    }
    for (int i = 0; i <= 3; ++i) {
        const auto test = static_cast<SeparationTest>(i);
        EXPECT_EQ(SeparationTestFromName(NameOf(test)), test);
    }
    EXPECT_EQ(ZoneModeFromName("whole-range"), ZoneMode::kWholeRange);
    EXPECT_FALSE(StrokeRuleFromName("nope"));
}

}  // namespace
}  // namespace qorb
