// Price series for the benchmarks: the shapes that real charts take and the
// degenerate ones that break naive code, each made reproducibly from a seed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qorb::bench {

// Highs, lows and closes, one value per bar, oldest first: what the host passes.
struct PriceSeries {
    std::vector<float> high, low, close;
    [[nodiscard]] std::int32_t size() const { return static_cast<std::int32_t>(high.size()); }
};

using ShapeMaker = PriceSeries (*)(std::int32_t bars, std::uint64_t seed);

struct Shape {
    const char* name;
    ShapeMaker make;
};

// A random walk on a tick of 0.01 with wicks and a spread, kept between 20 and 500.
PriceSeries RandomWalk(std::int32_t bars, std::uint64_t seed);
// The shipped daily price file repeated end to end (the seed picks the first bar).
PriceSeries RealPricesRepeated(std::int32_t bars, std::uint64_t seed);
// A random walk broken by halts: runs of 100 to 800 identical bars at the last close.
PriceSeries FlatRuns(std::int32_t bars, std::uint64_t seed);
// Every bar contained in the next: the low holds, the high climbs a tick every few bars.
PriceSeries SlowStaircase(std::int32_t bars, std::uint64_t seed);
// Strictly alternating higher and lower bars: a top fractal on every other bar.
PriceSeries ZigZag(std::int32_t bars, std::uint64_t seed);
// One price repeated on every bar.
PriceSeries RepeatedPrice(std::int32_t bars, std::uint64_t seed);

// Every shape, in the order the benchmarks report them.
std::span<const Shape> Shapes();

}  // namespace qorb::bench
