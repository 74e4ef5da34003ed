// The points of one level, found from its legs and zones in a few passes:
// the divergence points per zone, their pullbacks, then one walk over the legs
// for the points that stay out of a zone.
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "points/find_points.h"
#include "qorb/points.h"

namespace qorb {
namespace {

// For a bottom side: strictly lower; for a top side: strictly higher.
bool Beyond(Side side, float price, float than) { return side == Side::kBottom ? price < than : price > than; }

Direction LegTowards(Side side) { return side == Side::kBottom ? Direction::kDown : Direction::kUp; }

PointKind KindOf(int number, Side side) {
    if (side == Side::kBottom) return number == 1 ? PointKind::kB1 : number == 2 ? PointKind::kB2 : PointKind::kB3;
    return number == 1 ? PointKind::kS1 : number == 2 ? PointKind::kS2 : PointKind::kS3;
}

// The positions of `points` by side, then bar, then position (a stable order
// without the buffer std::stable_sort takes).
void OrderBySideAndBar(const std::vector<Point>& points, std::vector<std::size_t>& order) {
    order.resize(points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (points[a].side != points[b].side) return points[a].side < points[b].side;
        if (points[a].bar != points[b].bar) return points[a].bar < points[b].bar;
        return a < b;
    });
}

// Of points of one side on one bar, the last one in `points` stays; into
// `kept`, by side and bar.
void KeepLastPerBar(const std::vector<Point>& points, std::vector<std::size_t>& order, std::vector<Point>& kept) {
    OrderBySideAndBar(points, order);
    kept.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Point& p = points[order[i]];
        if (i + 1 < order.size() && points[order[i + 1]].side == p.side && points[order[i + 1]].bar == p.bar) continue;
        kept.push_back(p);
    }
}

class LevelFinder {
public:
    LevelFinder(Level level, const detail::LevelRecords& records, std::span<const double> histogram,
                const PointOptions& options, detail::FinderScratch& scratch)
        : level_(level),
          legs_(records.legs),
          zones_(records.zones),
          groupEnds_(records.groupEnds),
          endReach_(records.endReach),
          strengths_(records.strengths),
          groupSizeAt_(records.groupSizeAt),
          histogram_(histogram),
          options_(options),
          s_(scratch) {}

    // The points at bars `from` and later; `kept`: the points found before at
    // bars before `from` (both levels, by bar), which stand.
    // The first leg a point at `from` or later can end.
    std::size_t TailFrom(std::size_t from) const {
        return static_cast<std::size_t>(
            detail::PartitionPointFromEnd(legs_.begin(), legs_.end(), [&](const Move& m) { return m.endBar < from; }) -
            legs_.begin());
    }

    // The bar from which divergence points of `side` are still open at leg
    // `tail`: of two ends of a side at different prices, one differs from any
    // point's price, so a point that left before the earlier of the last two
    // such ends before `tail` has its pullback (or was voided) before it.
    std::size_t OpenFrom(Side side, std::size_t tail) const {
        const Direction toward = LegTowards(side);
        std::optional<float> last;
        for (std::size_t i = tail; i-- > 0;) {
            if (legs_[i].direction != toward) continue;
            if (!last) {
                last = legs_[i].endPrice;
            } else if (legs_[i].endPrice != *last) {
                return legs_[i].endBar;
            }
        }
        return legs_.empty() ? 0 : legs_[0].endBar;
    }

    // `from`, or the bar of the earliest divergence point kept from before
    // that is still open there (a later end may void it: it is found again).
    std::size_t SearchFrom(std::size_t from, std::span<const Point> kept) const {
        if (legs_.empty() || zones_.empty() || from == 0 || from == SIZE_MAX) return from;
        const std::size_t tail = TailFrom(from);
        std::size_t earliest = from;
        for (const Side side : {Side::kBottom, Side::kTop}) {
            const std::size_t open = OpenFrom(side, tail);
            const PointKind kind = KindOf(1, side);
            for (auto it = kept.end(); it != kept.begin() && std::prev(it)->bar >= open;) {
                --it;
                if (it->level == level_ && it->kind == kind) earliest = std::min(earliest, it->bar);
            }
        }
        return earliest;
    }

