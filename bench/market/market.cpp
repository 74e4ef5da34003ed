// The market of scripts/bench_market.sh: price files of 1-minute bars as a
// data vendor delivers them, and the floor any reader of them has to pay.
//
//   qorb_market generate DIR [--files N] [--bars TOTAL] [--min-rows R] [--max-rows R] [--seed S]
//       N files (default 200) of TOTAL bars together (default 10,000,000), from
//       R rows (1,000) to R rows (500,000) each; the first file is the largest.
//   qorb_market file PATH ROWS [--seed S]
//       one file of ROWS bars.
//   qorb_market floor PATH...
//       reads every file (a directory stands for its *.csv files) and converts
//       every number of every row with std::from_chars, nothing else; prints
//       "rows bytes seconds".
//   qorb_market formula
//       the standard formula of `qorb analyze`, as `qorb run --formula` takes it.
//
// A file: "date,open,high,low,close,volume", then one row per minute,
// "2021-03-04 09:31:00,123.45,123.47,123.41,123.44,1830". Prices walk on a
// one-cent tick with a volatility proportional to the price; sessions run
// 09:30 to 16:00 on weekdays, holidays and the odd quiet minute are missing,
// each session opens with a gap from the last close; volume is higher at the
// open and the close than at midday.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "prices/dates.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/standard_formula.h"

namespace {

namespace fs = std::filesystem;

struct Generator {
    std::mt19937_64 random;
    std::vector<char> buffer;

    explicit Generator(std::uint64_t seed) : random(seed) { buffer.reserve(1 << 20); }

    double Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }
    double Normal() { return std::normal_distribution<double>(0.0, 1.0)(random); }

    void Put(std::string_view text) { buffer.insert(buffer.end(), text.begin(), text.end()); }
    void Number(long long value, int width = 0) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        for (auto length = end - digits; length < width; ++length) buffer.push_back('0');
        buffer.insert(buffer.end(), digits, end);
    }
    void Cents(long long cents) {
        Number(cents / 100);
        buffer.push_back('.');
        Number(cents % 100, 2);
    }

    // One file of `rows` bars. Longer histories start earlier, so that the
    // files end in the same months, as one download of many symbols does.
    void Write(const std::string& path, long long rows) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) throw std::runtime_error("cannot write " + path);
        constexpr int kSession = 390;  // minutes from 09:30 to 16:00
        const std::int64_t lastDay = qorb::prices::DaysFromCivil(2025, 12, 31);
        std::int64_t day = lastDay - static_cast<std::int64_t>(static_cast<double>(rows) / kSession * 1.55) - 3;
        double price = std::exp(std::log(5.0) + Uniform() * std::log(100.0));  // 5 to 500
        const double volatility = 0.0004 + 0.0008 * Uniform();                  // per minute
        const double baseVolume = std::exp(std::log(200.0) + Uniform() * std::log(50.0));
        long long close = std::max(100LL, std::llround(price * 100.0));
        Put("date,open,high,low,close,volume\n");
        long long written = 0;
        while (written < rows) {
            ++day;
            if ((day + 4) % 7 >= 5) continue;  // 1970-01-01 was a Thursday: no Saturdays, no Sundays
            if (Uniform() < 0.035) continue;    // a holiday
            const auto date = qorb::prices::CivilFromDays(day);
            // The session opens with a gap from the last close.
            close = std::max(100LL, close + std::llround(static_cast<double>(close) * volatility * 8.0 * Normal()));
            for (int minute = 0; minute < kSession && written < rows; ++minute) {
                if (Uniform() < 0.01) continue;  // no trade in this minute
                const long long open = close;
                long long high = open, low = open;
                const double step = std::max(1.0, static_cast<double>(close) * volatility / 2.0);
                for (int tick = 0; tick < 4; ++tick) {
                    close = std::max(100LL, close + std::llround(step * Normal()));
                    high = std::max(high, close);
                    low = std::min(low, close);
                }
                const double hour = static_cast<double>(minute) / kSession - 0.5;
                const double volume = baseVolume * (1.0 + 6.0 * hour * hour) * std::exp(0.6 * Normal());
                const int clock = 9 * 60 + 30 + minute;
                Number(date.year, 4);
                buffer.push_back('-');
                Number(date.month, 2);
                buffer.push_back('-');
                Number(date.day, 2);
                buffer.push_back(' ');
                Number(clock / 60, 2);
                buffer.push_back(':');
                Number(clock % 60, 2);
                Put(":00,");
                Cents(open);
                buffer.push_back(',');
                Cents(high);
                buffer.push_back(',');
                Cents(low);
                buffer.push_back(',');
                Cents(close);
                buffer.push_back(',');
                Number(std::max(1LL, std::llround(volume)));
                buffer.push_back('\n');
                ++written;
                if (buffer.size() > (1 << 20) - 256) Flush(out);
            }
        }
        Flush(out);
        if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path);
    }

    void Flush(std::FILE* out) {
        if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) throw std::runtime_error("write failed");
        buffer.clear();
    }
};

