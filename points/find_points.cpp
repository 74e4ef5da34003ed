// The points of one level, found from its legs and zones in a few passes:
// the divergence points per zone, their pullbacks, then one walk over the legs
// for the points that stay out of a zone.
#include <algorithm>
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

// Of points of one side on one bar, the last one in `points` stays.
void KeepLastPerBar(std::vector<Point>& points) {
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        return a.side != b.side ? a.side < b.side : a.bar < b.bar;
    });
    std::vector<Point> kept;
    kept.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bool nextSame = i + 1 < points.size() && points[i + 1].side == points[i].side &&
                              points[i + 1].bar == points[i].bar;
        if (!nextSame) kept.push_back(points[i]);
    }
    points.swap(kept);
}

class LevelFinder {
public:
    LevelFinder(Level level, std::span<const Move> legs, std::span<const Zone> zones,
                std::span<const double> histogram, const PointOptions& options)
        : level_(level), legs_(legs), zones_(zones), histogram_(histogram), options_(options) {}

    void Find(std::vector<Point>& out) {
        if (legs_.empty() || zones_.empty()) return;
        std::vector<Point> firsts = DivergencePoints();
        std::vector<Point> seconds = Pullbacks(firsts);
        out.insert(out.end(), firsts.begin(), firsts.end());
        out.insert(out.end(), seconds.begin(), seconds.end());
        StayingOut(out);
    }

private:
    double Strength(const Move& leg) const { return LegStrength(histogram_, leg, options_.strength); }

    std::optional<std::size_t> LegEndingAt(std::size_t bar) const {
        const auto it = std::lower_bound(legs_.begin(), legs_.end(), bar,
                                         [](const Move& m, std::size_t b) { return m.endBar < b; });
        if (it == legs_.end() || it->endBar != bar) return std::nullopt;
        return static_cast<std::size_t>(it - legs_.begin());
    }

    std::size_t FirstLegStartingFrom(std::size_t bar) const {
        const auto it = std::lower_bound(legs_.begin(), legs_.end(), bar,
                                         [](const Move& m, std::size_t b) { return m.startBar < b; });
        return static_cast<std::size_t>(it - legs_.begin());
    }

    Point MakePoint(PointKind kind, Side side, std::size_t zone, const Move& first, const Move& second) const {
        return Point{kind,  side,  level_, second.endBar, second.endPrice, second.status, zone,
                     first, second, Strength(first), Strength(second)};
    }

