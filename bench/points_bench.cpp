// What finding the trading points adds to the analysis: Analyze alone, Analyze
// then FindPoints (both levels), and FindPoints alone on a finished analysis,
// on 1,000,000 bars of the random walk and of the repeated real prices.
#include <benchmark/benchmark.h>

#include "bench/price_shapes.h"
#include "qorb/points.h"

namespace qorb::bench {
namespace {

constexpr std::int32_t kBars = 1'000'000;

const PriceSeries& Series(std::int64_t shape) {
    static const PriceSeries walk = RandomWalk(kBars, 20180506);
    static const PriceSeries real = RealPricesRepeated(kBars, 20180506);
    return shape == 0 ? walk : real;
}

PointOptions Both() {
    PointOptions options;
    options.levels = PointLevels::kBoth;
    return options;
}

void AnalyzeAlone(benchmark::State& state) {
    const PriceSeries& p = Series(state.range(0));
    for (auto _ : state) {
        Analysis a = Analyze(p.high, p.low, p.close);
        benchmark::DoNotOptimize(a.bars);
    }
    state.SetItemsProcessed(state.iterations() * kBars);
}

void AnalyzeWithPoints(benchmark::State& state) {
    const PriceSeries& p = Series(state.range(0));
    std::size_t found = 0;
    for (auto _ : state) {
        Analysis a = Analyze(p.high, p.low, p.close);
        const std::vector<Point> points = FindPoints(a, p.close, Both());
        found = points.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["points"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * kBars);
}

void PointsAlone(benchmark::State& state) {
    const PriceSeries& p = Series(state.range(0));
    const Analysis a = Analyze(p.high, p.low, p.close);
    for (auto _ : state) {
        const std::vector<Point> points = FindPoints(a, p.close, Both());
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(state.iterations() * kBars);
}

// 0: random walk, 1: the real prices repeated.
BENCHMARK(AnalyzeAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AnalyzeWithPoints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PointsAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qorb::bench

BENCHMARK_MAIN();
