// The resumed bar stages (loading with inclusion merging, fractal marking),
// the resumed stroke marking and the kept leg lists against a fresh load,
// marking and build of every prefix, every field of every bar and leg, after
// every new bar, every chunk and every revision of the last bar.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "bars/resume.h"
#include "segments/position_set.h"
#include "segments/resume.h"
#include "strokes/resume.h"
#include "zones/resume.h"
#include "context/analysis_context.h"
#include "context/limits.h"
#include "tests/stream/growing_series.h"

namespace qorb::detail {
namespace {

using testing::PriceSeries;

// Every field by its bits (the record has no padding).
void ExpectSameBars(const std::vector<BarRecord>& fresh, const std::vector<BarRecord>& resumed, const std::string& where) {
    ASSERT_EQ(fresh.size(), resumed.size()) << where;
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        ASSERT_EQ(std::memcmp(&fresh[k], &resumed[k], sizeof(BarRecord)), 0)
            << where << ": bar " << k << " merged " << fresh[k].mergedHigh << "/" << resumed[k].mergedHigh << " "
            << fresh[k].mergedLow << "/" << resumed[k].mergedLow << " fractal " << fresh[k].fractalMark << "/"
            << resumed[k].fractalMark << " direction " << fresh[k].direction << "/" << resumed[k].direction;
    }
}

// The stroke rule set and separation test, when the strokes are marked too.
struct StrokeOptions {
    std::int32_t rule, separation;
};

// Every field of every leg.
void ExpectSameLegs(const std::vector<LegRecord>& fresh, const std::vector<LegRecord>& kept, const std::string& where) {
    auto fields = [](const LegRecord& l) {
        return std::tuple(l.seq, l.topIndex, l.bottomIndex, l.topPrice, l.bottomPrice, l.direction, l.mark, l.gap);
    };
    ASSERT_EQ(fresh.size(), kept.size()) << where;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        ASSERT_TRUE(fields(fresh[i]) == fields(kept[i]))
            << where << ": leg " << i << " seq " << fresh[i].seq << "/" << kept[i].seq << " top bar "
            << fresh[i].topIndex << "/" << kept[i].topIndex << " bottom bar " << fresh[i].bottomIndex << "/"
            << kept[i].bottomIndex;
    }
}

void ExpectSameSegmentList(const std::vector<SegmentRecord>& fresh, const std::vector<SegmentRecord>& kept,
                           const std::string& where) {
    auto fields = [](const SegmentRecord& r) {
        return std::tuple(r.seq, r.topIndex, r.bottomIndex, r.topPrice, r.bottomPrice, r.direction);
    };
    ASSERT_EQ(fresh.size(), kept.size()) << where;
    for (std::size_t i = 0; i < fresh.size(); ++i) ASSERT_TRUE(fields(fresh[i]) == fields(kept[i])) << where << " " << i;
}

// Every field by its bits.
void ExpectSameZones(const std::vector<ZoneRecord>& fresh, const std::vector<ZoneRecord>& kept, const std::string& where) {
    ASSERT_EQ(fresh.size(), kept.size()) << where;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        ASSERT_EQ(std::memcmp(&fresh[i], &kept[i], sizeof(ZoneRecord)), 0)
            << where << ": zone " << i << " group " << fresh[i].group << "/" << kept[i].group;
    }
}

std::vector<BarRecord> FreshBars(const PriceSeries& s, std::optional<StrokeOptions> strokes) {
    AnalysisContext context;
    context.LoadBars(s.size(), s.high.data(), s.low.data(), s.close.data());
    context.MarkFractals();
    if (strokes) context.MarkStrokes(strokes->rule, strokes->separation);
    return context.bars;
}

// How a test may break the major level's resume on purpose, to show that
// the checks below catch a resume that keeps too much.
enum class Break : std::uint8_t {
    kNothing,
    // The major marking handed the segment list as it stood at its last
    // update: the legs the segments since would make never reach it, and a
    // marking with no leg changed or added takes itself to end as it did.
    kMajorIgnoresNewLegs,
};