    // The points at bars `from` and later; `kept`: the points found before at
    // bars before `from` (both levels, by bar), which stand.
    void Find(std::size_t from, std::span<const Point> kept, std::vector<Point>& out) {
        if (legs_.empty() || zones_.empty()) return;
        const std::size_t tail = TailFrom(from);
        DivergencePoints(from, tail);
        OpenFirsts(from, tail, kept);
        Pullbacks();
        for (const Point& p : s_.firsts) out.push_back(p);
        for (const Point& p : s_.seconds) {
            if (p.bar >= from) out.push_back(p);
        }
        if (from == 0) {
            StayingOut(out);
        } else {
            StayingOutFrom(tail, kept, out);
        }
    }

private:
    // The strength of leg i: kept by the caller for a growing series, summed here otherwise.
    double StrengthOf(std::size_t i) const {
        return strengths_.empty() ? LegStrength(histogram_, legs_[i], options_.strength) : strengths_[i];
    }

    std::optional<std::size_t> LegEndingAt(std::size_t bar) const {
        const auto it =
            detail::PartitionPointFromEnd(legs_.begin(), legs_.end(), [&](const Move& m) { return m.endBar < bar; });
        if (it == legs_.end() || it->endBar != bar) return std::nullopt;
        return static_cast<std::size_t>(it - legs_.begin());
    }

    std::size_t FirstLegStartingFrom(std::size_t bar) const {
        const auto it =
            detail::PartitionPointFromEnd(legs_.begin(), legs_.end(), [&](const Move& m) { return m.startBar < bar; });
        return static_cast<std::size_t>(it - legs_.begin());
    }

    // Whether Z's group holds at least minZones zones as it stood at bar `at`
    // (without groupSizeAt: as it stands in the zone list).
    bool EnoughZones(const Zone& z, std::size_t at) const {
        if (options_.minZones <= 1) return true;
        if (groupSizeAt_ != nullptr) return (*groupSizeAt_)(level_, z, at) >= options_.minZones;
        const auto lo = std::lower_bound(groupEnds_.begin(), groupEnds_.end(), std::pair{z.group, std::size_t{0}});
        const auto hi = std::upper_bound(groupEnds_.begin(), groupEnds_.end(), std::pair{z.group, SIZE_MAX});
        return hi - lo >= options_.minZones;
    }

    // A point on the end of leg `second`, judging `first` (of strength firstStrength) against it.
    Point MakePoint(PointKind kind, Side side, std::size_t zone, const Move& first, double firstStrength,
                    std::size_t second) const {
        const Move& leg = legs_[second];
        return Point{kind, side,  level_,        leg.endBar,        leg.endPrice,
                     leg.status, zone, first, leg, firstStrength, StrengthOf(second)};
    }
    Point MakePoint(PointKind kind, Side side, std::size_t zone, std::size_t first, std::size_t second) const {
        return MakePoint(kind, side, zone, legs_[first], StrengthOf(first), second);
    }

    // The divergence points at bars `from` and later, by side and bar, with
    // their leaving legs in firstLegs. Such a point ends a leg from `tail`
    // on, the first or second leg starting at or after its zone's end: so only
    // zones ending at or after the start of leg tail - 2 can give one.
    void DivergencePoints(std::size_t from, std::size_t tail) {
        const std::size_t reach = tail >= 2 ? legs_[tail - 2].startBar : 0;
        const std::size_t firstZone = static_cast<std::size_t>(
            detail::PartitionPointFromEnd(endReach_.begin(), endReach_.end(),
                                          [&](std::size_t end) { return end < reach; }) -
            endReach_.begin());
        std::vector<Point>& points = s_.candidates;
        std::vector<std::size_t>& leaving = s_.leaving;
        points.clear();
        leaving.clear();
        for (std::size_t zi = firstZone; zi < zones_.size(); ++zi) {
            const Zone& z = zones_[zi];
            if (z.kind != 1 && z.kind != -1) continue;
            const Side side = z.kind == -1 ? Side::kBottom : Side::kTop;
            const Direction toward = LegTowards(side);
            const auto e = LegEndingAt(z.startBar);
            if (!e || legs_[*e].direction != toward) continue;
            std::size_t l = FirstLegStartingFrom(z.endBar);
            if (l < legs_.size() && legs_[l].direction != toward) ++l;
            if (l >= legs_.size() || legs_[l].endBar < from) continue;
            const Move& leavingLeg = legs_[l];
            // Z must be the latest zone of its group before L starts.
            const detail::GroupEnd key{z.group, z.endBar};
            const auto later = detail::PartitionPointFromEnd(groupEnds_.begin(), groupEnds_.end(),
                                                             [&](const detail::GroupEnd& g) { return !(key < g); });
            if (later != groupEnds_.end() && later->first == z.group && later->second <= leavingLeg.startBar) continue;
            bool newExtreme = true;
            for (std::size_t i = *e; i < l && newExtreme; ++i) {
                if (legs_[i].direction == toward && !Beyond(side, leavingLeg.endPrice, legs_[i].endPrice)) newExtreme = false;
            }
            if (!newExtreme) continue;
            Point p = MakePoint(KindOf(1, side), side, zi, *e, l);
            if (!(p.secondStrength < options_.divergenceRatio * p.firstStrength)) continue;
            if (!EnoughZones(z, leavingLeg.endBar)) continue;
            points.push_back(p);
            leaving.push_back(l);
        }
        // One point per bar and side: the zone created last.
        OrderBySideAndBar(points, s_.order);
        s_.firsts.clear();
        s_.firstLegs.clear();
        for (std::size_t i = 0; i < s_.order.size(); ++i) {
            const Point& p = points[s_.order[i]];
            if (i + 1 < s_.order.size() && points[s_.order[i + 1]].side == p.side &&
                points[s_.order[i + 1]].bar == p.bar) {
                continue;
            }
            s_.firsts.push_back(p);
            s_.firstLegs.push_back(leaving[s_.order[i]]);
        }
    }

