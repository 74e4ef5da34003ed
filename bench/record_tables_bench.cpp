// Writing records as table columns through the field tables (qorb/fields.h)
// against the same columns written member by member, on the strokes and
// zones of 1,000,000 bars of the random walk: what walking a table costs.
#include <benchmark/benchmark.h>

#include <limits>

#include "bench/price_shapes.h"
#include "tools/qorb/structure.h"

namespace qorb::bench {
namespace {

constexpr std::int32_t kBars = 1'000'000;

// Built on first call and kept in a function-local static, so the one-million-bar walk and its
// Analyze run once per process and stay out of every timed loop; the fixed seed gives every run
// the same strokes.
const Analysis& Walk() {
    static const Analysis analysis = [] {
        const PriceSeries p = RandomWalk(kBars, 20180506);
        return Analyze(p.high, p.low, p.close);
    }();
    return analysis;
}

// One default-constructed PriceFile shared by every benchmark, so the table walk and the
// hand-written loop label bars from the same file.
const tool::PriceFile& NoDates() {
    static const tool::PriceFile prices;
    return prices;
}

void MovesThroughTheTable(benchmark::State& state) {
    const Analysis& a = Walk();
    for (auto _ : state) {
        // Builds the columns through the field table of Move; MovesByHand builds its columns from
        // the same strokes for comparison.
        std::vector<tool::Column> columns = tool::RecordColumns<Move>(NoDates(), a.strokes);
        // Keeps the built columns observable so the compiler cannot drop the work of the loop.
        benchmark::DoNotOptimize(columns.data());
    }
    // Items are strokes per iteration, so the items-per-second rate compares directly with
    // MovesByHand.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(a.strokes.size()));
}

// The same columns, member by member.
void MovesByHand(benchmark::State& state) {
    const Analysis& a = Walk();
    for (auto _ : state) {
        // Declared inside the loop with no reserve, so every iteration starts empty and pays for
        // its own growth.
        std::vector<std::string> status, direction, start, end;
        std::vector<std::int64_t> startBar, endBar;
        std::vector<float> startPrice, endPrice;
        for (const Move& m : a.strokes) {
            status.emplace_back(NameOf(m.status));
            direction.emplace_back(NameOf(m.direction));
            start.push_back(tool::BarLabel(NoDates(), m.startBar));
            end.push_back(tool::BarLabel(NoDates(), m.endBar));
            startBar.push_back(static_cast<std::int64_t>(m.startBar));
            endBar.push_back(static_cast<std::int64_t>(m.endBar));
            startPrice.push_back(m.startPrice);
            endPrice.push_back(m.endPrice);
        }
        // The eight columns are assembled from the per-member vectors only after every stroke has
        // been walked.
        std::vector<tool::Column> columns = {
            tool::Column::Texts("status", status),          tool::Column::Texts("direction", direction),
            tool::Column::Counts("start_bar", startBar),    tool::Column::Counts("end_bar", endBar),
            tool::Column::Texts("start", start),            tool::Column::Texts("end", end),
            tool::Column::Numbers("start_price", startPrice), tool::Column::Numbers("end_price", endPrice)};
        benchmark::DoNotOptimize(columns.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(a.strokes.size()));
}

void StructureTable(benchmark::State& state) {
    const Analysis& a = Walk();
    for (auto _ : state) {
        std::vector<tool::Column> columns = tool::StructureTable(NoDates(), a);
        benchmark::DoNotOptimize(columns.data());
    }
    // Items are the records of strokes, segments, zones, major segments and major zones together,
    // so the rate is per record rather than per stroke.
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(a.strokes.size() + a.segments.size() + a.zones.size() +
                                                      a.majorSegments.size() + a.majorZones.size()));
}

BENCHMARK(MovesThroughTheTable)->Unit(benchmark::kMillisecond);
BENCHMARK(MovesByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(StructureTable)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qorb::bench

BENCHMARK_MAIN();
