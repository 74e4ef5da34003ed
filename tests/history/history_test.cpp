// The history of a growing series against a plain reference: every prefix
// analysed again from the first bar with Analyze and FindPoints, and the whole
// record lists compared by identity (no record of where they changed). The
// events must be the same, event for event; applied from the start they must
// rebuild the records of every prefix; the sightings read from them must be
// those of the points of every prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "qorb/history.h"
#include "tests/history/allocation_count.h"
#include "tests/points/reference_points.h"
#include "tests/support/sample_data.h"

namespace qorb {
namespace {

using testing::PriceSeries;

// --- The plain reference ---------------------------------------------------------

using Key = std::array<std::size_t, 3>;
// Marks the third slot of a move's identity when the move is not withdrawn. Every live move of one
// start bar and direction therefore shares one identity whatever its end. A withdrawn move puts
// its end bar there, so withdrawn records with different ends stay apart.
constexpr std::size_t kNo = SIZE_MAX;

// Identity is the start bar, the direction (1 up, 0 otherwise) and, only when withdrawn, the end
// bar. An up stroke from bar 10 whose end goes from 14 to 17 keeps the key {10, 1, kNo}, so it is
// one record that moved. Withdrawn at 14, its key becomes {10, 1, 14}.
Key KeyOf(const Move& m) {
    return {m.startBar, m.direction == Direction::kUp ? 1U : 0U, m.status == Status::kWithdrawn ? m.endBar : kNo};
}
// A zone is known by its kind and start bar alone, so a change of end, legs or group keeps its
// identity. A negative kind wraps to a large size_t but stays distinct from every other kind.
Key KeyOf(const Zone& z) { return {static_cast<std::size_t>(static_cast<std::int64_t>(z.kind)), z.startBar, 0}; }
// A point is known by level, kind and bar, so a change of status or voiding bar is a change to one
// point, not a new one.
Key KeyOf(const Point& p) { return {static_cast<std::size_t>(p.level), static_cast<std::size_t>(p.kind), p.bar}; }

// Maps each record's identity to its index in the list. Two records of one identity fail the test
// without stopping it, and emplace keeps the first record's index.
template <class T>
std::map<Key, std::size_t> ByKey(const std::vector<T>& list) {
    std::map<Key, std::size_t> index;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(index.emplace(KeyOf(list[i]), i).second) << "two records of one identity at index " << i;
    }
    return index;
}

// The analysis and points of one prefix of a series: the two states the reference diffs between
// one bar or revision and the next.
struct Prefix {
    Analysis analysis;
    std::vector<Point> points;
};

// Builds the expected events of one step by diffing two prefixes by identity and appending them to
// the caller's vector. Every event is stamped with the bar and revision flag given at
// construction. Within a list, events come as the diff walks it: the after-list in order for new
// and altered records, then the before-list for vanished ones, then unpaired new withdrawn moves.
class ReferenceLog {
public:
    // Only a reference to the output is held, so the vector must outlive the log. A reference
    // returned by Add holds only until the next push_back.
    ReferenceLog(std::size_t bar, bool revision, std::vector<Event>& out) : bar_(bar), revision_(revision), out_(out) {}

    // A record present on both sides is classified in order. If it is equal, nothing is emitted.
    // If it is withdrawn, it is changed. If its end bar or price differs, it is moved. If it went
    // from provisional to confirmed on the same start price, it is confirmed. Anything else is
    // changed. A new record that is already withdrawn gets no set event here; the later passes
    // report it.
    void Moves(RecordKind record, const std::vector<Move>& before, const std::vector<Move>& after) {
        const auto old = ByKey(before), now = ByKey(after);
        for (const Move& m : after) {
            const auto it = old.find(KeyOf(m));
            if (it == old.end()) {
                if (m.status != Status::kWithdrawn) Add(record, EventKind::kSet, m);
                continue;
            }
            const Move& was = before[it->second];
            if (was == m) continue;
            // A withdrawn key carries the end bar, so a match here means both sides are withdrawn
            // at the same end. Any other difference is only a change.
            if (m.status == Status::kWithdrawn) {
                Add(record, EventKind::kChanged, m);
            } else if (was.endBar != m.endBar || was.endPrice != m.endPrice) {
                // Example: an old end at bar 14, price 101.5, and a new end at bar 17 give a moved
                // event with fromBar 14 and fromPrice 101.5. The end test comes before the
                // confirmation test, so a move that both extends and confirms is reported as
                // moved.
                Event& e = Add(record, EventKind::kMoved, m);
                e.fromBar = was.endBar;
                e.fromPrice = was.endPrice;
            } else if (was.status == Status::kProvisional && m.status == Status::kConfirmed &&
                       was.startPrice == m.startPrice) {
                Add(record, EventKind::kConfirmed, m);
            } else {
                Add(record, EventKind::kChanged, m);
            }
        }
        // A withdrawn end's record, new, standing where a live stroke that left ended.
        const auto newWithdrawnFor = [&](const Move& live) -> const Move* {
            for (const Move& m : after) {
                if (m.status == Status::kWithdrawn && !old.contains(KeyOf(m)) && m.startBar == live.startBar &&
                    m.direction == live.direction && m.endBar == live.endBar) {
                    return &m;
                }
            }
            return nullptr;
        };
        // Second pass, over identities that no longer exist. A withdrawn record is dropped. A live
        // record is withdrawn, carrying the new withdrawn record that stands at its ends if there
        // is one, and its old self otherwise.
        for (const Move& was : before) {
            if (now.contains(KeyOf(was))) continue;
            if (was.status == Status::kWithdrawn) {
                Add(record, EventKind::kDropped, was);
            } else {
                const Move* kept = newWithdrawnFor(was);
                Add(record, EventKind::kWithdrawn, kept != nullptr ? *kept : was);
            }
        }
        // Third pass: new withdrawn records that no vanished live record paired with in the second
        // pass get their own withdrawn event. The test below mirrors newWithdrawnFor from the
        // other side, so a pair yields a single event.
        for (const Move& m : after) {
            if (m.status != Status::kWithdrawn || old.contains(KeyOf(m))) continue;
            bool paired = false;
            for (const Move& was : before) {
                // The || keeps the flag once set, while the loop still runs over the whole
                // before-list.
                paired = paired || (was.status != Status::kWithdrawn && !now.contains(KeyOf(was)) &&
                                    was.startBar == m.startBar && was.direction == m.direction && was.endBar == m.endBar);
            }
            if (!paired) Add(record, EventKind::kWithdrawn, m);
        }
    }