    // The divergence points whose pullback may lie at `from` or later: the
    // new ones, and those kept from before that are still open (OpenFrom). By
    // side and bar, with their leaving legs in openLegs and, for the new ones,
    // their index in firsts in openFirsts.
    void OpenFirsts(std::size_t from, std::size_t tail, std::span<const Point> kept) {
        s_.open.clear();
        s_.openLegs.clear();
        s_.openFirsts.clear();
        if (from == 0) {
            s_.open.insert(s_.open.end(), s_.firsts.begin(), s_.firsts.end());
            s_.openLegs.insert(s_.openLegs.end(), s_.firstLegs.begin(), s_.firstLegs.end());
            for (std::size_t i = 0; i < s_.firsts.size(); ++i) s_.openFirsts.push_back(i);
            return;
        }
        for (const Side side : {Side::kBottom, Side::kTop}) {
            const std::size_t fromBar = OpenFrom(side, tail);
            const PointKind kind = KindOf(1, side);
            auto it = kept.end();
            const std::size_t before = s_.open.size();
            while (it != kept.begin() && std::prev(it)->bar >= fromBar) {
                --it;
                const auto leaving = LegEndingAt(it->bar);
                if (it->level != level_ || it->kind != kind || !leaving) continue;
                s_.open.push_back(*it);
                s_.openLegs.push_back(*leaving);
                s_.openFirsts.push_back(SIZE_MAX);
            }
            std::reverse(s_.open.begin() + static_cast<std::ptrdiff_t>(before), s_.open.end());
            std::reverse(s_.openLegs.begin() + static_cast<std::ptrdiff_t>(before), s_.openLegs.end());
            for (std::size_t i = 0; i < s_.firsts.size(); ++i) {
                if (s_.firsts[i].side != side) continue;
                s_.open.push_back(s_.firsts[i]);
                s_.openLegs.push_back(s_.firstLegs[i]);
                s_.openFirsts.push_back(i);
            }
        }
    }

    // Each open divergence point's first later end of its side that is not beyond it.
    void Pullbacks() {
        std::vector<Point>& points = s_.candidates;
        points.clear();
        for (std::size_t i = 0; i < s_.open.size(); ++i) {
            const Point& first = s_.open[i];
            const Direction toward = LegTowards(first.side);
            for (std::size_t j = s_.openLegs[i] + 1; j < legs_.size(); ++j) {
                const Move& leg = legs_[j];
                if (leg.direction != toward || leg.endPrice == first.price) continue;
                if (!Beyond(first.side, leg.endPrice, first.price)) {
                    points.push_back(MakePoint(KindOf(2, first.side), first.side, first.zone, first.second,
                                                     first.secondStrength, j));
                } else if (s_.openFirsts[i] != SIZE_MAX) {
                    s_.firsts[s_.openFirsts[i]].voidedBar = leg.endBar;
                }
                break;
            }
        }
        // Divergence points come by side and bar, so the later one's pullback is last on a shared bar.
        KeepLastPerBar(points, s_.order, s_.seconds);
    }

