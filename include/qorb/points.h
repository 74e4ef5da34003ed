// Trading points read off the structure of an Analysis: the end of a move
// that shows divergence (B1, S1), the first pullback after it that makes no
// new extreme (B2, S2), and the first pullback that stays out of a zone after
// a move left it (B3, S3); at the stroke level (legs are strokes, zones the
// segment zones) and at the segment level (legs are segments, zones the major
// zones). And what followed each point, on the closes.
//
//   const qorb::Analysis a = qorb::Analyze(high, low, close);
//   const std::vector<qorb::Point> points = qorb::FindPoints(a, close);
//   for (const qorb::Point& p : points) ...  // in bar order
//
// Terms. The ends of a level are the bars whose mark is +-1 (confirmed) or the
// provisional last end (+-10 strokes, +-100 segments); withdrawn ends are not
// ends; of two ends of one side in a row the first is kept. A leg runs from
// one end to the next: Analysis::strokes without the withdrawn ones, or
// Analysis::segments. Its prices are the merged high of its top bar and the
// merged low of its bottom bar.
//
// Momentum of a bar: the MACD histogram of the closes (see Momentum). Strength
// of a leg: the histogram over its bars, start excluded and end included,
// counting only values of the leg's own sign (positive rising, negative
// falling) as magnitudes: their sum (kArea) or the largest (kPeak).
//
// B1 at zone Z of a falling move (kind -1): E, the falling leg that ends at
// Z.startBar; L, the first falling leg that starts at or after Z.endBar. A B1
// at L's end when L's low is strictly below the low of every falling leg from
// E up to L (E's included), strength(L) < divergenceRatio * strength(E), no
// other zone of Z's group ends after Z.endBar and at or before L's start, and
// Z's group holds at least minZones zones. Two zones giving a B1 at one bar
// give one point, on the zone created last.
// B2: after a B1, the first bottom above the B1's price; a bottom below it
// first voids the B1 (no B2; the B1 carries that bottom's bar as voidedBar),
// an equal one is passed over. Two B1s whose B2
// falls on one bar give one point, from the later B1.
// B3: a rising leg R that ends above bandTop of Z, the zone with the latest
// endBar at or before R's start (the one created last on a tie), followed by a
// falling leg whose low stays above bandTop: a B3 at that low. Otherwise a
// later rising leg may try again. At most one B3 per zone.
// S1, S2, S3: the mirrors.
//
// A point sits on an end and takes its status: a point on a provisional end
// may move or disappear as bars arrive.
//
// Whole-range mode: the stroke level reads the zones the analysis built, so
// its three stretches (groups 0, 1, 2) play the part of the segments.
//
// Reentrant, no global state. Nothing here throws except std::bad_alloc and,
// for closes of a length other than the analysis's bars, std::invalid_argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qorb/analysis.h"

