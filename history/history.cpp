// The events of a growing series. After each change the stream says where
// every record list first differs from before; only the lists' tails from
// there are compared, record against record of the same identity, and the
// lists kept from before are brought up to date by replacing those tails.
// The trading points are found again on the records the stream holds, with
// the momentum histogram kept one close at a time.
#include "qorb/history.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "points/find_points.h"
#include "points/momentum.h"

namespace qorb {

RecordIdentity IdentityOf(const Move& m) noexcept {
    return {m.startBar, m.direction == Direction::kUp ? 1U : 0U, m.status == Status::kWithdrawn ? m.endBar : SIZE_MAX};
}
RecordIdentity IdentityOf(const Zone& z) noexcept {
    return {static_cast<std::size_t>(static_cast<std::int64_t>(z.kind)), z.startBar, 0};
}
RecordIdentity IdentityOf(const Point& p) noexcept {
    return {static_cast<std::size_t>(p.level), static_cast<std::size_t>(p.kind), p.bar};
}
RecordIdentity LiveIdentityOf(const Move& withdrawn) noexcept {
    RecordIdentity live = IdentityOf(withdrawn);
    live[2] = SIZE_MAX;
    return live;
}

namespace {

constexpr std::size_t kNoBar = SIZE_MAX;
using Identity = RecordIdentity;

// The records of two tails paired by identity: for each record after, the one
// before it matches (or none), and which records before found a match.
class TailMatch {
public:
    template <class T>
    void Match(std::span<const T> before, std::span<const T> after) {
        newMatch_.assign(after.size(), kNoBar);
        oldMatched_.assign(before.size(), 0);
        // Mostly the records stand in the same places (the last one moved, one
        // more came or left): pair them by place. A record past the shorter
        // tail then has no match, identities being unique within a list.
        const std::size_t common = std::min(before.size(), after.size());
        std::size_t same = 0;
        while (same < common && IdentityOf(before[same]) == IdentityOf(after[same])) ++same;
        if (same == common) {
            for (std::size_t k = 0; k < common; ++k) {
                newMatch_[k] = k;
                oldMatched_[k] = 1;
            }
            return;
        }
        Sorted(before, before_);
        Sorted(after, after_);
        std::size_t i = 0, j = 0;
        while (i < before_.size() && j < after_.size()) {
            if (before_[i].identity < after_[j].identity) {
                ++i;
            } else if (after_[j].identity < before_[i].identity) {
                ++j;
            } else {
                newMatch_[after_[j].index] = before_[i].index;
                oldMatched_[before_[i].index] = 1;
                ++i;
                ++j;
            }
        }
    }
    [[nodiscard]] std::size_t MatchOf(std::size_t after) const { return newMatch_[after]; }
    [[nodiscard]] bool Matched(std::size_t before) const { return oldMatched_[before] != 0; }

private:
    struct Keyed {
        Identity identity;
        std::size_t index;
    };
    template <class T>
    static void Sorted(std::span<const T> records, std::vector<Keyed>& out) {
        out.clear();
        for (std::size_t i = 0; i < records.size(); ++i) out.push_back({IdentityOf(records[i]), i});
        std::sort(out.begin(), out.end(), [](const Keyed& a, const Keyed& b) { return a.identity < b.identity; });
    }
    std::vector<Keyed> before_, after_;
    std::vector<std::size_t> newMatch_;
    std::vector<std::uint8_t> oldMatched_;
};

// Whether a zone's stretch is a confirmed move of `moves`.
bool ClosedIn(const Zone& z, std::span<const Move> moves) {
    return z.move && *z.move < moves.size() && moves[*z.move].status == Status::kConfirmed;
}

template <class T>
void ReplaceTail(std::vector<T>& kept, std::span<const T> now, std::size_t from) {
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(from), kept.end());
    kept.insert(kept.end(), now.begin() + static_cast<std::ptrdiff_t>(from), now.end());
}

}  // namespace

std::string_view NameOf(RecordKind record) noexcept {
    switch (record) {
        case RecordKind::kStroke: return "stroke";
        case RecordKind::kSegment: return "segment";
        case RecordKind::kZone: return "zone";
        case RecordKind::kMajorSegment: return "major_segment";
        case RecordKind::kMajorZone: return "major_zone";
        case RecordKind::kPoint: return "point";
    }
    return "";
}