    // Diffs zones the same way. A new identity is set. A kept identity can be both extended (end
    // bar or leg count changed) and closed, extended first. Any other difference is a change. A
    // vanished identity is withdrawn. Zones have no moved or dropped events.
    void Zones(RecordKind record, const std::vector<Zone>& before, const std::vector<Zone>& after,
               const std::vector<Move>& movesBefore, const std::vector<Move>& movesAfter, bool closing) {
        // A zone counts as closed only when it names a move, the index lies inside that move list,
        // and that move is confirmed. Example: z.move = 5 against four moves reads as not closed.
        const auto closedIn = [](const Zone& z, const std::vector<Move>& moves) {
            return z.move && *z.move < moves.size() && moves[*z.move].status == Status::kConfirmed;
        };
        const auto old = ByKey(before), now = ByKey(after);
        for (const Zone& z : after) {
            const auto it = old.find(KeyOf(z));
            if (it == old.end()) {
                Add(record, EventKind::kSet, z);
                continue;
            }
            const Zone& was = before[it->second];
            const bool extended = was.endBar != z.endBar || was.legCount != z.legCount;
            // All passes closing as true for major zones always, and for zones only in per-segment
            // mode.
            const bool closed = closing && !closedIn(was, movesBefore) && closedIn(z, movesAfter);
            if (extended) Add(record, EventKind::kExtended, z);
            if (closed) Add(record, EventKind::kClosed, z);
            if (!extended && !closed && !(was == z)) Add(record, EventKind::kChanged, z);
        }
        for (const Zone& was : before) {
            if (!now.contains(KeyOf(was))) Add(record, EventKind::kWithdrawn, was);
        }
    }

    // Points are shown, confirmed, changed or gone. The record kind is always kPoint, so none is
    // passed.
    void Points(const std::vector<Point>& before, const std::vector<Point>& after) {
        const auto old = ByKey(before), now = ByKey(after);
        for (const Point& p : after) {
            const auto it = old.find(KeyOf(p));
            if (it == old.end()) {
                Add(EventKind::kShown, p);
            } else if (!(before[it->second] == p)) {
                // Provisional to confirmed counts as confirmed even if other fields changed at the
                // same time. A confirmed point that changes is only changed.
                const bool confirmed = before[it->second].status == Status::kProvisional && p.status == Status::kConfirmed;
                Add(confirmed ? EventKind::kConfirmed : EventKind::kChanged, p);
            }
        }
        for (const Point& was : before) {
            if (!now.contains(KeyOf(was))) Add(EventKind::kGone, was);
        }
    }

