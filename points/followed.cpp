// What followed each point, on the closes: descriptive statistics of the
// series at hand, not a forecast.
#include <algorithm>
#include <numeric>

#include "qorb/points.h"

namespace qorb {
namespace {

// The flat tables hold one slot per level, kind and horizon, so Slot and Summary rely on Level
// converting to 0 or 1 and PointKind to 0 through 5.
constexpr std::size_t kLevels = 2;
constexpr std::size_t kKinds = 6;

}  // namespace

// Signs the change so that the move a point calls for is positive: up after a bottom, down after a
// top. `against` is the largest opposite move over the bars after the point through the horizon,
// never below zero. Example: bottom at 100, horizon 2, closes 97 then 104: against 0.03, change
// 0.04.
std::optional<Followed> FollowPoint(std::span<const float> close, const Point& point, std::size_t horizon) noexcept {
    // Written as a difference so that bar + horizon cannot overflow; it requires bar + horizon <
    // size. A zero or NaN close at the point also gives nothing.
    if (point.bar >= close.size() || horizon >= close.size() - point.bar) return std::nullopt;
    const double c0 = close[point.bar];
    if (!(c0 > 0.0)) return std::nullopt;
    const double sign = point.side == Side::kBottom ? 1.0 : -1.0;
    double against = 0.0;
    for (std::size_t k = point.bar + 1; k <= point.bar + horizon; ++k) {
        against = std::max(against, -sign * (close[k] - c0) / c0);
    }
    return Followed{sign * (close[point.bar + horizon] - c0) / c0, against};
}

FollowedStats::FollowedStats(std::vector<std::size_t> horizons)
    : horizons_(std::move(horizons)),
      changes_(kLevels * kKinds * horizons_.size()),
      against_(kLevels * kKinds * horizons_.size()) {}

// Level first, then kind, then horizon index: with 3 horizons, level 1, kind 2, h 0 is slot (1 * 6
// + 2) * 3 + 0 = 24.
std::size_t FollowedStats::Slot(Level level, PointKind kind, std::size_t h) const noexcept {
    return (static_cast<std::size_t>(level) * kKinds + static_cast<std::size_t>(kind)) * horizons_.size() + h;
}

// A point whose horizon runs past the series is left out for that horizon only, so counts can
// differ between horizons.
void FollowedStats::Add(std::span<const float> close, std::span<const Point> points) {
    for (const Point& p : points) {
        for (std::size_t h = 0; h < horizons_.size(); ++h) {
            const auto followed = FollowPoint(close, p, horizons_[h]);
            if (!followed) continue;
            changes_[Slot(p.level, p.kind, h)].push_back(followed->change);
            against_[Slot(p.level, p.kind, h)].push_back(followed->against);
        }
    }
}

// Slots are matched by position, not by horizon value, and only those both tables have are merged.
void FollowedStats::Merge(const FollowedStats& other) {
    for (std::size_t s = 0; s < changes_.size() && s < other.changes_.size(); ++s) {
        changes_[s].insert(changes_[s].end(), other.changes_[s].begin(), other.changes_[s].end());
        against_[s].insert(against_[s].end(), other.against_[s].begin(), other.against_[s].end());
    }
}

std::vector<FollowedSummary> FollowedStats::Summary() const {
    std::vector<FollowedSummary> rows;
    for (std::size_t level = 0; level < kLevels; ++level) {
        for (std::size_t kind = 0; kind < kKinds; ++kind) {
            for (std::size_t h = 0; h < horizons_.size(); ++h) {
                const auto l = static_cast<Level>(level);
                const auto k = static_cast<PointKind>(kind);
                // A copy, because sorting for the median must not reorder the stored samples,
                // whose order `against_` shares.
                std::vector<double> changes = changes_[Slot(l, k, h)];
                const std::vector<double>& against = against_[Slot(l, k, h)];
                if (changes.empty()) continue;
                const auto n = static_cast<double>(changes.size());
                const auto positive = std::count_if(changes.begin(), changes.end(), [](double c) { return c > 0.0; });
                const double mean = std::accumulate(changes.begin(), changes.end(), 0.0) / n;
                // Divides by the count of changes; Add pushes one change and one against together,
                // so the counts match.
                const double meanAgainst = std::accumulate(against.begin(), against.end(), 0.0) / n;
                std::sort(changes.begin(), changes.end());
                const std::size_t m = changes.size() / 2;
                // Example: sorted {-1, 0, 2, 5}, m = 2, median (0 + 2) / 2 = 1.
                const double median = changes.size() % 2 == 1 ? changes[m] : (changes[m - 1] + changes[m]) / 2.0;
                rows.push_back(FollowedSummary{l, k, horizons_[h], changes.size(), static_cast<double>(positive) / n,
                                               mean, median, meanAgainst});
            }
        }
    }
    return rows;
}

}  // namespace qorb