std::string_view NameOf(EventKind event) noexcept {
    switch (event) {
        case EventKind::kSet: return "set";
        case EventKind::kMoved: return "moved";
        case EventKind::kConfirmed: return "confirmed";
        case EventKind::kWithdrawn: return "withdrawn";
        case EventKind::kDropped: return "dropped";
        case EventKind::kExtended: return "extended";
        case EventKind::kClosed: return "closed";
        case EventKind::kChanged: return "changed";
        case EventKind::kShown: return "shown";
        case EventKind::kGone: return "gone";
    }
    return "";
}

std::string_view NameOf(SightingStatus status) noexcept {
    switch (status) {
        case SightingStatus::kConfirmed: return "confirmed";
        case SightingStatus::kProvisional: return "provisional";
        case SightingStatus::kGone: return "gone";
    }
    return "";
}

struct History::Impl {
    explicit Impl(const Options& options, const PointOptions& points)
        : stream(options), pointOptions(points), run(points.momentum), runBeforeLast(points.momentum) {}

    qorb::Stream stream;
    PointOptions pointOptions;
    // The record lists as they stood before the change.
    std::vector<Move> strokes, segments, majorSegments;
    std::vector<Zone> zones, majorZones;
    // The strokes without the withdrawn ones (the stroke level's legs), and
    // the index of each in the stroke list.
    std::vector<Move> legs;
    std::vector<std::size_t> legSource;
    // The strength of every leg of each level (legs, segments), kept: a leg
    // that stands keeps it, and a leg whose end moved on extends it.
    std::vector<double> legStrengths, segmentStrengths;
    // The momentum histogram of the closes so far, and the EMAs before the
    // last close (a revision runs them again from there).
    std::vector<double> histogram;
    detail::MomentumRun run, runBeforeLast;
    // Per zone list, the indexes the point finder reads (see points/find_points.h).
    std::vector<detail::GroupEnd> zoneGroups, majorZoneGroups;
    std::vector<std::size_t> zoneReach, majorZoneReach;
    detail::FinderScratch finderScratch;
    std::vector<Point> points, found;  // the points shown; the ones just found from the first bar a change reaches
    std::vector<Event> events;
    // Per zone list, the size of every zone's group from bar to bar: one entry
    // per change, by zone identity (kind, start bar) and then bar; size 0
    // from the bar a zone left. The point finder reads the group of a B1's
    // zone as it stood when its leaving leg ended.
    struct GroupSize {
        std::int64_t kind;
        std::size_t startBar, bar;
        std::int32_t size;
    };
    std::array<std::vector<GroupSize>, 2> groupSizes;  // by Level: zones, major zones
    GroupSizeAt groupSizeAt = [this](Level level, const Zone& z, std::size_t bar) {
        return SizeAt(groupSizes[static_cast<std::size_t>(level)], z, bar);
    };
    TailMatch match;
    Event base;  // at bar, time and revision of the change being read

    // A new event at the end of the list, at the change being read; built in
    // place (an event is a few hundred bytes).
    Event& Emit(RecordKind record, EventKind kind) {
        Event& e = events.emplace_back();
        e.atBar = base.atBar;
        e.atTime = base.atTime;
        e.revision = base.revision;
        e.record = record;
        e.event = kind;
        return e;
    }
    void EmitMove(RecordKind record, EventKind kind, const Move& m, const Move* from = nullptr) {
        Event& e = Emit(record, kind);
        e.move = m;
        if (from != nullptr) {
            e.fromBar = from->endBar;
            e.fromPrice = from->endPrice;
        }
    }
    void EmitZone(RecordKind record, EventKind kind, const Zone& z) { Emit(record, kind).zone = z; }
    void EmitPoint(EventKind kind, const Point& p) { Emit(RecordKind::kPoint, kind).point = p; }