    // Emits the lists in a fixed order: strokes, segments, zones, major segments, major zones,
    // points. ExpectSameEvents compares index by index, so the history has to produce them in this
    // order too.
    void All(const Prefix& before, const Prefix& after) {
        // The options are read from the later prefix. Both prefixes of a step are analysed with
        // the same options.
        const bool perSegment = after.analysis.options.zoneMode == ZoneMode::kPerSegment;
        Moves(RecordKind::kStroke, before.analysis.strokes, after.analysis.strokes);
        Moves(RecordKind::kSegment, before.analysis.segments, after.analysis.segments);
        Zones(RecordKind::kZone, before.analysis.zones, after.analysis.zones, before.analysis.segments,
              after.analysis.segments, perSegment);
        Moves(RecordKind::kMajorSegment, before.analysis.majorSegments, after.analysis.majorSegments);
        Zones(RecordKind::kMajorZone, before.analysis.majorZones, after.analysis.majorZones,
              before.analysis.majorSegments, after.analysis.majorSegments, true);
        Points(before.points, after.points);
    }

private:
    // Stamps the step's bar, revision flag, record and kind. The payload fields keep their
    // defaults until an overload below fills the one that matches the record.
    Event& Add(RecordKind record, EventKind kind) {
        Event e;
        e.atBar = bar_;
        e.revision = revision_;
        e.record = record;
        e.event = kind;
        out_.push_back(e);
        return out_.back();
    }
    Event& Add(RecordKind record, EventKind kind, const Move& m) {
        Event& e = Add(record, kind);
        e.move = m;
        return e;
    }
    Event& Add(RecordKind record, EventKind kind, const Zone& z) {
        Event& e = Add(record, kind);
        e.zone = z;
        return e;
    }
    Event& Add(EventKind kind, const Point& p) {
        Event& e = Add(RecordKind::kPoint, kind);
        e.point = p;
        return e;
    }
    // The bar every event of the step is stamped with. For a revision it is the last bar, the one
    // revised.
    std::size_t bar_;
    bool revision_;
    std::vector<Event>& out_;
};

// Analyses the first `bars` bars from scratch. The spans cover the series' own vectors, so bars
// must not exceed their length. Zero bars gives the empty prefix each check starts from.
Prefix AnalysePrefix(const PriceSeries& p, std::size_t bars, const Options& options, const PointOptions& points) {
    const std::span<const float> h(p.high.data(), bars), l(p.low.data(), bars), c(p.close.data(), bars);
    Prefix prefix{Analyze(h, l, c, options), {}};
    // A B1/S1's zones counted as its group stood when its leaving leg ended: in the analysis of that prefix.
    Analysis then;
    const reference::PrefixAnalysis prefixOf = [&](std::size_t n) -> const Analysis& {
        then = Analyze(h.first(n), l.first(n), c.first(n), options);
        return then;
    };
    // The points are read from the closes of the same prefix.
    prefix.points = FindPoints(prefix.analysis, c, points, reference::GroupSizes(prefixOf));
    return prefix;
}

// The six lists in the order Records takes them. They are what the rebuilder and RecordsAfter are
// compared against.
Records RecordsOf(const Prefix& p) {
    return Records{p.analysis.strokes,       p.analysis.segments,   p.analysis.zones,
                   p.analysis.majorSegments, p.analysis.majorZones, p.points};
}

// One line per event for failure messages. Points give kind, level and bar. Zones give kind, bars
// and group. Strokes and segments give bars and the status as a number.
std::string Describe(const Event& e) {
    std::string s = "at " + std::to_string(e.atBar) + (e.revision ? " (revision) " : " ") +
                    std::string(NameOf(e.record)) + " " + std::string(NameOf(e.event));
    if (e.record == RecordKind::kPoint) {
        return s + " " + std::string(NameOf(e.point.kind)) + " " + std::string(NameOf(e.point.level)) + " bar " +
               std::to_string(e.point.bar);
    }
    if (e.record == RecordKind::kZone || e.record == RecordKind::kMajorZone) {
        return s + " kind " + std::to_string(e.zone.kind) + " bars " + std::to_string(e.zone.startBar) + "-" +
               std::to_string(e.zone.endBar) + " group " + std::to_string(e.zone.group);
    }
    return s + " bars " + std::to_string(e.move.startBar) + "-" + std::to_string(e.move.endBar) + " status " +
           std::to_string(static_cast<int>(e.move.status));
}

// The shared length is compared first, so the first differing event is reported with both sides.
// The lengths are compared after that. A failed ASSERT returns only from this function, so callers
// check HasFatalFailure.
void ExpectSameEvents(std::span<const Event> expected, std::span<const Event> actual, const std::string& where) {
    const std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(expected[i], actual[i]) << where << " event " << i << ": expected " << Describe(expected[i])
                                          << ", got " << Describe(actual[i]);
    }
    ASSERT_EQ(expected.size(), actual.size())
        << where << (expected.size() > n ? ", missing " + Describe(expected[n]) : ", extra " + Describe(actual[n]));
}

// --- Series ----------------------------------------------------------------------

