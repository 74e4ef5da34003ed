// The pinned outputs of every table function: each function's output series,
// called through the host's own table (the C entries the host calls, on the
// process-wide context), on the shipped sample and on generated shapes, under
// every stroke rule set, separation test and zone mode.
//
//   qorb_golden_outputs check DIR   recompute and compare with DIR/hashes.txt and DIR/full-*.csv
//   qorb_golden_outputs write DIR   recompute and overwrite them (scripts/make_goldens.sh)
//
// hashes.txt holds one line per combination (rule set, separation test, zone
// mode) and one 64-bit FNV-1a hash per table function over the bit patterns of
// everything it wrote on every shape, in a fixed call sequence; positions a
// call left untouched keep a canary and are hashed as such. full-*.csv holds
// the whole output of every call for two combinations on the sample, so that
// a changed hash can be traced to the bars that moved.
//
// Everything here is self-contained on purpose (price reader, shapes, call
// sequence): the goldens must not move when the code they guard moves.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/function_registry.h"
#include "plugin/table_functions.h"

namespace {

struct Prices {
    std::string name;
    std::vector<float> high, low, close;
};

constexpr std::uint32_t kCanary = 0x7FC0DEADU;

std::uint32_t Bits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float FromBits(std::uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// --- Inputs -----------------------------------------------------------------

std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, ',')) {
        while (!cell.empty() && (cell.back() == '\r' || cell.back() == ' ')) cell.pop_back();
        cells.push_back(cell);
    }
    return cells;
}

Prices ReadSample(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string line;
    std::getline(in, line);
    const auto header = SplitCsv(line);
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
    Prices prices{"sample", {}, {}, {}};
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto cells = SplitCsv(line);
        auto value = [&](const char* name) {
            const std::string& text = cells.at(column.at(name));
            float v = 0;
            std::from_chars(text.data(), text.data() + text.size(), v);
            return v;
        };
        prices.high.push_back(value("high"));
        prices.low.push_back(value("low"));
        prices.close.push_back(value("close"));
    }
    return prices;
}

// splitmix64, written out here so the shapes never change with shared code.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::int64_t Between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(high - low + 1));
    }

private:
    std::uint64_t state_;
};

// A walk in ticks of 0.01 through regimes: trends up and down, ranges, quiet
// stretches and gaps, so that strokes, segments, zones and major zones all appear.
Prices Regimes(const std::string& name, std::size_t bars, std::uint64_t seed, std::int64_t longest = 240) {
    Random random(seed);
    Prices prices{name, {}, {}, {}};
    std::int64_t close = 10000;
    std::int64_t drift = 0;
    std::int64_t spread = 60;
    std::size_t left = 0;
    for (std::size_t i = 0; i < bars; ++i) {
        if (left == 0) {
            left = static_cast<std::size_t>(random.Between(20, longest));
            switch (random.Between(0, 4)) {
                case 0: drift = random.Between(8, 30); spread = 60; break;    // trend up
                case 1: drift = -random.Between(8, 30); spread = 60; break;   // trend down
                case 2: drift = 0; spread = 80; break;                        // range
                case 3: drift = 0; spread = 8; break;                         // quiet
                default: close += random.Between(-1500, 1500); drift = 0; spread = 50; break;  // gap
            }
        }
        --left;
        const std::int64_t open = close + random.Between(-spread / 3, spread / 3);
        std::int64_t next = open + drift + random.Between(-spread, spread);
        if (next < 500) next = 1000 - next;
        const std::int64_t high = std::max(open, next) + random.Between(0, spread / 2 + 1);
        const std::int64_t low = std::max<std::int64_t>(1, std::min(open, next) - random.Between(0, spread / 2 + 1));
        close = next;
        prices.high.push_back(static_cast<float>(high) * 0.01F);
        prices.low.push_back(static_cast<float>(low) * 0.01F);
        prices.close.push_back(static_cast<float>(close) * 0.01F);
    }
    return prices;
}

Prices Prefix(const Prices& from, std::size_t bars) {
    Prices prices{from.name + "[:" + std::to_string(bars) + "]", {}, {}, {}};
    prices.high.assign(from.high.begin(), from.high.begin() + static_cast<std::ptrdiff_t>(bars));
    prices.low.assign(from.low.begin(), from.low.begin() + static_cast<std::ptrdiff_t>(bars));
    prices.close.assign(from.close.begin(), from.close.begin() + static_cast<std::ptrdiff_t>(bars));
    return prices;
}