// Sizes from minRows to maxRows, spread evenly on a log scale, adding up to
// total; the first is the largest the total allows.
std::vector<long long> FileSizes(long long files, long long total, long long minRows, long long maxRows,
                                 std::mt19937_64& random) {
    if (files < 1 || total < files * minRows) {
        throw std::invalid_argument(fmt::format("{} files cannot hold {} bars at {} rows or more each", files, total, minRows));
    }
    maxRows = std::max(minRows, std::min(maxRows, total - (files - 1) * minRows));
    if (files * maxRows < total) {
        throw std::invalid_argument(fmt::format("{} files of at most {} rows cannot hold {} bars", files, maxRows, total));
    }
    std::vector<long long> sizes(static_cast<std::size_t>(files), minRows);
    sizes[0] = maxRows;
    std::vector<double> weights(sizes.size(), 0.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        weights[i] = std::exp(std::log(static_cast<double>(minRows)) +
                              uniform(random) * std::log(static_cast<double>(maxRows) / static_cast<double>(minRows)));
    }
    // Scale the others to the rest of the total, clamping into [minRows, maxRows] until it adds up.
    long long rest = total - maxRows;
    for (int round = 0; round < 50 && files > 1; ++round) {
        double free = 0.0;
        long long fixed = 0;
        for (std::size_t i = 1; i < sizes.size(); ++i) {
            if (weights[i] > 0.0) free += weights[i];
            else fixed += sizes[i];
        }
        if (free == 0.0) break;
        const double scale = static_cast<double>(rest - fixed) / free;
        bool clamped = false;
        for (std::size_t i = 1; i < sizes.size(); ++i) {
            if (weights[i] <= 0.0) continue;
            const auto size = std::llround(weights[i] * scale);
            sizes[i] = std::clamp(size, minRows, maxRows);
            if (sizes[i] != size) weights[i] = 0.0, clamped = true;
        }
        if (!clamped) break;
    }
    long long sum = 0;
    for (const long long size : sizes) sum += size;
    for (std::size_t i = 1; sum != total; i = i + 1 < sizes.size() ? i + 1 : 1) {  // rounding
        const long long change = sum < total ? std::min(total - sum, maxRows - sizes[i]) : -std::min(sum - total, sizes[i] - minRows);
        sizes[i] += change;
        sum += change;
    }
    return sizes;
}

long long Option(int argc, char** argv, std::string_view name, long long fallback) {
    for (int i = 0; i + 1 < argc; ++i) {
        if (argv[i] == name) return std::stoll(argv[i + 1]);
    }
    return fallback;
}

int Generate(int argc, char** argv) {
    if (argc < 3) throw std::invalid_argument("generate DIR [--files N] [--bars TOTAL] ...");
    const fs::path dir = argv[2];
    const long long files = Option(argc, argv, "--files", 200);
    const long long total = Option(argc, argv, "--bars", 10'000'000);
    const auto seed = static_cast<std::uint64_t>(Option(argc, argv, "--seed", 20251231));
    std::mt19937_64 random(seed);
    const auto sizes = FileSizes(files, total, Option(argc, argv, "--min-rows", 1'000),
                                 Option(argc, argv, "--max-rows", 500'000), random);
    fs::create_directories(dir);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        Generator generator(random());
        generator.Write((dir / fmt::format("S{:04d}.csv", i + 1)).string(), sizes[i]);
    }
    return 0;
}

// Every number of every row through std::from_chars: the six parts of the
// date and time, the four prices and the volume.
int Floor(int argc, char** argv) {
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::directory_iterator(argv[i])) {
                if (entry.path().extension() == ".csv") paths.push_back(entry.path().string());
            }
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    std::sort(paths.begin(), paths.end());
    const auto start = std::chrono::steady_clock::now();
    long long rows = 0, bytes = 0;
    double sum = 0.0;
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0) throw std::runtime_error("cannot read " + path);
        const auto size = static_cast<std::size_t>(status.st_size);
        bytes += static_cast<long long>(size);
        if (size == 0) {
            ::close(fd);
            continue;
        }
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + path);
        const char* p = static_cast<const char*>(mapped);
        const char* end = p + size;
        const char* line = static_cast<const char*>(std::memchr(p, '\n', size));
        p = line == nullptr ? end : line + 1;  // the header
        while (p < end) {
            long long part = 0;
            for (int field = 0; field < 6; ++field) {  // year, month, day, hour, minute, second
                p = std::from_chars(p, end, part).ptr + 1;
                sum += static_cast<double>(part);
            }
            for (int field = 0; field < 5; ++field) {  // open, high, low, close, volume
                float value = 0.0F;
                p = std::from_chars(p, end, value).ptr + 1;  // past the comma or the line end
                sum += value;
            }
            ++rows;
        }
        ::munmap(mapped, size);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld %lld %.6f\n", rows, bytes, seconds);
    return sum == -1.0 ? 1 : 0;  // keeps the sum alive
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string_view command = argc > 1 ? argv[1] : "";
        if (command == "generate") return Generate(argc, argv);
        if (command == "file" && argc >= 4) {
            Generator generator(static_cast<std::uint64_t>(Option(argc, argv, "--seed", 1)));
            generator.Write(argv[2], std::stoll(argv[3]));
            return 0;
        }
        if (command == "floor") return Floor(argc, argv);
        if (command == "formula") {
            std::puts(qorb::tool::FormulaText(qorb::tool::StandardFormula({})).c_str());
            return 0;
        }
        std::fputs("usage: qorb_market generate DIR [--files N] [--bars TOTAL] [--min-rows R] [--max-rows R] [--seed S]\n"
                   "       qorb_market file PATH ROWS [--seed S]\n"
                   "       qorb_market floor PATH...\n"
                   "       qorb_market formula\n",
                   stderr);
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qorb_market: %s\n", error.what());
        return 1;
    }
}