    void DiffMoves(RecordKind record, std::span<const Move> before, std::span<const Move> after, std::size_t from) {
        if (from == before.size() && from == after.size()) return;  // the list did not change
        before = before.subspan(from);
        after = after.subspan(from);
        match.Match(before, after);
        for (std::size_t j = 0; j < after.size(); ++j) {
            const Move& now = after[j];
            const std::size_t m = match.MatchOf(j);
            if (m == kNoBar) {
                // A record of a withdrawn end is read with the strokes that left, below.
                if (now.status != Status::kWithdrawn) EmitMove(record, EventKind::kSet, now);
                continue;
            }
            const Move& was = before[m];
            if (was == now) continue;
            if (now.status == Status::kWithdrawn) {
                EmitMove(record, EventKind::kChanged, now);
            } else if (was.endBar != now.endBar || was.endPrice != now.endPrice) {
                EmitMove(record, EventKind::kMoved, now, &was);
            } else if (was.status == Status::kProvisional && now.status == Status::kConfirmed &&
                       was.startPrice == now.startPrice) {
                EmitMove(record, EventKind::kConfirmed, now);
            } else {
                EmitMove(record, EventKind::kChanged, now);
            }
        }
        // The records that left, in their old order: a live stroke whose end was
        // withdrawn comes with the record of that withdrawn end, when there is one.
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (match.Matched(i)) continue;
            const Move& was = before[i];
            if (was.status == Status::kWithdrawn) {
                EmitMove(record, EventKind::kDropped, was);
                continue;
            }
            const Move* kept = nullptr;
            for (std::size_t j = 0; j < after.size() && kept == nullptr; ++j) {
                const Move& now = after[j];
                if (now.status == Status::kWithdrawn && match.MatchOf(j) == kNoBar && now.endBar == was.endBar &&
                    LiveIdentityOf(now) == IdentityOf(was)) {
                    kept = &now;
                }
            }
            EmitMove(record, EventKind::kWithdrawn, kept != nullptr ? *kept : was);
        }
        // Records of withdrawn ends with no live stroke before them on their bar.
        for (std::size_t j = 0; j < after.size(); ++j) {
            const Move& now = after[j];
            if (now.status != Status::kWithdrawn || match.MatchOf(j) != kNoBar) continue;
            bool paired = false;
            for (std::size_t i = 0; i < before.size() && !paired; ++i) {
                paired = !match.Matched(i) && before[i].status != Status::kWithdrawn &&
                         before[i].endBar == now.endBar && IdentityOf(before[i]) == LiveIdentityOf(now);
            }
            if (!paired) EmitMove(record, EventKind::kWithdrawn, now);
        }
    }

    // `stretchesChanged`: where the move list of the zones' stretches first
    // changed, so that zones whose stretch was just confirmed are read too;
    // `closing`: whether these zones belong to moves at all.
    void DiffZones(RecordKind record, std::span<const Zone> before, std::span<const Zone> after, std::size_t from,
                   std::span<const Move> movesBefore, std::span<const Move> movesAfter, std::size_t stretchesChanged,
                   bool closing) {
        // Neither the zones nor their stretches changed: no zone did.
        if (from == before.size() && from == after.size() &&
            (!closing || (stretchesChanged == movesBefore.size() && stretchesChanged == movesAfter.size()))) {
            return;
        }
        if (closing) {
            // Zones come in the order of their stretches, the unfinished one's last.
            while (from > 0 && (!after[from - 1].move || *after[from - 1].move >= stretchesChanged)) --from;
        }
        before = before.subspan(from);
        after = after.subspan(from);
        match.Match(before, after);
        for (std::size_t j = 0; j < after.size(); ++j) {
            const Zone& now = after[j];
            const std::size_t m = match.MatchOf(j);
            if (m == kNoBar) {
                EmitZone(record, EventKind::kSet, now);
                continue;
            }
            const Zone& was = before[m];
            const bool extended = was.endBar != now.endBar || was.legCount != now.legCount;
            const bool closed = closing && !ClosedIn(was, movesBefore) && ClosedIn(now, movesAfter);
            if (extended) EmitZone(record, EventKind::kExtended, now);
            if (closed) EmitZone(record, EventKind::kClosed, now);
            if (!extended && !closed && !(was == now)) EmitZone(record, EventKind::kChanged, now);
        }
        std::vector<GroupSize>& sizes = groupSizes[record == RecordKind::kZone ? 0 : 1];
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (match.Matched(i)) continue;
            EmitZone(record, EventKind::kWithdrawn, before[i]);
            LogSize(sizes, before[i], 0);
        }
    }

    // The points from index `from` of the list shown against the ones just found.
    void DiffPoints(std::size_t from) {
        const std::span<const Point> before = std::span<const Point>(points).subspan(from);
        const std::span<const Point> after = found;
        match.Match(before, after);
        for (std::size_t j = 0; j < after.size(); ++j) {
            const std::size_t m = match.MatchOf(j);
            if (m == kNoBar) {
                EmitPoint(EventKind::kShown, after[j]);
                continue;
            }
            const Point& was = before[m];
            const Point& now = after[j];
            if (was == now) continue;
            const bool confirmed = was.status == Status::kProvisional && now.status == Status::kConfirmed;
            EmitPoint(confirmed ? EventKind::kConfirmed : EventKind::kChanged, now);
        }
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (!match.Matched(i)) EmitPoint(EventKind::kGone, before[i]);
        }
    }

    // The first bar a change of a zone list reaches for the points: the least
    // start bar of the zones of every group from the first changed zone's
    // (before and after); the zone indexes brought up to date. SIZE_MAX when
    // the list did not change.
    std::size_t ZonesReach(std::span<const Zone> before, std::span<const Zone> after, std::size_t changed,
                           std::vector<detail::GroupEnd>& groups, std::vector<std::size_t>& reach,
                           std::vector<GroupSize>& sizes) {
        if (changed == before.size() && changed == after.size()) return kNoBar;
        std::int32_t group = INT32_MAX;
        if (changed < before.size()) group = before[changed].group;
        if (changed < after.size()) group = std::min(group, after[changed].group);
        std::size_t first = changed;
        while (first > 0 && after[first - 1].group >= group) --first;
        std::size_t bar = kNoBar;
        for (std::size_t i = first; i < before.size(); ++i) bar = std::min(bar, before[i].startBar);
        for (std::size_t i = first; i < after.size(); ++i) bar = std::min(bar, after[i].startBar);
        const auto cut = detail::PartitionPointFromEnd(groups.begin(), groups.end(),
                                                       [&](const detail::GroupEnd& g) { return g.first < group; });
        groups.erase(cut, groups.end());
        const std::size_t sorted = groups.size();
        for (std::size_t i = first; i < after.size(); ++i) groups.emplace_back(after[i].group, after[i].endBar);
        std::sort(groups.begin() + static_cast<std::ptrdiff_t>(sorted), groups.end());
        detail::EndReachOf(after, changed, reach);
        LogSizes(sizes, after, first);
        return bar;
    }

    static bool SizeBefore(const GroupSize& a, const GroupSize& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.startBar != b.startBar) return a.startBar < b.startBar;
        return a.bar < b.bar;
    }
    static std::int32_t SizeAt(const std::vector<GroupSize>& log, const Zone& z, std::size_t bar) {
        const GroupSize key{z.kind, z.startBar, bar, 0};
        const auto it = std::upper_bound(log.begin(), log.end(), key, SizeBefore);
        if (it == log.begin()) return 0;
        const GroupSize& last = *std::prev(it);
        return last.kind == key.kind && last.startBar == key.startBar ? last.size : 0;
    }
    // The size of the group of zone (kind, startBar) from the bar being read
    // on (a revision of that bar puts its own in place).
    void LogSize(std::vector<GroupSize>& log, const Zone& z, std::int32_t size) const {
        if (pointOptions.minZones <= 1) return;  // the finder never asks
        const GroupSize entry{z.kind, z.startBar, base.atBar, size};
        const auto it = std::upper_bound(log.begin(), log.end(), entry, SizeBefore);
        if (it != log.begin()) {
            GroupSize& last = *std::prev(it);
            if (last.kind == entry.kind && last.startBar == entry.startBar) {
                if (last.bar == entry.bar) {
                    last.size = size;
                    return;
                }
                if (last.size == size) return;
            }
        }
        log.insert(it, entry);
    }
    // The sizes of the groups from zone `first` of `after` on (the groups that changed).
    void LogSizes(std::vector<GroupSize>& log, std::span<const Zone> after, std::size_t first) const {
        if (pointOptions.minZones <= 1) return;
        for (std::size_t i = first; i < after.size();) {
            std::size_t end = i;
            while (end < after.size() && after[end].group == after[i].group) ++end;
            for (std::size_t j = i; j < end; ++j) LogSize(log, after[j], static_cast<std::int32_t>(end - i));
            i = end;
        }
    }

    // The strengths of a level's legs brought up to date: the first `kept`
    // legs stand; `replaced`, the leg that stood at `kept` before, with its
    // strength. A new leg of the same start and direction whose end moved on
    // extends that sum (the same sum in the same order). After a revision the
    // last bar's momentum changed: the legs ending on it are summed again.
    void KeepStrengths(std::vector<double>& strengths, std::span<const Move> legsNow, std::size_t kept,
                       const std::optional<std::pair<Move, double>>& replaced, bool revision) const {
        const StrengthMeasure measure = pointOptions.strength;
        strengths.resize(kept);
        for (std::size_t i = kept; i < legsNow.size(); ++i) {
            const Move& leg = legsNow[i];
            if (i == kept && replaced && replaced->first.startBar == leg.startBar &&
                replaced->first.direction == leg.direction && replaced->first.endBar <= leg.endBar &&
                !(revision && replaced->first.endBar >= base.atBar)) {
                strengths.push_back(detail::ExtendStrength(histogram, leg, replaced->first.endBar,
                                                                  replaced->second, measure));
            } else {
                strengths.push_back(LegStrength(histogram, leg, measure));
            }
        }
        if (!revision) return;
        for (std::size_t i = std::min(kept, legsNow.size()); i-- > 0 && legsNow[i].endBar >= base.atBar;) {
            strengths[i] = LegStrength(histogram, legsNow[i], measure);
        }
    }

    // `quiet`: the change is taken without its events (the lists, strengths,
    // group sizes and points are brought up to date all the same).
    void Read(bool revision, bool quiet = false) {
        const StreamChange& change = stream.LastChange();
        base.atBar = stream.Bars() - 1;
        base.atTime = stream.TimeOf(base.atBar);
        base.revision = revision;
        const bool perSegment = stream.GetOptions().zoneMode == ZoneMode::kPerSegment;

        if (!quiet) {
            DiffMoves(RecordKind::kStroke, strokes, stream.Strokes(), change.strokes);
            DiffMoves(RecordKind::kSegment, segments, stream.Segments(), change.segments);
        }
        // The zones that left are read for the groups' sizes too (none are kept for minZones 1).
        if (!quiet || pointOptions.minZones > 1) {
            DiffZones(RecordKind::kZone, zones, stream.Zones(), change.zones, segments, stream.Segments(),
                      change.segments, perSegment);
        }
        if (!quiet) DiffMoves(RecordKind::kMajorSegment, majorSegments, stream.MajorSegments(), change.majorSegments);
        if (!quiet || pointOptions.minZones > 1) {
            DiffZones(RecordKind::kMajorZone, majorZones, stream.MajorZones(), change.majorZones, majorSegments,
                      stream.MajorSegments(), change.majorSegments, true);
        }
        if (quiet) events.clear();

        // The strokes below the changed one stand, and so do the legs read from them.
        const std::size_t legsBefore = legs.size();
        const bool strokeLevel = pointOptions.levels != PointLevels::kSegment;
        const bool segmentLevel = pointOptions.levels != PointLevels::kStroke;
        std::optional<std::pair<Move, double>> replacedLeg;
        while (!legSource.empty() && legSource.back() >= change.strokes) {
            if (strokeLevel) replacedLeg.emplace(legs.back(), legStrengths[legs.size() - 1]);
            legSource.pop_back();
            legs.pop_back();
        }
        const std::size_t legsKept = legs.size();
        const std::span<const Move> now = stream.Strokes();
        for (std::size_t i = change.strokes; i < now.size(); ++i) {
            if (now[i].status == Status::kWithdrawn) continue;
            legs.push_back(now[i]);
            legSource.push_back(i);
        }
        if (strokeLevel) KeepStrengths(legStrengths, legs, legsKept, replacedLeg, revision);
        if (segmentLevel) {
            std::optional<std::pair<Move, double>> replacedSegment;
            if (change.segments < segments.size()) {
                replacedSegment.emplace(segments[change.segments], segmentStrengths[change.segments]);
            }
            KeepStrengths(segmentStrengths, stream.Segments(), std::min(change.segments, segments.size()),
                          replacedSegment, revision);
        }

        // The first bar whose points the change can reach at each level
        // (points/find_points.h): the start of the first changed leg, the
        // zones of the changed groups, the last bar when its momentum changed.
        std::array<std::size_t, 2> reach{kNoBar, kNoBar};
        if (revision) reach = {base.atBar, base.atBar};
        std::size_t& strokeReach = reach[static_cast<std::size_t>(Level::kStroke)];
        std::size_t& segmentReach = reach[static_cast<std::size_t>(Level::kSegment)];
        if (legsKept < legsBefore || legsKept < legs.size()) {
            strokeReach = std::min(strokeReach, legsKept == 0 ? 0 : legs[legsKept - 1].endBar);
        }
        const std::span<const Move> segmentsNow = stream.Segments();
        if (change.segments < segments.size() || change.segments < segmentsNow.size()) {
            segmentReach = std::min(segmentReach, change.segments == 0 ? 0 : segmentsNow[change.segments - 1].endBar);
        }
        strokeReach = std::min(strokeReach, ZonesReach(zones, stream.Zones(), change.zones, zoneGroups, zoneReach,
                                                       groupSizes[0]));
        segmentReach = std::min(segmentReach, ZonesReach(majorZones, stream.MajorZones(), change.majorZones,
                                                         majorZoneGroups, majorZoneReach, groupSizes[1]));

        ReplaceTail(strokes, stream.Strokes(), change.strokes);
        ReplaceTail(segments, stream.Segments(), change.segments);
        ReplaceTail(zones, stream.Zones(), change.zones);
        ReplaceTail(majorSegments, stream.MajorSegments(), change.majorSegments);
        ReplaceTail(majorZones, stream.MajorZones(), change.majorZones);

        if (std::min(strokeReach, segmentReach) == kNoBar) return;
        const std::size_t first = detail::FindPointsFrom({legs, zones, zoneGroups, zoneReach, &groupSizeAt, legStrengths},
                                                                {segments, majorZones, majorZoneGroups, majorZoneReach,
                                                                 &groupSizeAt, segmentStrengths},
                                                                histogram, pointOptions, reach, points, finderScratch,
                                                                found);
        const std::size_t from = static_cast<std::size_t>(
            detail::PartitionPointFromEnd(points.begin(), points.end(), [&](const Point& p) { return p.bar < first; }) -
            points.begin());
        if (!quiet) DiffPoints(from);
        points.erase(points.begin() + static_cast<std::ptrdiff_t>(from), points.end());
        points.insert(points.end(), found.begin(), found.end());
    }

    void AppendOne(float high, float low, float close, std::optional<std::int64_t> time, bool quiet = false) {
        stream.Append(high, low, close, time);
        runBeforeLast = run;
        histogram.push_back(run.Next(close));
        Read(false, quiet);
    }

    // Bars taken without their events. The stream takes the chunk in one
    // change and the lists, strengths and points follow that one change:
    // about a batch analysis of the chunk, not one per bar. Above one zone a
    // group's size is wanted as it stood at every bar, so the bars are then
    // taken one at a time (still without comparing the moves or the points).
    void TakeQuietly(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                     std::span<const std::int64_t> times) {
        if (high.empty()) return;
        if (pointOptions.minZones > 1) {
            for (std::size_t k = 0; k < high.size(); ++k) {
                AppendOne(high[k], low[k], close[k],
                          times.empty() ? std::nullopt : std::optional<std::int64_t>(times[k]), true);
            }
            return;
        }
        stream.Append(high, low, close, times);
        histogram.reserve(histogram.size() + close.size());
        for (const float c : close) {
            runBeforeLast = run;
            histogram.push_back(run.Next(c));
        }
        Read(false, true);
    }
};