std::vector<Prices> Shapes(const std::string& samplePath) {
    std::vector<Prices> shapes;
    const Prices sample = ReadSample(samplePath);
    shapes.push_back(sample);
    shapes.push_back(Regimes("regimes-6000", 6000, 12));
    shapes.push_back(Regimes("regimes-3000", 3000, 77));
    shapes.push_back(Regimes("regimes-800", 800, 5));
    shapes.push_back(Regimes("long-regimes-9000", 9000, 31, 1200));
    // Around the minimum bar counts of the zone stages.
    for (std::size_t bars : {0, 1, 2, 5, 6, 21, 22, 23, 62, 63, 64, 65, 150}) {
        shapes.push_back(Prefix(sample, bars));
    }
    return shapes;
}

// --- The call sequence --------------------------------------------------------

enum class In { kPrices, kParameters };

struct Call {
    std::uint16_t number;
    In in;
    float b = 0;  // parameters: the second series
    float c = 0;  // parameters: the third series
};

struct Combination {
    int strokeRule, separation, zoneMode;
};

// The standard order of a chart of the whole structure, each reader also
// called after the major zones replaced the segment zones, and every other
// row of the table once.
std::vector<Call> Sequence(const Combination& combination) {
    std::vector<Call> calls;
    auto add = [&](std::uint16_t number, In in = In::kParameters, float b = 0, float c = 0) {
        calls.push_back({number, in, b, c});
    };
    add(1, In::kPrices);
    add(2, In::kParameters, static_cast<float>(combination.separation), static_cast<float>(combination.strokeRule));
    add(3);
    add(4, In::kParameters, 0, static_cast<float>(combination.zoneMode));
    const std::uint16_t fills[] = {5, 6, 7, 8, 9, 10, 11, 14, 24, 25, 26, 27, 28, 29, 30, 33, 34};
    for (std::uint16_t n : fills) add(n);
    add(98);
    add(22);
    add(23);
    for (std::uint16_t n : fills) add(n);
    for (std::uint16_t n : {12, 13, 31, 32, 15, 16, 17, 18, 19, 20, 21, 92, 93, 96, 97}) add(n);
    add(95, In::kPrices);
    add(99, In::kPrices);
    add(94, In::kPrices);
    add(3);
    add(4, In::kParameters, 0, static_cast<float>(combination.zoneMode));
    for (std::uint16_t n : {5, 9, 14, 12, 13, 31, 32}) add(n);
    return calls;
}

int FixedHour() { return 13; }

class Hash {
public:
    void Add(std::uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            value_ ^= (word >> (8 * i)) & 0xFFU;
            value_ *= 0x100000001B3ULL;
        }
    }
    [[nodiscard]] std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xCBF29CE484222325ULL;
};

using CalcFunction = ::CalcFunc;

CalcFunction EntryOf(std::uint16_t number) {
    for (const ::CalcFuncEntry* row = qorb::detail::FunctionTable(); row->function != nullptr; ++row) {
        if (row->number == number) return row->function;
    }
    return nullptr;
}

std::vector<std::uint16_t> TableNumbers() {
    std::vector<std::uint16_t> numbers;
    for (const ::CalcFuncEntry* row = qorb::detail::FunctionTable(); row->function != nullptr; ++row) {
        numbers.push_back(row->number);
    }
    return numbers;
}

// One run of the sequence on a fresh process-wide context; `each` sees every call's output.
template <class Each>
void Run(const Prices& prices, const Combination& combination, Each each) {
    qorb::detail::GetContext() = qorb::detail::AnalysisContext{};
    const std::size_t n = prices.high.size();
    const auto dataLen = static_cast<std::int32_t>(n);
    std::vector<float> out(n), b(n), c(n), zero(n, 0.0F);
    std::vector<float> high = prices.high, low = prices.low, close = prices.close;
    for (const Call& call : Sequence(combination)) {
        const CalcFunction entry = EntryOf(call.number);
        if (entry == nullptr) throw std::runtime_error("the table lacks function " + std::to_string(call.number));
        std::fill(out.begin(), out.end(), FromBits(kCanary));
        if (call.in == In::kPrices) {
            entry(dataLen, out.data(), high.data(), low.data(), close.data());
        } else {
            std::fill(b.begin(), b.end(), call.b);
            std::fill(c.begin(), c.end(), call.c);
            entry(dataLen, out.data(), zero.data(), b.data(), c.data());
        }
        each(call, out);
    }
}

std::vector<Combination> Combinations() {
    std::vector<Combination> all;
    for (int rule = 0; rule <= 8; ++rule) {
        for (int separation = 0; separation <= 3; ++separation) {
            for (int mode = 0; mode <= 1; ++mode) all.push_back({rule, separation, mode});
        }
    }
    return all;
}

