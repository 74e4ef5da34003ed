/*
 * Builds the benchmark price series in integer ticks, turning them into floats only when a bar is
 * appended, so each maker works in exact tick arithmetic. Walk keeps the previous close and a
 * seeded generator; RandomWalk drives it bar by bar, and FlatRuns also draws run lengths from its
 * generator and repeats its last close. The other makers write fixed patterns or cycle the sample
 * file. Each maker reserves its three vectors through Reserved and fills them to the same length;
 * Shapes exposes the makers by name.
 */
#include "bench/price_shapes.h"

#include <algorithm>

#include "tools/common/split_mix64.h"
#include "tools/qorb/price_file.h"

namespace qorb::bench {
namespace {

using Random = SplitMix64;

constexpr float kTick = 0.01F;

// Converts a tick count to a price, e.g. 10000 ticks give 100.00.
float Price(std::int64_t ticks) { return static_cast<float>(ticks) * kTick; }

void Append(PriceSeries& series, std::int64_t high, std::int64_t low, std::int64_t close) {
    series.high.push_back(Price(high));
    series.low.push_back(Price(low));
    series.close.push_back(Price(close));
}

// One bar of a daily-like walk, all in ticks: the close moves from the
// previous close by a sum of three uniforms (roughly bell-shaped, about 1%),
// the body spans open to close and wicks stick out on either side.
class Walk {
public:
    explicit Walk(std::uint64_t seed) : random_(seed) {}

    void Bar(PriceSeries& series) {
        // The open may gap up to 20 ticks from the previous close before the body's move is added.
        const std::int64_t open = close_ + random_.Between(-20, 20);
        std::int64_t next = open + random_.Between(-80, 80) + random_.Between(-80, 80) + random_.Between(-80, 80);
        // Reflect off the band so that a long walk keeps a realistic price level.
        if (next < kFloor) next = 2 * kFloor - next;
        // A step moves at most 260 ticks from the previous close (20 for the gap, three times 80),
        // so one reflection always lands back inside the band; e.g. 50100 becomes 49900.
        if (next > kCeiling) next = 2 * kCeiling - next;
        const std::int64_t high = std::max(open, next) + random_.Between(0, 60);
        const std::int64_t low = std::max<std::int64_t>(1, std::min(open, next) - random_.Between(0, 60));
        close_ = next;
        Append(series, high, low, close_);
    }

    [[nodiscard]] std::int64_t Close() const { return close_; }
    // FlatRuns draws its run lengths from this generator, so the same seed yields the same series.
    Random& random() { return random_; }

private:
    static constexpr std::int64_t kFloor = 2000;     // 20.00
    static constexpr std::int64_t kCeiling = 50000;  // 500.00
    Random random_;
    std::int64_t close_ = 10000;                     // 100.00
};

PriceSeries Reserved(std::int32_t bars) {
    PriceSeries series;
    // A negative bar count is treated as zero, reserving nothing.
    const auto n = static_cast<std::size_t>(std::max(bars, 0));
    series.high.reserve(n);
    series.low.reserve(n);
    series.close.reserve(n);
    return series;
}

const tool::PriceFile& RealPrices() {
    // Read on the first call only; every later call shares the same parsed file.
    static const tool::PriceFile prices = tool::ReadPriceFile(QORB_SAMPLE_CSV);
    return prices;
}

constexpr Shape kShapes[] = {
    {"random_walk", &RandomWalk},       {"real_repeated", &RealPricesRepeated},
    {"flat_runs", &FlatRuns},           {"staircase", &SlowStaircase},
    {"zigzag", &ZigZag},                {"one_price", &RepeatedPrice},
};

}  // namespace

PriceSeries RandomWalk(std::int32_t bars, std::uint64_t seed) {
    PriceSeries series = Reserved(bars);
    Walk walk(seed);
    for (std::int32_t i = 0; i < bars; ++i) walk.Bar(series);
    return series;
}

PriceSeries RealPricesRepeated(std::int32_t bars, std::uint64_t seed) {
    const tool::PriceFile& file = RealPrices();
    const std::size_t length = file.size();
    PriceSeries series = Reserved(bars);
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(bars, 0)); ++i) {
        // The seed shifts the starting bar and the index wraps: with 250 rows and seed 3, bar 248
        // reads row 1.
        const std::size_t k = (i + seed) % length;
        series.high.push_back(file.high[k]);
        series.low.push_back(file.low[k]);
        series.close.push_back(file.close[k]);
    }
    return series;
}

PriceSeries FlatRuns(std::int32_t bars, std::uint64_t seed) {
    PriceSeries series = Reserved(bars);
    Walk walk(seed);
    // Both inner loops also check the size, so the series stops at exactly `bars` even in the
    // middle of a run.
    while (series.size() < bars) {
        const std::int64_t moving = walk.random().Between(20, 200);
        for (std::int64_t i = 0; i < moving && series.size() < bars; ++i) walk.Bar(series);
        // A halted market prints its last price again and again.
        const std::int64_t halted = walk.random().Between(100, 800);
        for (std::int64_t i = 0; i < halted && series.size() < bars; ++i) {
            Append(series, walk.Close(), walk.Close(), walk.Close());
        }
    }
    return series;
}

PriceSeries SlowStaircase(std::int32_t bars, std::uint64_t seed) {
    PriceSeries series = Reserved(bars);
    Random random(seed);
    const std::int64_t low = 10000;
    std::int64_t high = low + 50;
    for (std::int32_t i = 0; i < bars; ++i) {
        // Bars 6, 13, 20 and so on raise the high by one tick, while the close is redrawn between
        // low and high.
        if (i % 7 == 6) ++high;  // a step up; in between the bars repeat
        Append(series, high, low, low + random.Between(0, high - low));
    }
    return series;
}

PriceSeries ZigZag(std::int32_t bars, std::uint64_t seed) {
    PriceSeries series = Reserved(bars);
    // The seed shifts the whole pattern by 0 to 99 ticks.
    const std::int64_t base = 10000 + static_cast<std::int64_t>(seed % 100);
    for (std::int32_t i = 0; i < bars; ++i) {
        if (i % 2 == 0) {
            Append(series, base + 100, base + 40, base + 70);  // higher high, higher low
        } else {
            Append(series, base + 80, base + 20, base + 50);
        }
    }
    return series;
}

PriceSeries RepeatedPrice(std::int32_t bars, std::uint64_t seed) {
    PriceSeries series = Reserved(bars);
    const std::int64_t price = 10000 + static_cast<std::int64_t>(seed % 100);
    for (std::int32_t i = 0; i < bars; ++i) Append(series, price, price, price);
    return series;
}

std::span<const Shape> Shapes() { return kShapes; }

}  // namespace qorb::bench
