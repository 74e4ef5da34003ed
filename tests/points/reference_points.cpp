/*
 * Finds buy and sell points by brute force from an Analysis and its closes. Points builds a
 * MACD-style histogram from the closes. For each requested level, Ends reads alternating tops and
 * bottoms from a mark column, and AtLevel joins consecutive ends into legs. AtLevel appends
 * divergence points (B1/S1), the pullbacks that answer them (B2/S2) and legs that leave a zone and
 * stay out (B3/S3) to one shared list, which Points then sorts by bar, level and kind.
 */
#include "tests/points/reference_points.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qorb::reference {
namespace {

// One turning point of the price line: its bar, whether it is a top, whether its mark was
// provisional, and the merged high for a top or the merged low for a bottom at that bar.
struct End {
    std::size_t bar;
    bool top;
    bool provisional;
    float price;
};

// Exponential moving average with weight a = 2 / (period + 1), period taken as at least 1, seeded
// with the first value: period 3 gives a = 0.5, so {10, 20} becomes {10, 15}. Empty input gives an
// empty result.
std::vector<double> Ema(const std::vector<double>& x, int period) {
    const double a = 2.0 / (std::max(period, 1) + 1.0);
    std::vector<double> e(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) e[k] = k == 0 ? x[0] : a * x[k] + (1.0 - a) * e[k - 1];
    return e;
}

// Ends straight from a mark column: +-confirmed or +-provisional; of two of
// one side in a row, the first.
std::vector<End> Ends(const Analysis& a, const char* markName, float confirmed, float provisional) {
    // The Column results are dereferenced unchecked, so the analysis must hold the mark column and
    // both merged price columns.
    const BarColumn& mark = *a.Column(markName);
    const BarColumn& high = *a.Column("merged_high");
    const BarColumn& low = *a.Column("merged_low");
    std::vector<End> ends;
    for (std::size_t k = 0; k < a.bars; ++k) {
        const auto m = mark.At(k);
        if (!m) continue;
        const float v = *m;
        // Any other value, zero included, marks no end.
        if (v != confirmed && v != -confirmed && v != provisional && v != -provisional) continue;
        const bool top = v > 0;
        // Keeps ends alternating: with marks 1, 10, -1 on three bars, the 10 is dropped because
        // the top on the first bar already stands, and the bottom follows it.
        if (!ends.empty() && ends.back().top == top) continue;
        ends.push_back({k, top, v == provisional || v == -provisional, top ? high.values[k] : low.values[k]});
    }
    return ends;
}

// The move between two consecutive ends; it rises exactly when it ends at a top, and its status
// follows its end's mark.
struct Leg {
    End from, to;
    bool rising() const { return to.top; }
    Move move() const {
        return Move{from.bar, to.bar, from.price, to.price, to.top ? Direction::kUp : Direction::kDown,
                    to.provisional ? Status::kProvisional : Status::kConfirmed};
    }
};

double Strength(const std::vector<double>& h, const Leg& leg, StrengthMeasure measure) {
    double sum = 0, most = 0;
    for (std::size_t k = leg.from.bar + 1; k <= leg.to.bar; ++k) {
        const bool own = leg.rising() ? h[k] > 0 : h[k] < 0;
        if (!own) continue;
        sum += std::fabs(h[k]);
        if (std::fabs(h[k]) > most) most = std::fabs(h[k]);
    }
    return measure == StrengthMeasure::kArea ? sum : most;
}

// Finds the three kinds of points at one level and appends them to out unsorted. first links the
// passes: the pullback pass only answers divergence points the first pass recorded.
void AtLevel(Level level, const std::vector<End>& ends, const std::vector<Zone>& zones, const std::vector<double>& h,
             const PointOptions& o, std::vector<Point>& out) {
    std::vector<Leg> legs;
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) legs.push_back({ends[i], ends[i + 1]});
    // A point sits at the end of the second leg and takes its bar, price and status; both legs'
    // strengths are kept so the divergence can be read back.
    auto point = [&](PointKind kind, bool buy, std::size_t zone, const Leg& first, const Leg& second) {
        return Point{kind, buy ? Side::kBottom : Side::kTop, level, second.to.bar, second.to.price,
                     second.move().status, zone, first.move(), second.move(), Strength(h, first, o.strength),
                     Strength(h, second, o.strength)};
    };
    // lower for buy, higher for sell
    auto beyond = [](bool buy, float a, float b) { return buy ? a < b : a > b; };

