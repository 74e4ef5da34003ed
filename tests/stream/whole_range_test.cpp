// Whole-range zones of a growing series. The chart is cut at its highest
// and lowest bars; the walk over the last stretch, from the later extreme to
// the last bar, resumes from a point it kept before the first changed leg.
// Checked on series whose extremes lie in their first bars (the last stretch
// is nearly the whole series, as on real prices) and on series whose new
// extremes keep moving the cut (on the later side only, and on alternate
// sides, which turns the three stretches over): after every append and
// every revision of the last bar, against a batch analysis of the prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>

#include "context/analysis_context.h"
#include "context/limits.h"
#include "qorb/stream.h"
#include "tests/stream/growing_series.h"
#include "zones/resume.h"

namespace qorb {
namespace {

using testing::PriceSeries;

// How a generated shape is bent so that the whole-range cut falls where a case wants it.
enum class Bend : std::uint8_t {
    kEarlyHighThenLow,  // a spike high at bar 7 and a deep low at bar 15
    kEarlyLowThenHigh,  // the same, the low first
    kFalling,           // a steady fall: new lows move the later end of the cut forward
    kWidening,          // swings that widen: each one a new extreme on the other side
};

struct BendCase {
    Bend bend;
    const char* name;
};
constexpr BendCase kBends[] = {
    {Bend::kEarlyHighThenLow, "early_high_then_low"},
    {Bend::kEarlyLowThenHigh, "early_low_then_high"},
    {Bend::kFalling, "falling"},
    {Bend::kWidening, "widening"},
};

PriceSeries Bent(const PriceSeries& base, Bend bend) {
    const std::size_t n = base.high.size();
    PriceSeries s;
    const double lift = 60.0 + 0.1 * static_cast<double>(n);  // keeps every price positive
    for (std::size_t k = 0; k < n; ++k) {
        const double x = static_cast<double>(k);
        double offset = lift;
        if (bend == Bend::kFalling) offset -= 0.08 * x;
        if (bend == Bend::kWidening) {
            // A triangle wave of period 120 bars whose height grows with the bar.
            const double phase = std::fmod(x, 120.0) / 120.0;
            const double triangle = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
            offset += (5.0 + 0.08 * x) * triangle;
        }
        // Moved by whole ticks, so that the shape keeps its own tick and its ties.
        const float by = testing::growing::Tick(offset);
        s.high.push_back(base.high[k] + by);
        s.low.push_back(base.low[k] + by);
        s.close.push_back(base.close[k] + by);
    }
    if (bend == Bend::kEarlyHighThenLow || bend == Bend::kEarlyLowThenHigh) {
        const float top = *std::ranges::max_element(s.high) + 25.0F;
        const float bottom = std::max(1.0F, *std::ranges::min_element(s.low) - 25.0F);
        const std::size_t high = bend == Bend::kEarlyHighThenLow ? 7 : 15;
        const std::size_t low = bend == Bend::kEarlyHighThenLow ? 15 : 7;
        s.high[high] = top;
        s.low[low] = bottom;
        s.close[low] = std::max(s.close[low], bottom);
    }
    return s;
}

void ExpectSameRecords(const Analysis& batch, const Stream& stream, const std::string& where) {
    ASSERT_EQ(stream.Bars(), batch.bars) << where;
    ASSERT_TRUE(std::ranges::equal(stream.Zones(), batch.zones)) << where << ": zones";
    ASSERT_TRUE(std::ranges::equal(stream.Segments(), batch.segments)) << where << ": segments";
    ASSERT_TRUE(std::ranges::equal(stream.MajorZones(), batch.majorZones)) << where << ": major zones";
    ASSERT_EQ(stream.State(), batch.state) << where;
}

// One bend under every stroke rule set and separation test, in whole-range
// mode; each option set grows one of the generated shapes (in turn), now and
// then appending a bar still forming and revising it as it closes.
class WholeRangeStream : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WholeRangeStream, EveryPrefixEqualsABatchAnalysis) {
    const BendCase& bend = kBends[GetParam()];
    const std::size_t n = 900;
    const auto& shapes = testing::GrowingShapes();
    for (int rule = 0; rule < 9; ++rule) {
        for (int separation = 0; separation < 4; ++separation) {
            const std::size_t shapeIndex = static_cast<std::size_t>(rule * 4 + separation) % shapes.size();
            const PriceSeries target = Bent(shapes[shapeIndex].make(n, 17 + static_cast<std::uint32_t>(rule)), bend.bend);
            const Options options{static_cast<StrokeRule>(rule), static_cast<SeparationTest>(separation),
                                  ZoneMode::kWholeRange};
            std::mt19937 random(static_cast<std::uint32_t>(rule * 4 + separation));
            testing::FedStream fed(options);
            const Stream& stream = fed.stream;
            const PriceSeries& grown = fed.series;
            auto check = [&](const std::string& what) {
                const std::string where = std::string(bend.name) + " " + shapes[shapeIndex].name + " options " +
                                          std::to_string(rule) + "/" + std::to_string(separation) + " bar " +
                                          std::to_string(grown.high.size() - 1) + " " + what;
                ExpectSameRecords(Analyze(grown.high, grown.low, grown.close, options), stream, where);
            };
            for (std::size_t k = 0; k < n && !HasFatalFailure(); ++k) {
                if (random() % 5 == 0) {
                    const auto forming = testing::FormingBar(target.high[k], target.low[k], target.close[k], random);
                    fed.Append(forming.high, forming.low, forming.close);
                    check("forming");
                    fed.ReviseLast(target.high[k], target.low[k], target.close[k]);
                } else {
                    fed.Append(target.high[k], target.low[k], target.close[k]);
                }
                check("closed");
            }
            if (HasFatalFailure()) return;
        }
    }
}

// Long series, on which the walks keep dozens of points: the shipped sample
// repeated end to end (its extremes in the first copy, the last stretch
// nearly all of it) and a random walk with both extremes early, each 20,000
// bars, checked every 101st bar and at the last, under three rule sets.
TEST(WholeRangeStreamLong, TheSampleRepeatedAndAWalkWithEarlyExtremes) {
    const std::size_t n = 20'000;
    const PriceSeries& sample = testing::SamplePrices();
    PriceSeries repeated;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = k % sample.high.size();
        repeated.high.push_back(sample.high[at]);
        repeated.low.push_back(sample.low[at]);
        repeated.close.push_back(sample.close[at]);
    }
    const PriceSeries walk = Bent(testing::RandomWalk(static_cast<std::int32_t>(n), 31), Bend::kEarlyLowThenHigh);
    const PriceSeries* const all[] = {&repeated, &walk};
    for (const PriceSeries* series : all) {
        for (int rule : {0, 4, 8}) {
            const Options options{static_cast<StrokeRule>(rule), SeparationTest::kBothClear, ZoneMode::kWholeRange};
            Stream stream(options);
            for (std::size_t k = 0; k < n; ++k) {
                stream.Append(series->high[k], series->low[k], series->close[k]);
                if (k % 101 != 100 && k + 1 != n) continue;
                const std::span<const float> h(series->high.data(), k + 1), l(series->low.data(), k + 1),
                    c(series->close.data(), k + 1);
                ExpectSameRecords(Analyze(h, l, c, options), stream,
                                  std::string(series == &walk ? "walk" : "sample repeated") + " rule " +
                                      std::to_string(rule) + " bar " + std::to_string(k));
                if (HasFatalFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, WholeRangeStream, ::testing::Range<std::size_t>(0, std::size(kBends)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return kBends[info.param].name; });

}  // namespace

namespace detail {
namespace {

// The marked leg lists of a fresh analysis of a prefix, and the whole-range
// zones a batch analysis finds on them.
struct Fresh {
    AnalysisContext context;
    WholeRangeCut cut;
};
void AnalyseFresh(const PriceSeries& s, std::size_t bars, std::int32_t rule, Fresh& fresh) {
    AnalysisContext& c = fresh.context;
    c.LoadBars(static_cast<std::int32_t>(bars), s.high.data(), s.low.data(), s.close.data());
    c.MarkFractals();
    c.MarkStrokes(rule, 0);
    c.MarkSegments(0);
    fresh.cut = WholeRangeCut{};
    for (std::size_t i = 1; i + 1 < c.bars.size(); ++i) fresh.cut.Take(c.bars[i], i);
    c.zones.clear();
    c.FindZones(1);
}

// Where two leg lists first differ, every field compared.
std::size_t FirstChangedLeg(const std::vector<LegRecord>& before, const std::vector<LegRecord>& after) {
    auto fields = [](const LegRecord& l) {
        return std::tuple(l.seq, l.topIndex, l.bottomIndex, l.topPrice, l.bottomPrice, l.direction, l.mark, l.gap);
    };
    std::size_t i = 0;
    while (i < before.size() && i < after.size() && fields(before[i]) == fields(after[i])) ++i;
    return i;
}

bool SameZones(const std::vector<ZoneRecord>& a, const std::vector<ZoneRecord>& b, std::size_t count) {
    return a.size() >= count && b.size() >= count &&
           (count == 0 || std::memcmp(a.data(), b.data(), count * sizeof(ZoneRecord)) == 0);
}

// The kept zones on the marked legs of every prefix, told exactly which legs
// changed: every zone by its bits against the batch zones, and the zones it
// says it kept as they were. Where the cut lies in the first bars, an update
// reads the legs from the last point its walk kept before the first changed
// leg: at most kPointEvery legs and the changed ones (and the last leg or two,
// which may reach the last bar), where rebuilding the last stretch would read
// nearly every leg.
TEST(ResumableWholeRangeZones, EqualTheBatchZonesOfEveryPrefixAndReadFewLegs) {
    struct Case {
        const char* name;
        std::size_t shape;
        Bend bend;
        std::int32_t rule;
        std::uint32_t seed;
    };
    const Case cases[] = {
        {"random walk, extremes early", 5, Bend::kEarlyHighThenLow, 0, 5},
        {"random walk, extremes early, low first", 5, Bend::kEarlyLowThenHigh, 4, 6},
        {"random walk, extremes early, rule 7", 5, Bend::kEarlyHighThenLow, 7, 8},
        {"random walk, falling", 5, Bend::kFalling, 2, 7},
        {"random walk, widening", 5, Bend::kWidening, 0, 5},
    };
    const std::size_t n = 3000;
    for (const Case& c : cases) {
        const PriceSeries s = Bent(testing::GrowingShapes()[c.shape].make(n, c.seed), c.bend);
        const bool early = c.bend == Bend::kEarlyHighThenLow || c.bend == Bend::kEarlyLowThenHigh;
        ResumableWholeRangeZones kept;
        AnalysisContext lent;
        std::vector<LegRecord> up, down;
        std::vector<ZoneRecord> before;
        for (std::size_t bars = static_cast<std::size_t>(kZoneMinimumBars); bars <= n; ++bars) {
            Fresh fresh;
            AnalyseFresh(s, bars, c.rule, fresh);
            const std::size_t changedUp = FirstChangedLeg(up, fresh.context.upLegs);
            const std::size_t changedDown = FirstChangedLeg(down, fresh.context.downLegs);
            up = fresh.context.upLegs;
            down = fresh.context.downLegs;
            lent.bars = fresh.context.bars;
            lent.upLegs = up;
            lent.downLegs = down;
            kept.Update(lent, fresh.cut, changedUp, changedDown);
            const std::string where = std::string(c.name) + " at bar " + std::to_string(bars - 1);
            ASSERT_EQ(kept.Zones().size(), fresh.context.zones.size()) << where;
            ASSERT_TRUE(SameZones(kept.Zones(), fresh.context.zones, kept.Zones().size())) << where;
            ASSERT_TRUE(SameZones(kept.Zones(), before, kept.KeptZones())) << where << ": kept " << kept.KeptZones();
            before = kept.Zones();
            if (early && bars > 200) {
                // The last stretch rises (made of the falling legs) when the high comes first.
                const bool rising = fresh.cut.pHigh < fresh.cut.pLow;
                const std::size_t size = rising ? down.size() : up.size();
                const std::size_t changed = std::min(size, rising ? changedDown : changedUp);
                EXPECT_LE(kept.LegsRead(), size - changed + ResumableWholeRangeZones::kPointEvery + 2) << where;
            }
        }
        // Enough legs that the walks keep points and resume from them (the
        // widening swings make long strokes: few legs, the cut turned over often).
        if (c.bend != Bend::kWidening) {
            EXPECT_GT(std::min(up.size(), down.size()), 2 * ResumableWholeRangeZones::kPointEvery) << c.name;
        }
    }
}

// Leg lists made up directly, changed anywhere: a leg's prices or the bar
// of its top changed far back (before points the walks kept), the last legs
// withdrawn, legs added and bars added; the cut is given. After every change
// the kept zones equal BuildWholeRangeZonesAt on the same lists, bit for bit.
TEST(ResumableWholeRangeZones, EqualTheBatchZonesAfterChangesAnywhereInTheLegs) {
    std::mt19937 random(29);
    for (int round = 0; round < 20; ++round) {
        AnalysisContext context;
        std::int32_t bar = 2;
        float price = 100;
        bool rising = random() % 2 == 0;
        // Each new leg runs from the last turning point to a new one a few bars on.
        auto addLeg = [&] {
            const std::int32_t next = bar + 1 + static_cast<std::int32_t>(random() % 6);
            const float step = 0.5F * static_cast<float>(1 + random() % 8);
            const float to = rising ? price + step : std::max(1.0F, price - step);
            LegRecord leg{static_cast<std::int32_t>(context.upLegs.size() + context.downLegs.size() + 2),
                          rising ? next : bar, rising ? bar : next, rising ? to : price, rising ? price : to,
                          rising ? +1 : -1, 0.0F, false};
            (rising ? context.upLegs : context.downLegs).push_back(leg);
            bar = next;
            price = to;
            rising = !rising;
        };
        for (int i = 0; i < 150; ++i) addLeg();
        // Extremes in the first bars, in either order.
        WholeRangeCut cut;
        cut.pHigh = round % 2 == 0 ? 3 : 9;
        cut.pLow = round % 2 == 0 ? 9 : 3;
        ResumableWholeRangeZones kept;
        for (int step = 0; step < 150; ++step) {
            std::size_t changedUp = context.upLegs.size(), changedDown = context.downLegs.size();
            const unsigned what = random() % 4;
            std::vector<LegRecord>& side = random() % 2 == 0 ? context.upLegs : context.downLegs;
            std::size_t& changed = &side == &context.upLegs ? changedUp : changedDown;
            if (what == 0 && !side.empty()) {
                // A price changed anywhere.
                const std::size_t at = random() % side.size();
                const float by = 0.5F * static_cast<float>(static_cast<int>(random() % 9) - 4);
                side[at].topPrice = std::max(side[at].topPrice + by, side[at].bottomPrice);
                changed = std::min(changed, at);
            } else if (what == 1 && !side.empty()) {
                // A top moved to a later bar, as an end search may move it.
                const std::size_t at = random() % side.size();
                side[at].topIndex += 1 + static_cast<std::int32_t>(random() % 3);
                bar = std::max(bar, side[at].topIndex);
                changed = std::min(changed, at);
            } else if (what == 2 && side.size() > 2) {
                // The last legs withdrawn.
                side.resize(side.size() - 1 - random() % 2);
                changed = std::min(changed, side.size());
            } else {
                for (unsigned i = random() % 4; i > 0; --i) addLeg();
            }
            context.bars.resize(static_cast<std::size_t>(bar) + random() % 3);
            kept.Update(context, cut, changedUp, changedDown);
            AnalysisContext fresh;
            fresh.bars = context.bars;
            fresh.upLegs = context.upLegs;
            fresh.downLegs = context.downLegs;
            BuildWholeRangeZonesAt(fresh, cut);
            const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step);
            ASSERT_EQ(kept.Zones().size(), fresh.zones.size()) << where;
            ASSERT_TRUE(SameZones(kept.Zones(), fresh.zones, fresh.zones.size())) << where;
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace qorb