History::History(const Options& options, const PointOptions& points)
    : impl_(std::make_unique<Impl>(options, points)) {}
History::~History() = default;
History::History(History&&) noexcept = default;
History& History::operator=(History&&) noexcept = default;

std::span<const Event> History::Append(float high, float low, float close, std::optional<std::int64_t> time) {
    impl_->events.clear();
    impl_->AppendOne(high, low, close, time);
    return impl_->events;
}

std::span<const Event> History::Append(std::span<const float> high, std::span<const float> low,
                                       std::span<const float> close, std::span<const std::int64_t> times) {
    if (high.size() != low.size() || high.size() != close.size() || (!times.empty() && times.size() != high.size())) {
        throw std::invalid_argument("qorb::History::Append: high, low, close (and times, when given) must have the "
                                    "same length");
    }
    impl_->events.clear();
    for (std::size_t k = 0; k < high.size(); ++k) {
        impl_->AppendOne(high[k], low[k], close[k],
                         times.empty() ? std::nullopt : std::optional<std::int64_t>(times[k]));
    }
    return impl_->events;
}

std::span<const Event> History::Append(std::span<const float> high, std::span<const float> low,
                                       std::span<const float> close, std::span<const std::int64_t> times,
                                       std::size_t emitFrom) {
    if (high.size() != low.size() || high.size() != close.size() || (!times.empty() && times.size() != high.size())) {
        throw std::invalid_argument("qorb::History::Append: high, low, close (and times, when given) must have the "
                                    "same length");
    }
    Impl& s = *impl_;
    s.events.clear();
    const std::size_t bars = s.stream.Bars();
    const std::size_t quiet = std::min(high.size(), emitFrom - std::min(emitFrom, bars));
    s.TakeQuietly(high.first(quiet), low.first(quiet), close.first(quiet),
                  times.empty() ? times : times.first(quiet));
    for (std::size_t k = quiet; k < high.size(); ++k) {
        s.AppendOne(high[k], low[k], close[k], times.empty() ? std::nullopt : std::optional<std::int64_t>(times[k]));
    }
    return s.events;
}