// The marking steps the updates took in all.
struct StepsRun {
    std::size_t segment = 0, major = 0;
};

// Grows `target` bar by bar (now and then a chunk), revising the last bar
// before it closes, and checks the resumed bars after every change.
StepsRun GrowAndCheck(const PriceSeries& target, std::uint32_t seed, const std::string& name,
                      std::optional<StrokeOptions> strokeOptions = std::nullopt, std::size_t checkEvery = 1,
                      Break broken = Break::kNothing) {
    StepsRun stepsRun;
    std::mt19937 random(seed);
    PriceSeries grown;
    std::vector<BarRecord> bars;
    ResumableBars stages;
    ResumableStrokes strokes(strokeOptions ? strokeOptions->rule : 0, strokeOptions ? strokeOptions->separation : 0);
    ResumableLegs legs;
    ResumableSegments segments;
    ResumableSegmentZones zones;
    ResumableMajorSegments major;
    std::size_t segmentsAtLastMajorUpdate = 0;
    ResumableSegmentZones majorZones;
    AnalysisContext lent;  // the lists ResumableSegments lends to the zone builder
    std::vector<std::size_t> endBars;
    std::size_t updates = 0;
    auto check = [&](const std::string& what) {
        stages.Update(bars, grown.size(), grown.high.data(), grown.low.data(), grown.close.data());
        if (strokeOptions) {
            strokes.Update(bars, stages.SettledBefore());
            endBars.clear();
            for (std::size_t k = 0; k < bars.size(); ++k) {
                if (bars[k].strokeMark != 0.0F) endBars.push_back(k);
            }
            legs.Update(bars, endBars, std::min(stages.ChangedFrom(), strokes.ChangedFrom()));
            if (static_cast<std::int64_t>(bars.size()) >= kSegmentMinimumBars) {
                segments.Update(bars.size(), legs);
                stepsRun.segment += segments.StepsRun();
                const std::size_t changedFrom =
                    std::min({stages.ChangedFrom(), strokes.ChangedFrom(), stages.Reloaded()});
                segments.MarkBars(bars, changedFrom);
                segments.SwapLegs(lent.upLegs, lent.downLegs);
                segments.SwapList(lent.segments);
                zones.Update(lent, segments.KeptSegments(), segments.ChangedUp(), segments.ChangedDown());
                segments.SwapLegs(lent.upLegs, lent.downLegs);
                segments.SwapList(lent.segments);
                if (static_cast<std::int64_t>(bars.size()) >= kMajorSegmentMinimumBars) {
                    std::span<const SegmentRecord> list = segments.List();
                    std::size_t kept = segments.KeptSegments();
                    if (broken == Break::kMajorIgnoresNewLegs) {
                        list = list.first(std::min(list.size(), std::max(segmentsAtLastMajorUpdate, kept)));
                        kept = std::min(kept, list.size());
                        segmentsAtLastMajorUpdate = segments.List().size();
                    }
                    major.Update(bars, list, kept, segments.MarkedBars(), std::min(changedFrom, segments.MarksFrom()));
                    stepsRun.major += major.StepsRun();
                }
                if (static_cast<std::int64_t>(bars.size()) >= kMajorZoneMinimumBars) {
                    major.SwapLegs(lent.upLegs, lent.downLegs);
                    major.SwapList(lent.segments);
                    majorZones.Update(lent, major.KeptSegments(), major.ChangedUp(), major.ChangedDown());
                    major.SwapLegs(lent.upLegs, lent.downLegs);
                    major.SwapList(lent.segments);
                }
            }
        }
        if (++updates % checkEvery != 0 && grown.high.size() != target.high.size()) return;
        const std::string where = name + " seed " + std::to_string(seed) + " " + what + " at bar " +
                                  std::to_string(grown.high.size()) +
                                  (strokeOptions ? " rule " + std::to_string(strokeOptions->rule) + "/" +
                                                       std::to_string(strokeOptions->separation)
                                                 : "");
        AnalysisContext fresh;
        fresh.bars = FreshBars(grown, strokeOptions);
        if (strokeOptions) {
            // The leg lists kept from update to update against a fresh build from the marks.
            fresh.BuildLegLists();
            ExpectSameLegs(fresh.upLegs, legs.Up(), where + " rising legs");
            ExpectSameLegs(fresh.downLegs, legs.Down(), where + " falling legs");
        }
        if (strokeOptions && !::testing::Test::HasFatalFailure() &&
            static_cast<std::int64_t>(bars.size()) >= kSegmentMinimumBars) {
            // The resumed segment marking against a fresh one: every field
            // of every leg (marks, gaps and the ends the searches merged),
            // the segment marks on the bars (compared with the bars below)
            // and the segment list.
            fresh.MarkSegments(0);
            ExpectSameLegs(fresh.upLegs, segments.Up(), where + " marked rising legs");
            ExpectSameLegs(fresh.downLegs, segments.Down(), where + " marked falling legs");
            ExpectSameSegmentList(fresh.segments, segments.List(), where + ": segment list");
            std::vector<std::size_t> marked;
            for (std::size_t k = 0; k < fresh.bars.size(); ++k) {
                if (fresh.bars[k].segmentMark != 0) marked.push_back(k);
            }
            EXPECT_EQ(marked, segments.MarkedBars()) << where << ": bars with a segment mark";
            // The kept zones against the segment zones built afresh, every field by its bits.
            fresh.zones.clear();
            fresh.BuildSegmentZones();
            ExpectSameZones(fresh.zones, zones.Zones(), where + ": segment zones");
        }
        if (strokeOptions && !::testing::Test::HasFatalFailure() &&
            static_cast<std::int64_t>(bars.size()) >= kMajorSegmentMinimumBars) {
            // The resumed major segment marking against a fresh one on the
            // segment list just built: every field of every marked major leg,
            // the bars it marked (their marks are compared with the bars
            // below), the major segment list and the kept major zones.
            fresh.MarkMajorSegments();
            ExpectSameLegs(fresh.upLegs, major.Up(), where + " marked rising major legs");
            ExpectSameLegs(fresh.downLegs, major.Down(), where + " marked falling major legs");
            std::vector<std::size_t> marked;
            for (const LegRecord& leg : fresh.upLegs) marked.push_back(static_cast<std::size_t>(leg.bottomIndex) - 1);
            for (const LegRecord& leg : fresh.downLegs) marked.push_back(static_cast<std::size_t>(leg.topIndex) - 1);
            std::ranges::sort(marked);
            EXPECT_EQ(marked, major.MarkedBars()) << where << ": bars with a major mark";
            if (static_cast<std::int64_t>(bars.size()) >= kMajorZoneMinimumBars) {
                fresh.endBars.clear();  // every bar
                fresh.FindMajorZones();
                ExpectSameSegmentList(fresh.segments, major.List(), where + ": major segment list");
                ExpectSameZones(fresh.zones, majorZones.Zones(), where + ": major zones");
            }
        }
        if (!::testing::Test::HasFatalFailure()) ExpectSameBars(fresh.bars, bars, where);
    };
    std::size_t k = 0;
    while (k < target.high.size() && !::testing::Test::HasFatalFailure()) {
        const std::size_t chunk = random() % 6 == 0 ? 1 + random() % 12 : 1;
        const std::size_t end = std::min(target.high.size(), k + chunk);
        for (; k < end; ++k) {
            grown.high.push_back(target.high[k]);
            grown.low.push_back(target.low[k]);
            grown.close.push_back(target.close[k]);
        }
        if (random() % 3 == 0) {
            // The last bar still forming, then as it closes.
            const auto forming = testing::FormingBar(grown.high.back(), grown.low.back(), grown.close.back(), random);
            const float h = grown.high.back(), l = grown.low.back(), c = grown.close.back();
            grown.high.back() = forming.high;
            grown.low.back() = forming.low;
            grown.close.back() = forming.close;
            check("forming");
            grown.high.back() = h;
            grown.low.back() = l;
            grown.close.back() = c;
        }
        check(chunk > 1 ? "chunk" : "append");
    }
    return stepsRun;
}