    // Leg i leaving zone zi, and its pullback: a B3 (S3) when both ends stay
    // above (below) the band and the zone has none yet.
    void StayOut(std::size_t i, std::size_t zi, bool usedBuy, bool usedSell, std::vector<Point>& out,
                 std::vector<std::uint8_t>* buy, std::vector<std::uint8_t>* sell) const {
        const Move& leg = legs_[i];
        const Zone& z = zones_[zi];
        const Move& pullback = legs_[i + 1];
        if (leg.direction == Direction::kUp) {
            if (!usedBuy && leg.endPrice > z.bandTop && pullback.endPrice > z.bandTop) {
                if (buy != nullptr) (*buy)[zi] = 1;
                out.push_back(MakePoint(PointKind::kB3, Side::kBottom, zi, i, i + 1));
            }
        } else if (leg.direction == Direction::kDown) {
            if (!usedSell && leg.endPrice < z.bandBottom && pullback.endPrice < z.bandBottom) {
                if (sell != nullptr) (*sell)[zi] = 1;
                out.push_back(MakePoint(PointKind::kS3, Side::kTop, zi, i, i + 1));
            }
        }
    }

    // Every leg, with the zones in order of their end bars beside it.
    void StayingOut(std::vector<Point>& out) {
        // Zones by end bar, the one created last after on a tie.
        std::vector<std::size_t>& order = s_.order;
        order.resize(zones_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return zones_[a].endBar != zones_[b].endBar ? zones_[a].endBar < zones_[b].endBar : a < b;
        });
        std::vector<std::uint8_t>& usedBuy = s_.usedBuy;
        std::vector<std::uint8_t>& usedSell = s_.usedSell;
        usedBuy.assign(zones_.size(), 0);
        usedSell.assign(zones_.size(), 0);
        std::size_t next = 0;  // zones in `order` before it end at or before the current leg's start
        for (std::size_t i = 0; i + 1 < legs_.size(); ++i) {
            while (next < order.size() && zones_[order[next]].endBar <= legs_[i].startBar) ++next;
            if (next == 0) continue;
            const std::size_t zi = order[next - 1];
            StayOut(i, zi, usedBuy[zi] != 0, usedSell[zi] != 0, out, &usedBuy, &usedSell);
        }
    }

    // The legs whose pullback ends at `from` or later (from leg tail - 1 on),
    // each with the zone ending last at or before its start (the one created
    // last on a tie), found from the end of the zone list; a zone has its B3
    // (S3) already when one was kept from before or found here.
    void StayingOutFrom(std::size_t tail, std::span<const Point> kept, std::vector<Point>& out) const {
        const auto used = [&](std::size_t zi, PointKind kind) {
            for (std::size_t k = out.size(); k-- > 0;) {
                if (out[k].level == level_ && out[k].kind == kind && out[k].zone == zi) return true;
            }
            // A B3 of a zone lies after the zone's end.
            for (auto it = kept.end(); it != kept.begin() && std::prev(it)->bar > zones_[zi].endBar;) {
                --it;
                if (it->level == level_ && it->kind == kind && it->zone == zi) return true;
            }
            return false;
        };
        for (std::size_t i = tail == 0 ? 0 : tail - 1; i + 1 < legs_.size(); ++i) {
            const std::size_t start = legs_[i].startBar;
            std::optional<std::size_t> best;
            for (std::size_t j = zones_.size(); j-- > 0;) {
                if (best && endReach_[j] <= zones_[*best].endBar) break;
                if (zones_[j].endBar <= start && (!best || zones_[j].endBar > zones_[*best].endBar)) best = j;
            }
            if (!best) continue;
            StayOut(i, *best, used(*best, PointKind::kB3), used(*best, PointKind::kS3), out, nullptr, nullptr);
        }
    }

    Level level_;
    std::span<const Move> legs_;
    std::span<const Zone> zones_;
    std::span<const detail::GroupEnd> groupEnds_;
    std::span<const std::size_t> endReach_;
    std::span<const double> strengths_;
    const GroupSizeAt* groupSizeAt_;
    std::span<const double> histogram_;
    const PointOptions& options_;
    detail::FinderScratch& s_;
};

}  // namespace