std::span<const Event> History::ReviseLast(float high, float low, float close, std::optional<std::int64_t> time) {
    Impl& s = *impl_;
    if (s.stream.Bars() == 0) throw std::logic_error("qorb::History::ReviseLast: there is no bar to revise yet");
    s.events.clear();
    s.stream.ReviseLast(high, low, close, time);
    s.run = s.runBeforeLast;
    s.histogram.back() = s.run.Next(close);
    s.Read(true);
    return s.events;
}

std::span<const Event> History::Events() const noexcept { return impl_->events; }
const Stream& History::GetStream() const noexcept { return impl_->stream; }
std::span<const Point> History::Points() const noexcept { return impl_->points; }

std::vector<Event> EventLog(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                            std::span<const std::int64_t> times, const Options& options, const PointOptions& points,
                            std::size_t from) {
    if (high.size() != low.size() || high.size() != close.size() || (!times.empty() && times.size() != high.size())) {
        throw std::invalid_argument("qorb::EventLog: high, low, close (and times, when given) must have the same "
                                    "length");
    }
    History history(options, points);
    std::vector<Event> log;
    const std::size_t quiet = std::min(from, high.size());
    history.Append(high.first(quiet), low.first(quiet), close.first(quiet), times.empty() ? times : times.first(quiet),
                   quiet);
    // A long log is hundreds of megabytes: letting it double as it grows would
    // copy it about once more and touch twice its memory. Once a sixteenth of
    // the bars has been read, room is made for the rest at the rate so far
    // (a quarter more); a log that outgrows it doubles from there as before.
    const std::size_t sample = std::max<std::size_t>(4096, (high.size() - quiet) / 16);
    for (std::size_t k = quiet; k < high.size(); ++k) {
        const std::span<const Event> events = history.Append(
            high[k], low[k], close[k], times.empty() ? std::nullopt : std::optional<std::int64_t>(times[k]));
        log.insert(log.end(), events.begin(), events.end());
        if (k + 1 - quiet == sample && k + 1 < high.size()) {
            const double perBar = static_cast<double>(log.size()) / static_cast<double>(sample);
            log.reserve(log.size() + static_cast<std::size_t>(perBar * 1.25 * static_cast<double>(high.size() - k - 1)));
        }
    }
    return log;
}

