// Reading price files: the reader on a generated file of 1-minute bars, beside
// the floor of any reader (map the file, convert its numbers with
// std::from_chars, nothing else). bytes_per_second and items_per_second (rows)
// are the figures; the ratio of the two cases is what the reader costs above
// the floor.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "prices/price_file.h"

namespace qorb::bench {
namespace {

// A random walk on a one-cent tick over regular sessions (09:30 to 16:00 on
// weekdays), one row per minute: "2024-01-02 09:30:00,open,high,low,close,volume".
std::string MinuteFile(std::int64_t rows) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("qorb-bench-minutes-" + std::to_string(rows) + "-" + std::to_string(::getuid()) + ".csv");
    if (std::filesystem::exists(path)) return path.string();
    const std::string partial = path.string() + ".part-" + std::to_string(::getpid());
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write " + partial);
    std::fputs("date,open,high,low,close,volume\n", out);
    std::mt19937_64 random(20240102);
    std::int64_t cents = 10000;
    std::int64_t day = prices::DaysFromCivil(2024, 1, 2);
    int minute = 0;
    for (std::int64_t i = 0; i < rows; ++i) {
        while ((day + 4) % 7 >= 5) ++day;  // 1970-01-01 was a Thursday: skip Saturdays and Sundays
        const prices::CalendarDate date = prices::CivilFromDays(day);
        const std::int64_t open = cents;
        std::int64_t high = open, low = open;
        for (int tick = 0; tick < 4; ++tick) {
            cents = std::max<std::int64_t>(100, cents + static_cast<std::int64_t>(random() % 21) - 10);
            high = std::max(high, cents);
            low = std::min(low, cents);
        }
        const int clock = 9 * 60 + 30 + minute;
        std::fprintf(out, "%04d-%02d-%02d %02d:%02d:00,%lld.%02lld,%lld.%02lld,%lld.%02lld,%lld.%02lld,%llu\n", date.year,
                     date.month, date.day, clock / 60, clock % 60, static_cast<long long>(open / 100),
                     static_cast<long long>(open % 100), static_cast<long long>(high / 100),
                     static_cast<long long>(high % 100), static_cast<long long>(low / 100),
                     static_cast<long long>(low % 100), static_cast<long long>(cents / 100),
                     static_cast<long long>(cents % 100), static_cast<unsigned long long>(100 + random() % 5000));
        if (++minute == 390) minute = 0, ++day;
    }
    std::fclose(out);
    std::filesystem::rename(partial, path);
    return path.string();
}

// `written`: the reading `qorb analyze` asks for, keeping the prices and the
// dates as written beside what the analysis reads.
void Read(benchmark::State& state, bool written) {
    const std::string path = MinuteFile(state.range(0));
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    prices::ReadOptions options;
    options.writtenPrices = options.writtenDates = written;
    for (auto _ : state) {
        const prices::PriceFile file = prices::ReadPriceFile(path, options);
        benchmark::DoNotOptimize(file.close.back());
        if (file.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("rows lost");
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ReadMinutes(benchmark::State& state) { Read(state, false); }
void ReadMinutesAsWritten(benchmark::State& state) { Read(state, true); }

// The least any reader of the file can cost: map it, find each line and field,
// convert every number with std::from_chars. The date is skipped, not read.
void FloorMinutes(benchmark::State& state) {
    const std::string path = MinuteFile(state.range(0));
    const auto bytes = static_cast<std::size_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        void* mapped = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        const char* p = static_cast<const char*>(mapped);
        const char* end = p + bytes;
        p = static_cast<const char*>(std::memchr(p, '\n', bytes)) + 1;  // the header
        double sum = 0.0;
        std::int64_t rows = 0;
        while (p < end) {
            p = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p))) + 1;
            for (int field = 0; field < 5; ++field) {
                float value = 0.0F;
                p = std::from_chars(p, end, value).ptr + 1;  // past the comma or the line end
                sum += value;
            }
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
        ::munmap(mapped, bytes);
        if (rows != state.range(0)) state.SkipWithError("rows lost");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(ReadMinutes)->Name("price_file/read")->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadMinutesAsWritten)
    ->Name("price_file/read_as_written")
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FloorMinutes)->Name("price_file/floor")->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qorb::bench