namespace qorb {

enum class PointKind : std::int8_t { kB1, kB2, kB3, kS1, kS2, kS3 };
enum class Level : std::int8_t { kStroke = 0, kSegment = 1 };
enum class PointLevels : std::int8_t { kStroke, kSegment, kBoth };
enum class StrengthMeasure : std::int8_t { kArea, kPeak };

struct MomentumOptions {
    int fast = 12;
    int slow = 26;
    int signal = 9;
};

struct PointOptions {
    PointLevels levels = PointLevels::kStroke;
    StrengthMeasure strength = StrengthMeasure::kArea;
    double divergenceRatio = 1.0;
    std::int32_t minZones = 1;
    MomentumOptions momentum;
};

struct Point {
    PointKind kind;
    Side side;          // kBottom for the buy points (B), kTop for the sell points (S)
    Level level;
    std::size_t bar;    // the end it sits on
    float price;        // that end's price (merged low of a bottom, merged high of a top)
    Status status;      // kConfirmed or kProvisional, as the end
    std::size_t zone;   // index into Analysis::zones (stroke level) or Analysis::majorZones (segment level)
    // The two legs judged and their strengths:
    //   B1/S1: the entering leg E and the leaving leg L (the divergence compares these);
    //   B2/S2: the B1's (S1's) leaving leg and the leg ending at the point;
    //   B3/S3: the leg that left the zone and the pullback ending at the point.
    Move first;
    Move second;
    double firstStrength;
    double secondStrength;
    // B1/S1 only: the bar of the lower bottom (higher top) that voided it before
    // any B2 (S2); none while it stands (and for every other kind).
    std::optional<std::size_t> voidedBar;
    friend bool operator==(const Point&, const Point&) = default;
};

// "B1".."S3", "stroke"/"segment", "area"/"peak", "stroke"/"segment"/"both"; and back.
[[nodiscard]] std::string_view NameOf(PointKind kind) noexcept;
[[nodiscard]] std::string_view NameOf(Level level) noexcept;
[[nodiscard]] std::string_view NameOf(StrengthMeasure measure) noexcept;
[[nodiscard]] std::string_view NameOf(PointLevels levels) noexcept;
[[nodiscard]] std::optional<StrengthMeasure> StrengthMeasureFromName(std::string_view name) noexcept;
[[nodiscard]] std::optional<PointLevels> PointLevelsFromName(std::string_view name) noexcept;

// The MACD histogram of the closes: EMA(fast) - EMA(slow), signal = EMA(signal)
// of that, histogram = difference - signal. Each EMA uses the factor
// a = 2 / (period + 1), is seeded with its first input and then runs
// e = a * x + (1 - a) * e, in double. Periods below 1 count as 1.
[[nodiscard]] std::vector<double> Momentum(std::span<const float> close, const MomentumOptions& options = {});

// The strength of a leg over a histogram (see above); 0 for a leg with no bar
// of its own sign.
[[nodiscard]] double LegStrength(std::span<const double> histogram, const Move& leg, StrengthMeasure measure) noexcept;

// The points of the levels asked for, ordered by bar, then level, then kind.
// `close` must be the closes the analysis was built from.
[[nodiscard]] std::vector<Point> FindPoints(const Analysis& analysis, std::span<const float> close,
                                            const PointOptions& options = {});

// The latest point: the one on the highest bar (the last in the list on a tie).
[[nodiscard]] std::optional<Point> LatestPoint(std::span<const Point> points) noexcept;

// --- What followed -------------------------------------------------------------
// Descriptive statistics of the user's own data, not advice.

// What followed a point over `horizon` bars, on closes from the close at the
// point's bar (c0): the change in the point's direction ((c - c0) / c0 for a
// buy point, (c0 - c) / c0 for a sell point, at bar + horizon) and the largest
// move against it over bars bar+1 .. bar+horizon (max of -change, at least 0).
// Nothing when bar + horizon is past the last bar or c0 is not above 0.
struct Followed {
    double change;
    double against;
};
[[nodiscard]] std::optional<Followed> FollowPoint(std::span<const float> close, const Point& point,
                                                  std::size_t horizon) noexcept;

// Per level, kind and horizon, over every point with a value.
struct FollowedSummary {
    Level level;
    PointKind kind;
    std::size_t horizon;
    std::size_t count;        // points with a value (enough bars after them)
    double sharePositive;     // of those, the share whose change is above 0
    double meanChange;
    double medianChange;      // the mean of the two middle ones for an even count
    double meanAgainst;
};

// Collects the changes of points, from one series or many, and summarises them.
class FollowedStats {
public:
    explicit FollowedStats(std::vector<std::size_t> horizons);
    void Add(std::span<const float> close, std::span<const Point> points);
    void Merge(const FollowedStats& other);
    // Rows for every level, kind and horizon that has at least one point, in
    // the order level, kind, horizon; count 0 rows are left out.
    [[nodiscard]] std::vector<FollowedSummary> Summary() const;
    [[nodiscard]] const std::vector<std::size_t>& Horizons() const noexcept { return horizons_; }

private:
    std::vector<std::size_t> horizons_;
    // [level][kind][horizon] -> changes and moves against
    std::vector<std::vector<double>> changes_, against_;
    [[nodiscard]] std::size_t Slot(Level level, PointKind kind, std::size_t h) const noexcept;
};

}  // namespace qorb