std::vector<Point> FindPoints(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                              const Options& options, const PointOptions& points) {
    if (high.size() != low.size() || high.size() != close.size()) {
        throw std::invalid_argument("qorb::FindPoints: high, low and close must have the same length");
    }
    // With at most one zone asked for, the groups' sizes at the end say the same as at any bar.
    if (points.minZones <= 1) return FindPoints(Analyze(high, low, close, options), close, points);
    History history(options, points);
    history.Append(high, low, close, {}, high.size());
    const std::span<const Point> found = history.Points();
    return {found.begin(), found.end()};
}

// --- Rebuilding ------------------------------------------------------------------

namespace {

// Whether no record at or before this one in its list's order can have the
// identity: the search for it stops there. A move's start bar is the first
// of its identity, and the lists keep their orders, so a search from the end
// stops at the first move ordered before that bar (strokes are ordered by
// their end, which is never before their start; the other moves by their
// start), and at the first point before the point's bar. A new record is
// then found missing in the few records after its place, not in the whole
// list: a log of a million bars is applied in a few seconds, not minutes.
bool PastIdentity(const Move& m, const Identity& identity, bool byEnd) {
    return (byEnd ? m.endBar : m.startBar) < identity[0];
}
bool PastIdentity(const Zone&, const Identity&, bool) { return false; }
bool PastIdentity(const Point& p, const Identity& identity, bool) { return p.bar < identity[2]; }

// The index of the record of that identity, searched from the end (changes
// come at the lists' tails); the size when there is none. `byEnd`: the list
// is ordered by its moves' ends (the strokes).
template <class T>
std::size_t Find(const std::vector<T>& list, const Identity& identity, bool byEnd = false) {
    for (std::size_t i = list.size(); i-- > 0;) {
        if (IdentityOf(list[i]) == identity) return i;
        if (PastIdentity(list[i], identity, byEnd)) break;
    }
    return list.size();
}

template <class T>
void Remove(std::vector<T>& list, const Identity& identity, bool byEnd = false) {
    const std::size_t i = Find(list, identity, byEnd);
    if (i < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}

// The record put in, in place of the one of its identity, at its place in the
// list's order.
template <class T, class Before>
void Put(std::vector<T>& list, const T& record, Before before, bool byEnd = false) {
    Remove(list, IdentityOf(record), byEnd);
    const auto at = std::upper_bound(list.begin(), list.end(), record, before);
    list.insert(at, record);
}

// The orders of the analysis's lists: strokes by end bar, segments by start
// bar, zones by stretch and number, points by bar, level and kind.
bool StrokeBefore(const Move& a, const Move& b) { return a.endBar < b.endBar; }
bool MoveBefore(const Move& a, const Move& b) { return a.startBar < b.startBar; }
bool ZoneBefore(const Zone& a, const Zone& b) {
    return a.group != b.group ? a.group < b.group : a.number < b.number;
}
bool PointBefore(const Point& a, const Point& b) {
    if (a.bar != b.bar) return a.bar < b.bar;
    if (a.level != b.level) return a.level < b.level;
    return a.kind < b.kind;
}

}  // namespace

void Rebuilder::Apply(const Event& e) {
    switch (e.record) {
        case RecordKind::kStroke:
        case RecordKind::kSegment:
        case RecordKind::kMajorSegment: {
            std::vector<Move>& list = e.record == RecordKind::kStroke    ? records_.strokes
                                      : e.record == RecordKind::kSegment ? records_.segments
                                                                          : records_.majorSegments;
            const bool byEnd = e.record == RecordKind::kStroke;
            const auto before = byEnd ? StrokeBefore : MoveBefore;
            if (e.event == EventKind::kDropped) {
                Remove(list, IdentityOf(e.move), byEnd);
            } else if (e.event == EventKind::kWithdrawn && e.move.status != Status::kWithdrawn) {
                Remove(list, IdentityOf(e.move), byEnd);
            } else if (e.event == EventKind::kWithdrawn) {
                // The live stroke whose end this was, if it still ends there, gives way to the record.
                const std::size_t live = Find(list, LiveIdentityOf(e.move), byEnd);
                if (live < list.size() && list[live].endBar == e.move.endBar) {
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(live));
                }
                Put(list, e.move, before, byEnd);
            } else {
                Put(list, e.move, before, byEnd);
            }
            return;
        }
        case RecordKind::kZone:
        case RecordKind::kMajorZone: {
            std::vector<Zone>& list = e.record == RecordKind::kZone ? records_.zones : records_.majorZones;
            if (e.event == EventKind::kWithdrawn) {
                Remove(list, IdentityOf(e.zone));
            } else {
                Put(list, e.zone, ZoneBefore);
            }
            return;
        }
        case RecordKind::kPoint:
            if (e.event == EventKind::kGone) {
                Remove(records_.points, IdentityOf(e.point));
            } else {
                Put(records_.points, e.point, PointBefore);
            }
            return;
    }
}