// Random walks on a coarse tick (ties), broken by flat runs, long one-way runs
// and zig-zags, with gaps.
PriceSeries Generated(std::size_t n, std::uint32_t seed) {
    // The seed fixes the series, so the seed named in a failure reproduces it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    PriceSeries p;
    double price = 100.0;
    int shape = 0, left = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // A shape and its run of 5 to 44 bars are drawn when the last run is spent. Left starts at
        // 0, so the first bar draws. Shape 0 is the plain walk.
        if (left-- <= 0) {
            shape = static_cast<int>(rng() % 5);
            left = 5 + static_cast<int>(rng() % 40);
        }
        // (u − 0.5) × 6 lies in [−3, 3); rounded, it gives −3 to 3, so steps run from −1.5 to 1.5
        // in halves and ties are common.
        double step = std::round((unit(rng) - 0.5) * 6.0) * 0.5;
        if (shape == 1) step = 0.0;                                  // flat
        // At least half a tick per bar, so the run never pauses.
        if (shape == 2) step = std::abs(step) + 0.5;                 // one way up
        if (shape == 3) step = -std::abs(step) - 0.5;                // one way down
        if (shape == 4) step = (k % 2 == 0 ? 1.5 : -1.5);            // zig-zag
        // A 2% chance per bar of a 6-point jump, in any shape, the flat one included.
        if (unit(rng) < 0.02) step += (unit(rng) < 0.5 ? -6.0 : 6.0);  // a gap
        // The price is floored at 10, so a long run down stalls there.
        price = std::max(10.0, price + step);
        // The range runs from 0 to 2 in half steps. Flat bars have none.
        const double range = shape == 1 ? 0.0 : std::round(unit(rng) * 4.0) * 0.5;
        // The low sits 0 to `range` below the price in half steps, so the price lies within the
        // bar. Example: range 1.5 gives round(u × 3) × 0.5, that is 0 to 1.5.
        const double low = price - std::round(unit(rng) * range * 2.0) * 0.5 * (range > 0 ? 1 : 0);
        p.low.push_back(static_cast<float>(low));
        p.high.push_back(static_cast<float>(low + range));
        // The close lies 0 to half the range above the low, in quarter steps, so it stays in the
        // bar's lower half. Example: range 2 gives round(u × 4) × 0.25, that is 0 to 1.
        p.close.push_back(static_cast<float>(low + std::round(unit(rng) * range * 2.0) * 0.25));
    }
    return p;
}

// The integers are cast straight to the enums, in the order of Options' first three fields. The
// tests pass rule 0–8, separation 0–3 and mode 0–1.
Options OptionsOf(int rule, int separation, int mode) {
    return Options{static_cast<StrokeRule>(rule), static_cast<SeparationTest>(separation), static_cast<ZoneMode>(mode)};
}

// One number spreads over several option sets. Modulo 5 picks the levels (3 strokes, 4 segments,
// otherwise both). Odd numbers take the peak measure. Modulo 3 equal to 1 sets minZones 2, and
// equal to 2 sets the divergence ratio to 1.3. Example: 7 gives both levels, peak strength and
// minZones 2.
PointOptions PointOptionsOf(int variant) {
    PointOptions o;
    o.levels = variant % 5 == 3 ? PointLevels::kStroke : variant % 5 == 4 ? PointLevels::kSegment : PointLevels::kBoth;
    if (variant % 2 == 1) o.strength = StrengthMeasure::kPeak;
    if (variant % 3 == 1) o.minZones = 2;
    if (variant % 3 == 2) o.divergenceRatio = 1.3;
    return o;
}

// The history of a series bar after bar against the reference, with the
// records rebuilt from the events after every bar.
void CheckSeries(const PriceSeries& p, const Options& options, const PointOptions& points, const std::string& name) {
    History history(options, points);
    Rebuilder rebuilder;
    // Starting from the empty prefix, bar 0's events are all set or shown.
    Prefix before = AnalysePrefix(p, 0, options, points);
    for (std::size_t k = 0; k < p.high.size(); ++k) {
        const std::span<const Event> events = history.Append(p.high[k], p.low[k], p.close[k]);
        const Prefix after = AnalysePrefix(p, k + 1, options, points);
        std::vector<Event> expected;
        // Not a revision, and stamped with bar k, the bar just appended.
        ReferenceLog(k, false, expected).All(before, after);
        const std::string where = name + " bar " + std::to_string(k);
        ExpectSameEvents(expected, events, where);
        // The rebuilder carries over from bar to bar, so a wrong event also breaks the records at
        // every later bar.
        for (const Event& e : events) rebuilder.Apply(e);
        ASSERT_EQ(rebuilder.Now(), RecordsOf(after)) << where;
        ASSERT_TRUE(std::ranges::equal(history.Points(), after.points)) << where;
        // Every prefix is analysed from the first bar, so the reference costs grow with the square
        // of the length.
        before = after;
    }
}

