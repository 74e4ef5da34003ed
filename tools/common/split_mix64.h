#pragma once
// splitmix64: small, fast, and the same numbers from the same seed on every
// platform and standard library, so generated price series and decoded fuzz
// inputs are reproducible anywhere. Shared by the benchmarks and the fuzzer.
#include <cstdint>

namespace qorb {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // In [0, bound], uniform enough for test data.
    std::int64_t Upto(std::int64_t bound) {
        return static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(bound + 1));
    }

    // In [low, high].
    std::int64_t Between(std::int64_t low, std::int64_t high) { return low + Upto(high - low); }

private:
    std::uint64_t state_;
};

}  // namespace qorb