Records RecordsAfter(std::span<const Event> log, std::size_t bar) {
    Rebuilder rebuilder;
    for (const Event& e : log) {
        if (e.atBar > bar) break;
        rebuilder.Apply(e);
    }
    return rebuilder.Now();
}

// --- Sightings -------------------------------------------------------------------

std::vector<Sighting> Sightings(std::span<const Event> log) {
    std::vector<Sighting> sightings;
    // The sightings still open, by identity: index into `sightings` and the status now.
    std::map<Identity, std::pair<std::size_t, Status>> open;
    // The records as they stand at each event: the events of one change come
    // in the order of the record kinds, so a point's zone is there before it.
    Rebuilder records;
    for (const Event& e : log) {
        records.Apply(e);
        if (e.record != RecordKind::kPoint) continue;
        const Identity identity = IdentityOf(e.point);
        if (e.event == EventKind::kShown) {
            Sighting s;
            s.point = e.point;
            s.shownBar = e.atBar;
            s.shownTime = e.atTime;
            const std::vector<Zone>& zones =
                e.point.level == Level::kStroke ? records.Now().zones : records.Now().majorZones;
            if (e.point.zone < zones.size()) s.zone = zones[e.point.zone];
            s.voidedBar = e.point.voidedBar;
            open[identity] = {sightings.size(), e.point.status};
            sightings.push_back(s);
            continue;
        }
        const auto it = open.find(identity);
        if (it == open.end()) continue;
        Sighting& s = sightings[it->second.first];
        if (e.event == EventKind::kGone) {
            s.goneBar = e.atBar;
            s.goneTime = e.atTime;
            open.erase(it);
        } else {
            it->second.second = e.point.status;
            if (!s.voidedBar) s.voidedBar = e.point.voidedBar;
        }
    }
    for (const auto& [identity, o] : open) {
        sightings[o.first].status =
            o.second == Status::kConfirmed ? SightingStatus::kConfirmed : SightingStatus::kProvisional;
    }
    return sightings;
}

}  // namespace qorb