// Walks rule, separation and mode, skipping the combinations below. The variant rises with each
// case run, so point options differ from case to case.
TEST(History, EveryOptionSetOnGeneratedSeries) {
    int variant = 0;
    for (int rule = 0; rule < 9; ++rule) {
        for (int separation = 0; separation < 4; ++separation) {
            for (int mode = 0; mode < 2; ++mode) {
                // The separation test matters only to the tentative rule sets.
                if (rule < 7 && separation > 0 && separation != rule % 4) continue;
                // Gives seeds 1 to 72, one per combination, since separation × 2 + mode stays
                // below 8.
                const std::uint32_t seed = static_cast<std::uint32_t>(rule * 8 + separation * 2 + mode + 1);
                const std::string name = "rule " + std::to_string(rule) + " separation " + std::to_string(separation) +
                                         " mode " + std::to_string(mode) + " seed " + std::to_string(seed);
                CheckSeries(Generated(400, seed), OptionsOf(rule, separation, mode), PointOptionsOf(variant++), name);
                // A fatal failure inside CheckSeries ends only that call. Returning here stops the
                // later cases after the first break.
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(History, TheSampleUnderEveryRuleSetAndZoneMode) {
    const PriceSeries& sample = testing::SamplePrices();
    for (int rule = 0; rule < 9; ++rule) {
        for (int mode = 0; mode < 2; ++mode) {
            // Only rules 7 and 8 vary the separation: rule 7 gets 0 and 2, and rule 8 gets 1 and
            // 3, by mode. All other rules use 0.
            const int separation = rule >= 7 ? rule - 7 + 2 * mode : 0;
            const std::string name = "sample rule " + std::to_string(rule) + " mode " + std::to_string(mode);
            CheckSeries(sample, OptionsOf(rule, separation, mode), PointOptionsOf(rule + mode), name);
            if (HasFatalFailure()) return;
        }
    }
}

// Revisions of the last bar: events marked as revisions, against the reference
// diff of the prefix before and after the revision, and the records rebuilt.
TEST(History, RevisionsOfTheLastBar) {
    // Decides whether and how far bars are revised. It is seeded once and shared by every run, so
    // each series and rule set sees different revisions.
    std::mt19937 random(11);
    for (std::uint32_t seed : {3U, 4U}) {
        PriceSeries p = Generated(350, seed);
        for (int rule : {0, 2, 7}) {
            const Options options = OptionsOf(rule, 1, seed == 4 ? 1 : 0);
            const PointOptions points = PointOptionsOf(rule);
            History history(options, points);
            Rebuilder rebuilder;
            // The reference has to analyse the bars the history holds now, with the last one as
            // revised, not the final series p.
            PriceSeries shown;  // the bars as the history has them
            Prefix before = AnalysePrefix(shown, 0, options, points);
            const auto check = [&](std::span<const Event> events, bool revision, const std::string& where) {
                const Prefix after = AnalysePrefix(shown, shown.high.size(), options, points);
                std::vector<Event> expected;
                // The check always follows a push, so the size is at least 1 and this is the index
                // of the last bar.
                ReferenceLog(shown.high.size() - 1, revision, expected).All(before, after);
                ExpectSameEvents(expected, events, where);
                for (const Event& e : events) rebuilder.Apply(e);
                ASSERT_EQ(rebuilder.Now(), RecordsOf(after)) << where;
                before = after;
            };
            for (std::size_t k = 0; k < p.high.size(); ++k) {
                // The bar forms: first a narrow range at the open, then widening, then as it closed.
                const float open = k > 0 ? p.close[k - 1] : p.close[k];
                shown.high.push_back(std::max(open, p.close[k]));
                shown.low.push_back(std::min(open, p.close[k]));
                shown.close.push_back(p.close[k]);
                const std::string where = "seed " + std::to_string(seed) + " rule " + std::to_string(rule) + " bar " +
                                          std::to_string(k);
                check(history.Append(shown.high.back(), shown.low.back(), shown.close.back()), false, where);
                if (HasFatalFailure()) return;
                // Up to two revisions, each only while a draw comes up even. The first odd draw
                // ends them.
                for (int r = 0; r < 2 && random() % 2 == 0; ++r) {
                    // Revisions only widen: the high never drops and the low never rises, reaching
                    // 0, 0.5 or 1 beyond the final bar's range.
                    shown.high.back() = std::max(shown.high.back(), p.high[k] + 0.5F * static_cast<float>(random() % 3));
                    shown.low.back() = std::min(shown.low.back(), p.low[k] - 0.5F * static_cast<float>(random() % 3));
                    // Moving the close to an extreme tests revisions that change the close as well
                    // as the range.
                    shown.close.back() = random() % 2 == 0 ? shown.high.back() : shown.low.back();
                    check(history.ReviseLast(shown.high.back(), shown.low.back(), shown.close.back()), true,
                          where + " revised");
                    if (HasFatalFailure()) return;
                }
                // Restoring the final bar can narrow it again, so the history must undo what the
                // wider revisions made.
                shown.high.back() = p.high[k];
                shown.low.back() = p.low[k];
                shown.close.back() = p.close[k];
                check(history.ReviseLast(p.high[k], p.low[k], p.close[k]), true, where + " closed");
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(History, WholeLogAndRecordsAfterABar) {
    const PriceSeries p = Generated(300, 99);
    std::vector<std::int64_t> times(p.high.size());
    // Times spaced 60 apart, so each event's time can be checked against its own bar.
    for (std::size_t k = 0; k < times.size(); ++k) times[k] = 1'700'000'000 + static_cast<std::int64_t>(k) * 60;
    const Options options = OptionsOf(7, 2, 0);
    const PointOptions points = PointOptionsOf(0);
    const std::vector<Event> log = EventLog(p.high, p.low, p.close, times, options, points);
    ASSERT_FALSE(log.empty());
    // The same events as a history fed in chunks, each at its own bar, with that bar's time.
    History history(options, points);
    std::vector<Event> chunked;
    // Chunks of 7 bars. The last takes the 6 left after bar 293.
    for (std::size_t k = 0; k < p.high.size(); k += 7) {
        const std::size_t n = std::min<std::size_t>(7, p.high.size() - k);
        const auto events = history.Append(std::span(p.high).subspan(k, n), std::span(p.low).subspan(k, n),
                                           std::span(p.close).subspan(k, n), std::span(times).subspan(k, n));
        chunked.insert(chunked.end(), events.begin(), events.end());
    }
    ExpectSameEvents(log, chunked, "chunks");
    // Every event carries the time of its own bar, even when its bar came inside a chunk.
    for (const Event& e : log) ASSERT_EQ(e.atTime, times[e.atBar]);
    // The first bar, two inner bars and the last one.
    for (std::size_t bar : {0UL, 50UL, 123UL, 299UL}) {
        ASSERT_EQ(RecordsAfter(log, bar), RecordsOf(AnalysePrefix(p, bar + 1, options, points))) << "bar " << bar;
    }
    // Revising with no bar, or appending spans of unequal length, must throw.
    EXPECT_THROW(History().ReviseLast(1.0F, 1.0F, 1.0F), std::logic_error);
    const std::vector<float> three(3, 1.0F), two(2, 1.0F);
    EXPECT_THROW(History().Append(three, two, three), std::invalid_argument);
}

// Bars taken quietly (before `emitFrom`), in one chunk or several, leave the
// history the one that took them bar by bar: the events from `emitFrom` on,
// of the rest of the chunk and of the bars and revisions after it, are those
// of the history fed every bar, and the points at the end of the quiet part
// are those of the plain reference.
TEST(History, BarsTakenQuietlyLeaveTheSameHistory) {
    struct Case {
        int rule, separation, mode, pointVariant;
        std::uint32_t seed;
        std::size_t emitFrom;
        // Covers one chunk holding all the bars, single bars, and sizes that do not divide the 360
        // bars.
        std::size_t chunk;  // the bars go in chunks of this many (the quiet part included)
    };
    // Fields: rule, separation, mode, point variant, seed, emitFrom, chunk. emitFrom 0 emits
    // everything. 1000 lies past the series, so every chunked bar is quiet.
    const Case cases[] = {
        {0, 0, 0, 0, 21, 0, 50},      {0, 0, 0, 0, 21, 1, 300},     {2, 2, 1, 1, 22, 137, 400},
        {7, 1, 0, 2, 23, 250, 60},    {8, 3, 1, 3, 24, 400, 400},   {4, 0, 0, 4, 25, 399, 1000},
        {6, 2, 1, 7, 26, 1000, 400},  {1, 1, 0, 5, 27, 220, 97},    {7, 2, 1, 10, 28, 180, 7},
    };
    for (const Case& c : cases) {
        const PriceSeries p = Generated(400, c.seed);
        std::vector<std::int64_t> times(p.high.size());
        for (std::size_t k = 0; k < times.size(); ++k) times[k] = 1'000 + static_cast<std::int64_t>(k) * 60;
        const Options options = OptionsOf(c.rule, c.separation, c.mode);
        const PointOptions points = PointOptionsOf(c.pointVariant);
        const std::string name = "rule " + std::to_string(c.rule) + " mode " + std::to_string(c.mode) + " points " +
                                 std::to_string(c.pointVariant) + " from " + std::to_string(c.emitFrom) + " chunk " +
                                 std::to_string(c.chunk);
        std::vector<Event> whole = EventLog(p.high, p.low, p.close, times, options, points);
        std::erase_if(whole, [&](const Event& e) { return e.atBar < c.emitFrom; });
        // Asking EventLog to start at emitFrom must equal the whole log with the earlier bars'
        // events erased.
        ASSERT_EQ(EventLog(p.high, p.low, p.close, times, options, points, c.emitFrom), whole) << name;

        History quiet(options, points), everyBar(options, points);
        std::vector<Event> written;
        // 360 bars go in chunks, and the 40 after them go one at a time.
        const std::size_t n = p.high.size() - 40;  // the last 40 bars come one at a time, with revisions
        for (std::size_t k = 0; k < n; k += c.chunk) {
            const std::size_t m = std::min(c.chunk, n - k);
            const auto events = quiet.Append(std::span(p.high).subspan(k, m), std::span(p.low).subspan(k, m),
                                             std::span(p.close).subspan(k, m), std::span(times).subspan(k, m),
                                             c.emitFrom);
            written.insert(written.end(), events.begin(), events.end());
            // A chunk that ends at or before emitFrom is wholly quiet: it must emit nothing and
            // leave the reference's points. Example: with chunk 60 and emitFrom 250, the chunks
            // ending at 60 through 240 are checked, and the chunk 240–299 emits only from bar 250.
            if (k + m <= c.emitFrom) {
                ASSERT_TRUE(events.empty()) << name;
                const Prefix prefix = AnalysePrefix(p, k + m, options, points);
                ASSERT_TRUE(std::ranges::equal(quiet.Points(), prefix.points)) << name << " after " << k + m;
            }
        }
        for (std::size_t k = 0; k < n; ++k) everyBar.Append(p.high[k], p.low[k], p.close[k], times[k]);
        // The log of the first n bars, minus the bars before emitFrom, is what the quiet history
        // must have written over the same bars.
        std::vector<Event> expected = EventLog(std::span(p.high).first(n), std::span(p.low).first(n),
                                               std::span(p.close).first(n), std::span(times).first(n), options, points);
        std::erase_if(expected, [&](const Event& e) { return e.atBar < c.emitFrom; });
        ExpectSameEvents(expected, written, name + " in chunks");
        if (HasFatalFailure()) return;
        // From here both histories take the same bars and revisions, and every call must give the
        // same events.
        for (std::size_t k = n; k < p.high.size(); ++k) {
            const std::string where = name + " bar " + std::to_string(k);
            ExpectSameEvents(everyBar.Append(p.high[k], p.low[k], p.close[k], times[k]),
                             quiet.Append(p.high[k], p.low[k], p.close[k], times[k]), where);
            if (HasFatalFailure()) return;
            // Every third bar is widened with its close at the low, then restored.
            if (k % 3 == 0) {
                const float high = p.high[k] + 2.0F, low = p.low[k] - 1.5F;
                ExpectSameEvents(everyBar.ReviseLast(high, low, low), quiet.ReviseLast(high, low, low),
                                 where + " revised");
                ExpectSameEvents(everyBar.ReviseLast(p.high[k], p.low[k], p.close[k]),
                                 quiet.ReviseLast(p.high[k], p.low[k], p.close[k]), where + " closed");
                if (HasFatalFailure()) return;
            }
        }
        ASSERT_TRUE(std::ranges::equal(quiet.Points(), everyBar.Points())) << name;
    }
}

// Once its lists have grown, a bar costs the history no allocation beyond the
// stream's own: the allocations of a stream fed the same bars are subtracted.
TEST(History, NoAllocationPerBarBeyondTheStream) {
    const PriceSeries p = testing::RandomWalk(2400, 5);
    for (const PointLevels levels : {PointLevels::kStroke, PointLevels::kBoth}) {
        PointOptions points;
        points.levels = levels;
        History history(Options{}, points);
        Stream stream;
        std::size_t historyAllocations = 0, streamAllocations = 0;
        for (std::size_t k = 0; k < p.high.size(); ++k) {
            // Only the second half is counted, once the lists have grown.
            const bool counted = k >= 1200;
            // The counter sees every operator new in the process. With one thread, a to b holds
            // only the stream's append, and b to c holds only the history's.
            const std::size_t a = testing::Allocations();
            stream.Append(p.high[k], p.low[k], p.close[k]);
            const std::size_t b = testing::Allocations();
            history.Append(p.high[k], p.low[k], p.close[k]);
            const std::size_t c = testing::Allocations();
            if (counted) {
                streamAllocations += b - a;
                historyAllocations += c - b;
            }
        }
        // Lists that double as they grow: a few dozen allocations over 1,200 bars, not one per bar.
        EXPECT_LT(historyAllocations - std::min(historyAllocations, streamAllocations), 60U)
            << "history " << historyAllocations << ", stream " << streamAllocations;
    }
}

// The whole event log allocates nothing per bar either: over the second half
// of a series, EventLog takes no more allocations beyond a stream fed the
// same bars than the lists' doubling (its own log's included).
TEST(History, NoAllocationPerBarInTheWholeLog) {
    const PriceSeries p = testing::RandomWalk(2400, 5);
    // The allocations EventLog makes over the first `bars` bars, minus those of a stream fed the
    // same bars. It is signed, so it may come out negative.
    const auto beyondTheStream = [&](std::size_t bars, const PointOptions& points) {
        const std::span<const float> high = std::span(p.high).first(bars), low = std::span(p.low).first(bars),
                                     close = std::span(p.close).first(bars);
        const std::size_t a = testing::Allocations();
        Stream stream;
        for (std::size_t k = 0; k < bars; ++k) stream.Append(high[k], low[k], close[k]);
        const std::size_t b = testing::Allocations();
        // An empty times span.
        const std::vector<Event> log = EventLog(high, low, close, {}, Options{}, points);
        const std::size_t c = testing::Allocations();
        EXPECT_FALSE(log.empty());
        return static_cast<std::ptrdiff_t>(c - b) - static_cast<std::ptrdiff_t>(b - a);
    };
    for (const PointLevels levels : {PointLevels::kStroke, PointLevels::kBoth}) {
        PointOptions points;
        points.levels = levels;
        // The difference leaves only what the second 1,200 bars add, so start-up costs cancel.
        // Example: half 300 and whole 340 leave 40.
        const std::ptrdiff_t half = beyondTheStream(1200, points), whole = beyondTheStream(2400, points);
        EXPECT_LT(whole - half, 60) << "beyond the stream: " << half << " over 1,200 bars, " << whole << " over 2,400";
    }
}

// --- Sightings -------------------------------------------------------------------

// Every sighting of a point, read off the analysis and points of every
// prefix: the zone it was read from in the analysis of the prefix at which it
// was first shown, and the first voiding bar any prefix gave it while shown.
std::vector<Sighting> ReferenceSightings(const PriceSeries& p, const Options& options, const PointOptions& points) {
    std::vector<Sighting> sightings;
    // A point's identity maps to its sighting while the point is shown. The entry is erased when
    // the point goes, so a point shown again later starts a new sighting.
    std::map<Key, std::size_t> open;  // identity -> sighting
    std::vector<Point> last;
    for (std::size_t k = 0; k < p.high.size(); ++k) {
        const Prefix prefix = AnalysePrefix(p, k + 1, options, points);
        const std::vector<Point>& now = prefix.points;
        std::map<Key, const Point*> byKey;
        for (const Point& q : now) byKey[KeyOf(q)] = &q;
        // Closes sightings whose point is absent from this prefix, stamping the bar at which it
        // went.
        for (auto it = open.begin(); it != open.end();) {
            if (byKey.contains(it->first)) {
                ++it;
                continue;
            }
            sightings[it->second].goneBar = k;
            it = open.erase(it);
        }
        for (const Point& q : now) {
            if (const auto it = open.find(KeyOf(q)); it != open.end()) {
                // The first voiding bar given is kept, and later prefixes don't overwrite it.
                if (!sightings[it->second].voidedBar) sightings[it->second].voidedBar = q.voidedBar;
                continue;
            }
            Sighting s;
            s.point = q;
            s.shownBar = k;
            // Stroke-level points index zones, and others index major zones. An index outside the
            // list leaves the sighting's zone empty.
            const std::vector<Zone>& zones =
                q.level == Level::kStroke ? prefix.analysis.zones : prefix.analysis.majorZones;
            if (q.zone < zones.size()) s.zone = zones[q.zone];
            s.voidedBar = q.voidedBar;
            open[KeyOf(q)] = sightings.size();
            sightings.push_back(s);
        }
        last = now;
    }
    // Every point of the last prefix has an open sighting, so at() finds it. Gone sightings keep
    // their default status.
    for (const Point& q : last) {
        sightings[open.at(KeyOf(q))].status =
            q.status == Status::kConfirmed ? SightingStatus::kConfirmed : SightingStatus::kProvisional;
    }
    // In the order first shown; on one bar, in the order of the points.
    return sightings;
}

// Variants 0–2 give both levels, then peak strength with minZones 2, then a divergence ratio of
// 1.3.
TEST(History, SightingsOnTheSampleAgreeWithThePointsOfEveryPrefix) {
    const PriceSeries& sample = testing::SamplePrices();
    for (int variant = 0; variant < 3; ++variant) {
        const PointOptions points = PointOptionsOf(variant);
        const std::vector<Event> log = EventLog(sample.high, sample.low, sample.close, {}, Options{}, points);
        const std::vector<Sighting> sightings = Sightings(log);
        const std::vector<Sighting> expected = ReferenceSightings(sample, Options{}, points);
        ASSERT_EQ(sightings.size(), expected.size()) << "variant " << variant;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(sightings[i], expected[i]) << "variant " << variant << " sighting " << i;
        }
        // The sample has points that were shown and later gone, and ones that lasted.
        EXPECT_TRUE(std::ranges::any_of(sightings, [](const Sighting& s) { return s.goneBar.has_value(); }));
        EXPECT_TRUE(std::ranges::any_of(sightings, [](const Sighting& s) { return !s.goneBar.has_value(); }));
        // Every sighting must carry the zone it was read from.
        EXPECT_TRUE(std::ranges::all_of(sightings, [](const Sighting& s) { return s.zone.has_value(); }));
    }
}

}  // namespace
}  // namespace qorb
