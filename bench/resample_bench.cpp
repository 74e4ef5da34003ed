// Resampling against reading: one million 1-minute bars (regular sessions of
// 390 bars on weekdays, as a stock's file has them) read from a CSV file and
// from text in memory, and resampled into coarser timeframes.
//
//   cmake --preset bench && cmake --build --preset bench --target qorb_resample_bench -j2
//   build/bench/bench/qorb_resample_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "prices/price_file.h"
#include "resample/resample.h"

namespace qorb::prices {
namespace {

constexpr std::size_t kBars = 1'000'000;

// The text of the file: a seeded walk of 1-minute bars, 09:30 to 15:59 on weekdays.
const std::string& MinuteText() {
    // Built once on first use; every benchmark that needs the text shares this string.
    static const std::string text = [] {
        std::string out = "time,open,high,low,close,volume\n";
        // Reserves 56 bytes for each of the million lines up front, so the string seldom if ever
        // grows while lines are appended.
        out.reserve(kBars * 56);
        std::uint64_t seed = 88172645463325252ULL;
        auto next = [&seed] {  // xorshift64
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return seed;
        };
        // Prices are kept in whole cents so that printing them as units and a two-digit fraction
        // is exact; the walk starts at 10,000 cents.
        std::int64_t cents = 10'000;
        std::int64_t day = DaysFromCivil(2000, 1, 3);
        std::size_t bars = 0;
        char line[128];
        char date[kMaxDateText];
        DateLayout layout;
        layout.order = DateLayout::Order::YearFirst;
        layout.timeSeparator = ' ';
        layout.timeFields = 2;
        while (bars < kBars) {
            const std::int64_t weekday = (day + 3) % 7;  // Monday 0
            if (weekday < 5) {
                // Each weekday gives 390 bars, minutes 0 to 389 after 09:30, ending at 15:59; the
                // bar limit can stop mid-day, so 1,000,000 bars are 2,564 full days and 40 bars of
                // the next.
                for (int minute = 0; minute < 390 && bars < kBars; ++minute, ++bars) {
                    // Millisecond time of the bar: for minute 0 the offset into the day is 570 ×
                    // 60,000 = 34,200,000 ms, which is 09:30.
                    const Timestamp time = day * kMillisecondsPerDay + (9 * 60 + 30 + minute) * 60'000LL;
                    const std::int64_t open = cents;
                    // next() % 21 - 10 moves the price by -10 to +10 cents; the floor of 100 cents
                    // keeps it from reaching zero or below.
                    cents = std::max<std::int64_t>(100, cents + static_cast<std::int64_t>(next() % 21) - 10);
                    // High and low widen the open-close span by 0 to 4 cents each, so low <= open,
                    // close <= high holds on every bar and low stays at least 96 cents.
                    const std::int64_t high = std::max(open, cents) + static_cast<std::int64_t>(next() % 5);
                    const std::int64_t low = std::min(open, cents) - static_cast<std::int64_t>(next() % 5);
                    const std::size_t length = FormatDate(time, layout, true, false, date);
                    // The %.*s form prints exactly the length FormatDate reported; each price is
                    // split into cents / 100 and cents % 100, and volume runs from 100 to 999.
                    const int n = std::snprintf(line, sizeof line, "%.*s,%lld.%02lld,%lld.%02lld,%lld.%02lld,%lld.%02lld,%llu\n",
                                                static_cast<int>(length), date, static_cast<long long>(open / 100),
                                                static_cast<long long>(open % 100), static_cast<long long>(high / 100),
                                                static_cast<long long>(high % 100), static_cast<long long>(low / 100),
                                                static_cast<long long>(low % 100), static_cast<long long>(cents / 100),
                                                static_cast<long long>(cents % 100),
                                                static_cast<unsigned long long>(100 + next() % 900));
                    // Appends exactly the n characters snprintf wrote, leaving out its terminator.
                    out.append(line, static_cast<std::size_t>(n));
                }
            }
            ++day;
        }
        return out;
    }();
    return text;
}

// The same text as a file (in the page cache after the first read).
const std::string& MinuteFile() {
    // Written once on first call; the process id in the name keeps two runs at the same time from
    // writing the same file.
    static const std::string path = [] {
        const std::string name =
            (std::filesystem::temp_directory_path() / ("qorb-resample-bench-" + std::to_string(::getpid()) + ".csv"))
                .string();
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // it, so the file is whole before its path is returned.
        std::ofstream(name, std::ios::binary) << MinuteText();
        return name;
    }();
    return path;
}

const PriceFile& MinuteBars() {
    // Parsed once so the resample benchmarks time resampling alone, not parsing.
    static const PriceFile file = ParsePriceText(MinuteText(), "minutes.csv");
    return file;
}

void ReadFile(benchmark::State& state) {
    for (auto _ : state) {
        // Opens and parses the file each iteration; the gap to ParseText is the cost of getting
        // the bytes from the file.
        const PriceFile file = ReadPriceFile(MinuteFile());
        benchmark::DoNotOptimize(file.close.data());
    }
    // Items are input bars, so reading, parsing and resampling report rates on the same count.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBars));
}

void ParseText(benchmark::State& state) {
    for (auto _ : state) {
        const PriceFile file = ParsePriceText(MinuteText(), "minutes.csv");
        benchmark::DoNotOptimize(file.close.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBars));
}

// The price file resampled: the bars, their dates and the mapping back.
void ResampleFile(benchmark::State& state, const char* timeframe) {
    const PriceFile& file = MinuteBars();
    const Timeframe tf = ParseTimeframe(timeframe);
    for (auto _ : state) {
        const ResampledFile resampled = Resample(file, tf);
        benchmark::DoNotOptimize(resampled.prices.close.data());
        // The count of output bars is the same each iteration and shows how far each timeframe
        // shrinks the input.
        state.counters["bars_out"] = static_cast<double>(resampled.prices.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBars));
}

// The bars alone, as a binding that holds the columns calls it.
void ResampleColumns(benchmark::State& state, const char* timeframe) {
    const PriceFile& file = MinuteBars();
    const Timeframe tf = ParseTimeframe(timeframe);
    for (auto _ : state) {
        const ResampledBars bars =
            Resample(file.dates.times, file.open, file.high, file.low, file.close, file.volume, tf);
        benchmark::DoNotOptimize(bars.close.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBars));
}

BENCHMARK(ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseText)->Unit(benchmark::kMillisecond);
// Each capture passes its timeframe text as the extra argument and adds its label to the benchmark
// name.
BENCHMARK_CAPTURE(ResampleFile, 5min, "5min")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleFile, 30min, "30min")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleFile, 1h, "1h")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleFile, 1d, "1d")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleFile, 1w, "1w")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleFile, 1mo, "1mo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleColumns, 5min, "5min")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleColumns, 1d, "1d")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qorb::prices

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removes the temporary file; if no benchmark created it, this call writes it first and then
    // removes it.
    std::filesystem::remove(qorb::prices::MinuteFile());
    return 0;
}