    // Divergence points: for each leg as L, every zone that judges it.
    std::vector<std::optional<Point>> first(legs.size());  // the divergence point at the end of leg i
    for (std::size_t l = 0; l < legs.size(); ++l) {
        for (std::size_t zi = 0; zi < zones.size(); ++zi) {
            const Zone& z = zones[zi];
            // Zone kind -1 judges buy points, which need a falling L; kind 1 judges sell points;
            // any other kind is skipped.
            const bool buy = z.kind == -1;
            if (z.kind != -1 && z.kind != 1) continue;
            if (legs[l].rising() == buy) continue;
            // e is the last leg in L's direction that ends at the zone's start bar: the leg that
            // entered the zone.
            std::optional<std::size_t> e;
            for (std::size_t i = 0; i < legs.size(); ++i) {
                if (legs[i].to.bar == z.startBar && legs[i].rising() != buy) e = i;
            }
            if (!e) continue;
            // L must be the first leg in its direction that starts at or after the zone's end.
            std::optional<std::size_t> firstAfter;
            for (std::size_t i = 0; i < legs.size() && !firstAfter; ++i) {
                if (legs[i].rising() != buy && legs[i].from.bar >= z.endBar) firstAfter = i;
            }
            if (firstAfter != l) continue;
            // A zone of the same group that ends after this one but no later than L's start rules
            // this zone out, as does a group smaller than minZones.
            bool other = false;
            int inGroup = 0;
            for (const Zone& y : zones) {
                if (y.group != z.group) continue;
                ++inGroup;
                if (y.endBar > z.endBar && y.endBar <= legs[l].from.bar) other = true;
            }
            if (other || inGroup < o.minZones) continue;
            // L must end beyond every end in its direction from the entering leg on; for a buy,
            // lower than each of those lows.
            bool extreme = true;
            for (std::size_t i = *e; i < l; ++i) {
                if (legs[i].rising() != buy && !beyond(buy, legs[l].to.price, legs[i].to.price)) extreme = false;
            }
            if (!extreme) continue;
            // L's strength must fall below divergenceRatio times the entering leg's: with ratio 1,
            // an area of 0.7 against 0.9 passes, and 0.9 against 0.7 does not.
            if (!(Strength(h, legs[l], o.strength) < o.divergenceRatio * Strength(h, legs[*e], o.strength))) continue;
            first[l] = point(buy ? PointKind::kB1 : PointKind::kS1, buy, zi, legs[*e], legs[l]);  // later zones win
        }
        if (!first[l]) continue;
        // Voided when the first later end of its side at another price lies beyond it.
        const bool buy = first[l]->side == Side::kBottom;
        // Only the first later end in the point's direction at a different price decides: beyond
        // the point, it sets voidedBar, otherwise the point stands. Ends at an equal price are
        // skipped.
        for (std::size_t i = l + 1; i < legs.size(); ++i) {
            if (legs[i].rising() == buy || legs[i].to.price == first[l]->price) continue;
            if (beyond(buy, legs[i].to.price, first[l]->price)) first[l]->voidedBar = legs[i].to.bar;
            break;
        }
        out.push_back(*first[l]);
    }
    // Pullbacks: for each leg as the one ending at the point, the latest divergence point it answers.
    for (std::size_t j = 0; j < legs.size(); ++j) {
        // When leg j answers several divergence points, the ascending loop keeps the latest l.
        std::optional<Point> found;
        for (std::size_t l = 0; l < j; ++l) {
            if (!first[l]) continue;
            const bool buy = first[l]->side == Side::kBottom;
            if (legs[j].rising() == buy) continue;
            std::optional<std::size_t> decider;
            // The decider is the first later leg in the point's direction at a different price;
            // leg j must be that leg and must not go beyond the point's price.
            for (std::size_t i = l + 1; i < legs.size() && !decider; ++i) {
                if (legs[i].rising() != buy && legs[i].to.price != first[l]->price) decider = i;
            }
            if (decider == j && !beyond(buy, legs[j].to.price, first[l]->price)) {
                found = point(buy ? PointKind::kB2 : PointKind::kS2, buy, first[l]->zone, legs[l], legs[j]);
            }
        }
        if (found) out.push_back(*found);
    }
    // Staying out: leg r leaves, leg r + 1 pulls back.
    auto zoneBefore = [&](std::size_t bar) -> std::optional<std::size_t> {
        // The zone with the latest end at or before the bar; among equal ends the later index
        // wins.
        std::optional<std::size_t> best;
        for (std::size_t zi = 0; zi < zones.size(); ++zi) {
            if (zones[zi].endBar <= bar && (!best || zones[zi].endBar >= zones[*best].endBar)) best = zi;
        }
        return best;
    };
    // Leg r stays out when its end and the next leg's end both lie past the band of the zone
    // before r's start: above bandTop when rising, below bandBottom when falling. The last leg has
    // no next leg and never qualifies.
    auto staysOut = [&](std::size_t r) -> std::optional<std::size_t> {
        if (r + 1 >= legs.size()) return std::nullopt;
        const auto zi = zoneBefore(legs[r].from.bar);
        if (!zi) return std::nullopt;
        const Zone& z = zones[*zi];
        if (legs[r].rising()) {
            if (legs[r].to.price > z.bandTop && legs[r + 1].to.price > z.bandTop) return zi;
        } else {
            if (legs[r].to.price < z.bandBottom && legs[r + 1].to.price < z.bandBottom) return zi;
        }
        return std::nullopt;
    };
    for (std::size_t r = 0; r < legs.size(); ++r) {
        const auto zi = staysOut(r);
        if (!zi) continue;
        // Only the first leg of a direction to stay out of a given zone makes a point.
        bool earlier = false;
        for (std::size_t q = 0; q < r; ++q) {
            if (legs[q].rising() == legs[r].rising() && staysOut(q) == zi) earlier = true;
        }
        if (earlier) continue;
        // Leaving upward gives a buy (B3), downward a sell (S3).
        const bool buy = legs[r].rising();
        out.push_back(point(buy ? PointKind::kB3 : PointKind::kS3, buy, *zi, legs[r], legs[r + 1]));
    }
}

}  // namespace