    std::vector<Point> DivergencePoints() {
        // (group, end bar) of every zone: how many zones a group holds and
        // whether one of them ends within a stretch of bars.
        std::vector<std::pair<std::int32_t, std::size_t>> groupEnds;
        groupEnds.reserve(zones_.size());
        for (const Zone& z : zones_) groupEnds.emplace_back(z.group, z.endBar);
        std::sort(groupEnds.begin(), groupEnds.end());

        std::vector<Point> points;
        for (std::size_t zi = 0; zi < zones_.size(); ++zi) {
            const Zone& z = zones_[zi];
            if (z.kind != 1 && z.kind != -1) continue;
            const Side side = z.kind == -1 ? Side::kBottom : Side::kTop;
            const Direction toward = LegTowards(side);
            const auto e = LegEndingAt(z.startBar);
            if (!e || legs_[*e].direction != toward) continue;
            std::size_t l = FirstLegStartingFrom(z.endBar);
            if (l < legs_.size() && legs_[l].direction != toward) ++l;
            if (l >= legs_.size()) continue;
            const Move& leaving = legs_[l];
            // Z must be the latest zone of its group before L starts.
            const auto later = std::upper_bound(groupEnds.begin(), groupEnds.end(), std::pair{z.group, z.endBar});
            if (later != groupEnds.end() && later->first == z.group && later->second <= leaving.startBar) continue;
            const auto from = std::lower_bound(groupEnds.begin(), groupEnds.end(), std::pair{z.group, std::size_t{0}});
            const auto to = std::upper_bound(groupEnds.begin(), groupEnds.end(), std::pair{z.group, SIZE_MAX});
            if (to - from < options_.minZones) continue;
            bool newExtreme = true;
            for (std::size_t i = *e; i < l && newExtreme; ++i) {
                if (legs_[i].direction == toward && !Beyond(side, leaving.endPrice, legs_[i].endPrice)) newExtreme = false;
            }
            if (!newExtreme) continue;
            Point p = MakePoint(KindOf(1, side), side, zi, legs_[*e], leaving);
            if (!(p.secondStrength < options_.divergenceRatio * p.firstStrength)) continue;
            points.push_back(p);
            leavingLeg_.push_back(l);
        }
        // One point per bar and side: the zone created last.
        std::vector<std::size_t> order(points.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return points[a].side != points[b].side ? points[a].side < points[b].side : points[a].bar < points[b].bar;
        });
        std::vector<Point> kept;
        std::vector<std::size_t> keptLegs;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Point& p = points[order[i]];
            if (i + 1 < order.size() && points[order[i + 1]].side == p.side && points[order[i + 1]].bar == p.bar) continue;
            kept.push_back(p);
            keptLegs.push_back(leavingLeg_[order[i]]);
        }
        leavingLeg_.swap(keptLegs);
        return kept;
    }

    // Each divergence point's first later end of its side that is not beyond it.
    std::vector<Point> Pullbacks(const std::vector<Point>& firsts) const {
        std::vector<Point> points;
        for (std::size_t i = 0; i < firsts.size(); ++i) {
            const Point& first = firsts[i];
            const Direction toward = LegTowards(first.side);
            for (std::size_t j = leavingLeg_[i] + 1; j < legs_.size(); ++j) {
                const Move& leg = legs_[j];
                if (leg.direction != toward || leg.endPrice == first.price) continue;
                if (!Beyond(first.side, leg.endPrice, first.price)) {
                    points.push_back(MakePoint(KindOf(2, first.side), first.side, first.zone, first.second, leg));
                }
                break;
            }
        }
        // Divergence points come by side and bar, so the later one's pullback is last on a shared bar.
        KeepLastPerBar(points);
        return points;
    }

    void StayingOut(std::vector<Point>& out) const {
        // Zones by end bar, the one created last after on a tie.
        std::vector<std::size_t> order(zones_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return zones_[a].endBar < zones_[b].endBar; });
        std::vector<std::uint8_t> usedBuy(zones_.size(), 0), usedSell(zones_.size(), 0);
        std::size_t next = 0;  // zones in `order` before it end at or before the current leg's start
        for (std::size_t i = 0; i + 1 < legs_.size(); ++i) {
            const Move& leg = legs_[i];
            while (next < order.size() && zones_[order[next]].endBar <= leg.startBar) ++next;
            if (next == 0) continue;
            const std::size_t zi = order[next - 1];
            const Zone& z = zones_[zi];
            const Move& pullback = legs_[i + 1];
            if (leg.direction == Direction::kUp) {
                if (!usedBuy[zi] && leg.endPrice > z.bandTop && pullback.endPrice > z.bandTop) {
                    usedBuy[zi] = 1;
                    out.push_back(MakePoint(PointKind::kB3, Side::kBottom, zi, leg, pullback));
                }
            } else if (leg.direction == Direction::kDown) {
                if (!usedSell[zi] && leg.endPrice < z.bandBottom && pullback.endPrice < z.bandBottom) {
                    usedSell[zi] = 1;
                    out.push_back(MakePoint(PointKind::kS3, Side::kTop, zi, leg, pullback));
                }
            }
        }
    }

    Level level_;
    std::span<const Move> legs_;
    std::span<const Zone> zones_;
    std::span<const double> histogram_;
    const PointOptions& options_;
    std::vector<std::size_t> leavingLeg_;
};

}  // namespace

namespace points_detail {

void FindPointsIn(std::span<const Move> strokeLegs, std::span<const Move> segments, std::span<const Zone> zones,
                  std::span<const Zone> majorZones, std::span<const double> histogram, const PointOptions& options,
                  std::vector<Point>& points) {
    points.clear();
    if (options.levels != PointLevels::kSegment) {
        LevelFinder(Level::kStroke, strokeLegs, zones, histogram, options).Find(points);
    }
    if (options.levels != PointLevels::kStroke) {
        LevelFinder(Level::kSegment, segments, majorZones, histogram, options).Find(points);
    }
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        if (a.bar != b.bar) return a.bar < b.bar;
        if (a.level != b.level) return a.level < b.level;
        return a.kind < b.kind;
    });
}

}  // namespace points_detail

std::vector<Point> FindPoints(const Analysis& analysis, std::span<const float> close, const PointOptions& options) {
    if (close.size() != analysis.bars) {
        throw std::invalid_argument("qorb::FindPoints: " + std::to_string(close.size()) + " closes for an analysis of " +
                                    std::to_string(analysis.bars) + " bars");
    }
    std::vector<Point> points;
    if (analysis.bars == 0) return points;
    const std::vector<double> histogram = Momentum(close, options.momentum);
    std::vector<Move> strokes;
    if (options.levels != PointLevels::kSegment) {
        strokes.reserve(analysis.strokes.size());
        for (const Move& s : analysis.strokes) {
            if (s.status != Status::kWithdrawn) strokes.push_back(s);
        }
    }
    points_detail::FindPointsIn(strokes, analysis.segments, analysis.zones, analysis.majorZones, histogram, options,
                                points);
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