namespace detail {

void GroupEndsOf(std::span<const Zone> zones, std::vector<GroupEnd>& out) {
    out.clear();
    for (const Zone& z : zones) out.emplace_back(z.group, z.endBar);
    std::sort(out.begin(), out.end());
}

void EndReachOf(std::span<const Zone> zones, std::size_t from, std::vector<std::size_t>& out) {
    out.resize(from);
    for (std::size_t i = from; i < zones.size(); ++i) {
        out.push_back(i == 0 ? zones[i].endBar : std::max(out.back(), zones[i].endBar));
    }
}

std::size_t FindPointsFrom(const LevelRecords& stroke, const LevelRecords& segment, std::span<const double> histogram,
                           const PointOptions& options, std::array<std::size_t, 2> from, std::span<const Point> shown,
                           FinderScratch& scratch, std::vector<Point>& points) {
    points.clear();
    const auto below = [&](std::size_t bar) {
        return std::span<const Point>(
            shown.begin(),
            detail::PartitionPointFromEnd(shown.begin(), shown.end(), [&](const Point& p) { return p.bar < bar; }));
    };
    LevelFinder finders[2] = {LevelFinder(Level::kStroke, stroke, histogram, options, scratch),
                              LevelFinder(Level::kSegment, segment, histogram, options, scratch)};
    const bool wanted[2] = {options.levels != PointLevels::kSegment, options.levels != PointLevels::kStroke};
    for (std::size_t l = 0; l < 2; ++l) {
        if (wanted[l]) from[l] = finders[l].SearchFrom(from[l], below(from[l]));
    }
    const std::size_t first = std::min(from[0], from[1]);
    for (std::size_t l = 0; l < 2; ++l) {
        if (!wanted[l]) continue;
        // The level's points from the first bar up to its own stand.
        for (const Point& p : below(from[l]).subspan(below(first).size())) {
            if (p.level == static_cast<Level>(l)) points.push_back(p);
        }
        if (from[l] != SIZE_MAX) finders[l].Find(from[l], below(from[l]), points);
    }
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        if (a.bar != b.bar) return a.bar < b.bar;
        if (a.level != b.level) return a.level < b.level;
        return a.kind < b.kind;
    });
    return first;
}

}  // namespace detail

std::vector<Point> FindPoints(const Analysis& analysis, std::span<const float> close, const PointOptions& options) {
    return FindPoints(analysis, close, options, GroupSizeAt{});
}

std::vector<Point> FindPoints(const Analysis& analysis, std::span<const float> close, const PointOptions& options,
                              const GroupSizeAt& groupSizeAt) {
    if (close.size() != analysis.bars) {
        throw std::invalid_argument("qorb::FindPoints: " + std::to_string(close.size()) + " closes for an analysis of " +
                                    std::to_string(analysis.bars) + " bars");
    }
    std::vector<Point> points;
    if (analysis.bars == 0) return points;
    const std::vector<double> histogram = Momentum(close, options.momentum);
    std::vector<Move> strokes;
    std::vector<detail::GroupEnd> strokeGroups, segmentGroups;
    if (options.levels != PointLevels::kSegment) {
        strokes.reserve(analysis.strokes.size());
        for (const Move& s : analysis.strokes) {
            if (s.status != Status::kWithdrawn) strokes.push_back(s);
        }
        detail::GroupEndsOf(analysis.zones, strokeGroups);
    }
    if (options.levels != PointLevels::kStroke) detail::GroupEndsOf(analysis.majorZones, segmentGroups);
    // From bar 0 the finder reads every zone and walks the legs once: it needs no end reach.
    detail::FinderScratch scratch;
    const GroupSizeAt* sizes = groupSizeAt ? &groupSizeAt : nullptr;
    detail::FindPointsFrom({strokes, analysis.zones, strokeGroups, {}, sizes},
                                  {analysis.segments, analysis.majorZones, segmentGroups, {}, sizes}, histogram, options,
                                  {0, 0}, {}, scratch, points);
    return points;
}

std::optional<Point> LatestPoint(std::span<const Point> points) noexcept {
    std::optional<Point> latest;
    for (const Point& p : points) {
        if (!latest || p.bar >= latest->bar) latest = p;
    }
    return latest;
}

}  // namespace qorb