// MACD-style histogram: the fast EMA minus the slow EMA gives d, and d minus its own signal EMA
// gives h. Empty closes give an empty result.
std::vector<double> Histogram(std::span<const float> close, int fast, int slow, int signal) {
    if (close.empty()) return {};
    std::vector<double> c(close.begin(), close.end());
    const std::vector<double> f = Ema(c, fast), s = Ema(c, slow);
    std::vector<double> d(c.size());
    for (std::size_t k = 0; k < c.size(); ++k) d[k] = f[k] - s[k];
    const std::vector<double> g = Ema(d, signal);
    std::vector<double> h(c.size());
    for (std::size_t k = 0; k < c.size(); ++k) h[k] = d[k] - g[k];
    return h;
}

std::vector<Point> Points(const Analysis& a, std::span<const float> close, const PointOptions& o) {
    std::vector<Point> out;
    // With no bars there are no ends, so the histogram is not computed either.
    if (a.bars == 0) return out;
    const auto h = Histogram(close, o.momentum.fast, o.momentum.slow, o.momentum.signal);
    // kSegment alone skips strokes and kStroke alone skips segments; any other setting runs both.
    // Strokes use marks ±1 and ±10 with zones, segments ±1 and ±100 with majorZones.
    if (o.levels != PointLevels::kSegment) AtLevel(Level::kStroke, Ends(a, "stroke_mark", 1, 10), a.zones, h, o, out);
    if (o.levels != PointLevels::kStroke) AtLevel(Level::kSegment, Ends(a, "segment_mark", 1, 100), a.majorZones, h, o, out);
    // stable_sort keeps points with equal keys in the order they were appended.
    std::stable_sort(out.begin(), out.end(), [](const Point& x, const Point& y) {
        if (x.bar != y.bar) return x.bar < y.bar;
        if (x.level != y.level) return x.level < y.level;
        return x.kind < y.kind;
    });
    return out;
}

}  // namespace qorb::reference