std::string HashLines(const std::vector<Prices>& shapes) {
    const auto numbers = TableNumbers();
    std::ostringstream text;
    text << "# rule separation mode";
    for (std::uint16_t number : numbers) text << ' ' << number;
    text << '\n';
    for (const Combination& combination : Combinations()) {
        std::map<std::uint16_t, Hash> hashes;
        for (const Prices& prices : shapes) {
            Run(prices, combination, [&](const Call& call, const std::vector<float>& out) {
                Hash& hash = hashes[call.number];
                for (float value : out) hash.Add(Bits(value));
            });
        }
        text << combination.strokeRule << ' ' << combination.separation << ' ' << combination.zoneMode;
        for (std::uint16_t number : numbers) {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hashes[number].value()));
            text << ' ' << hex;
        }
        text << '\n';
    }
    return text.str();
}

std::string FullOutputs(const Prices& prices, const Combination& combination) {
    std::vector<std::string> names;
    std::vector<std::vector<float>> columns;
    std::map<std::uint16_t, int> seen;
    Run(prices, combination, [&](const Call& call, const std::vector<float>& out) {
        const int count = ++seen[call.number];
        names.push_back(std::to_string(call.number) + (count > 1 ? "#" + std::to_string(count) : ""));
        columns.push_back(out);
    });
    std::ostringstream text;
    text << "bar";
    for (const std::string& name : names) text << ',' << name;
    text << '\n';
    for (std::size_t k = 0; k < prices.high.size(); ++k) {
        text << k + 1;
        for (const auto& column : columns) {
            text << ',';
            if (Bits(column[k]) == kCanary) continue;  // untouched
            char buffer[32];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, column[k]);
            text.write(buffer, result.ptr - buffer);
        }
        text << '\n';
    }
    return text.str();
}

struct Golden {
    std::string file;
    std::string text;
};

// What each shape exercises under the default combination: the structure
// must reach every level, or the goldens guard less than they seem to.
void Describe(const std::vector<Prices>& shapes) {
    for (const Prices& prices : shapes) {
        int strokeEnds = 0, segmentEnds = 0, zones = 0, majorEnds = 0, majorZones = 0, afterMajor = 0;
        Run(prices, {0, 0, 0}, [&](const Call& call, const std::vector<float>& out) {
            for (float v : out) {
                if (Bits(v) == kCanary) continue;
                if (call.number == 2 && (v == 1.0F || v == -1.0F)) ++strokeEnds;
                if (call.number == 3 && (v == 1.0F || v == -1.0F)) ++segmentEnds;
                if (call.number == 27 && v == 1.0F && afterMajor > 0) ++majorZones;
                if (call.number == 8 && v == 1.0F && afterMajor == 0) ++zones;
                if (call.number == 22 && v != 0.0F) ++majorEnds;
            }
            if (call.number == 23) ++afterMajor;
        });
        std::cout << prices.name << ": " << prices.high.size() << " bars, " << strokeEnds << " stroke ends, "
                  << segmentEnds << " segment ends, " << zones << " zones, " << majorEnds
                  << " major segment marks, " << majorZones << " major zones\n";
    }
}

std::vector<Golden> Compute(const std::string& samplePath, bool describe) {
    qorb::detail::SetHourSource(&FixedHour);
    const auto shapes = Shapes(samplePath);
    if (describe) Describe(shapes);
    std::vector<Golden> goldens;
    goldens.push_back({"hashes.txt", HashLines(shapes)});
    goldens.push_back({"full-sample-r0-s0-m0.csv", FullOutputs(shapes[0], {0, 0, 0})});
    goldens.push_back({"full-sample-r7-s2-m1.csv", FullOutputs(shapes[0], {7, 2, 1})});
    return goldens;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line where two texts differ, for the failure message.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
    std::istringstream a(expected), b(actual);
    std::string x, y;
    for (int line = 1;; ++line) {
        const bool moreA = static_cast<bool>(std::getline(a, x));
        const bool moreB = static_cast<bool>(std::getline(b, y));
        if (!moreA && !moreB) return "no line differs";
        if (x != y || moreA != moreB) {
            return "line " + std::to_string(line) + "\n  pinned:     " + x.substr(0, 300) +
                   "\n  recomputed: " + y.substr(0, 300);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[1]) != "check" && std::string(argv[1]) != "write")) {
        std::cerr << "usage: qorb_golden_outputs check|write DIR SAMPLE.csv\n";
        return 2;
    }
    const std::string mode = argv[1], dir = argv[2];
    try {
        int failures = 0;
        for (const Golden& golden : Compute(argv[3], mode == "write")) {
            const std::string path = dir + "/" + golden.file;
            if (mode == "write") {
                std::ofstream(path, std::ios::binary) << golden.text;
                std::cout << "wrote " << path << '\n';
                continue;
            }
            const std::string pinned = ReadFile(path);
            if (pinned != golden.text) {
                std::cerr << golden.file << ": the outputs moved; first difference at "
                          << FirstDifference(pinned, golden.text) << '\n';
                ++failures;
            }
        }
        if (failures == 0 && mode == "check") std::cout << "every table function's output is as pinned\n";
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "qorb_golden_outputs: " << error.what() << '\n';
        return 1;
    }
}