TEST(ResumableBars, EqualAFreshLoadOfEveryPrefix) {
    for (const testing::GrowingShape& shape : testing::GrowingShapes()) {
        for (std::uint32_t seed : {1U, 2U, 3U}) {
            GrowAndCheck(shape.make(900, seed), seed, shape.name);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(ResumableBars, EqualAFreshLoadOfEveryPrefixOfTheSample) {
    GrowAndCheck(testing::SamplePrices(), 5, "sample");
}

// The degenerate shapes the resume points cannot get past: every bar inside
// the next (one merge group), one price throughout (one run of equal prices),
// and fewer than six bars (no fractals at all).
TEST(ResumableBars, OneGroupOneRunAndTooFewBars) {
    PriceSeries staircase, flat, few;
    for (int k = 0; k < 300; ++k) {
        staircase.high.push_back(10.0F + 0.25F * static_cast<float>(k));
        staircase.low.push_back(9.0F);
        staircase.close.push_back(9.5F);
        flat.high.push_back(5.0F);
        flat.low.push_back(4.0F);
        flat.close.push_back(4.5F);
    }
    for (int k = 0; k < 5; ++k) {
        few.high.push_back(static_cast<float>(3 + k % 2));
        few.low.push_back(static_cast<float>(1 + k % 2));
        few.close.push_back(2.0F);
    }
    GrowAndCheck(staircase, 1, "staircase");
    GrowAndCheck(flat, 2, "flat");
    GrowAndCheck(few, 3, "five bars");
}

// The strokes resumed from their checkpoint against a fresh marking of
// every prefix, under every rule set and separation test, and the leg lists
// kept between updates against a fresh build from those marks.
TEST(ResumableStrokes, EqualAFreshMarkingOfEveryPrefix) {
    for (const testing::GrowingShape& shape : testing::GrowingShapes()) {
        const PriceSeries target = shape.make(500, 4);
        for (std::int32_t rule = 0; rule < 9; ++rule) {
            for (std::int32_t separation = 0; separation < 4; ++separation) {
                GrowAndCheck(target, static_cast<std::uint32_t>(rule * 4 + separation), shape.name,
                             StrokeOptions{rule, separation});
                if (HasFatalFailure()) return;
            }
        }
    }
}

// How many steps a segment marking of the whole series from its first leg takes.
std::size_t StepsFromTheStart(const PriceSeries& s, StrokeOptions options) {
    const std::vector<BarRecord> bars = FreshBars(s, options);
    std::vector<std::size_t> endBars;
    for (std::size_t k = 0; k < bars.size(); ++k) {
        if (bars[k].strokeMark != 0.0F) endBars.push_back(k);
    }
    ResumableLegs legs;
    legs.Update(bars, endBars, 0);
    ResumableSegments segments;
    segments.Update(bars.size(), legs);
    return segments.StepsRun();
}

// Past 4,096 bars the sets of marked bars take a third level: a long series,
// checked at every 41st update and at its end. The segment marking resumes:
// following the series takes a small share of the steps that marking every
// prefix from the first leg would take (about half the last one's steps per bar).
TEST(ResumableStrokes, EqualAFreshMarkingOnALongSeries) {
    const PriceSeries walk = testing::RandomWalk(6000, 21);
    for (std::int32_t rule : {0, 2, 7}) {
        const std::size_t steps = GrowAndCheck(walk, 3, "long walk", StrokeOptions{rule, 0}, 41).segment;
        if (HasFatalFailure()) return;
        const std::size_t everyPrefix = walk.high.size() * StepsFromTheStart(walk, {rule, 0}) / 2;
        EXPECT_LT(steps * 10, everyPrefix) << "rule " << rule;
    }
}

// The major level needs many segments: a 4,000-bar series of every shape
// makes a few dozen major legs, a 30,000-bar walk a few hundred. Checked at
// every 13th (61st) update and at the end: the marked major legs, their
// marks on the bars, the major segment list and the major zones against a
// fresh build.
TEST(ResumableMajorSegments, EqualAFreshMarkingOnLongSeries) {
    for (const testing::GrowingShape& shape : testing::GrowingShapes()) {
        const PriceSeries target = shape.make(4000, 8);
        for (std::int32_t rule : {0, 7}) {
            GrowAndCheck(target, 5, shape.name, StrokeOptions{rule, 1}, 13);
            if (HasFatalFailure()) return;
        }
    }
    GrowAndCheck(testing::RandomWalk(30000, 12), 7, "long walk", StrokeOptions{0, 0}, 61);
}

// The checks above catch a resume that keeps too much: a major segment
// marking that takes itself to end as it did when the search that found
// nothing last has new legs to read misses the major ends they make.
TEST(ResumableMajorSegments, ABrokenResumeIsCaught) {
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        GrowAndCheck(testing::RandomWalk(30000, 12), 7, "long walk", StrokeOptions{0, 0}, 61,
                     Break::kMajorIgnoresNewLegs);
    }
    ASSERT_GT(failures.size(), 0) << "a major level that keeps everything went unnoticed";
    bool major = false;
    for (int i = 0; i < failures.size(); ++i) {
        major = major || std::string(failures.GetTestPartResult(i).message()).find("major") != std::string::npos;
    }
    EXPECT_TRUE(major) << failures.GetTestPartResult(0).message();
}

TEST(ResumableStrokes, EqualAFreshMarkingOfEveryPrefixOfTheSample) {
    for (std::int32_t rule = 0; rule < 9; ++rule) {
        GrowAndCheck(testing::SamplePrices(), 9, "sample", StrokeOptions{rule, rule % 4});
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace qorb::detail

namespace qorb::detail {
namespace {

// The nearest member before a position, by walking back over a plain list.
Position PlainLastBefore(const std::vector<bool>& members, std::size_t limit) {
    for (std::size_t p = std::min(limit, members.size()); p-- > 0;) {
        if (members[p]) return p;
    }
    return kNone;
}

// A set of positions grown the way the resumed segment marking grows its
// sets of marked legs: from empty, past one word, 64 words and 4,096 words
// (a new summary level each time), cut back before the last members and
// grown again; against a plain list after every change.
TEST(PositionSet, GrowsAndShrinksLikeAPlainList) {
    std::mt19937 random(7);
    PositionSet set(0);
    std::vector<bool> plain;
    auto check = [&](const std::string& where) {
        for (int q = 0; q < 20; ++q) {
            const std::size_t limit = random() % (plain.size() + 2);
            ASSERT_EQ(set.LastBefore(limit), PlainLastBefore(plain, limit)) << where << " limit " << limit;
        }
        ASSERT_EQ(set.LastBefore(plain.size()), PlainLastBefore(plain, plain.size())) << where;
    };
    for (const std::size_t size : {std::size_t{1}, std::size_t{70}, std::size_t{5000}, std::size_t{300000}}) {
        // Grow, with a sparse scatter of members (the deeper levels must find them).
        const std::size_t from = plain.size();
        set.Resize(size);
        plain.resize(size, false);
        for (std::size_t p = from; p < size; p += 1 + random() % 997) {
            set.Assign(p, true);
            plain[p] = true;
        }
        check("grown to " + std::to_string(size));
        // Give up the tail: its members first, as the marking takes its steps back.
        const std::size_t cut = size - size / 3;
        for (std::size_t p = cut; p < size; ++p) {
            if (plain[p]) set.Assign(p, false);
        }
        set.Resize(cut);
        plain.resize(cut);
        check("cut to " + std::to_string(cut));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace qorb::detail
