// Price files made by the tests themselves: a random walk as a file without
// dates, and random edits of a file's text for the reader's hostile-input tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "prices/price_file.h"
#include "tests/support/sample_data.h"

namespace qorb::testing {

// A random walk's highs, lows and closes, as a price file without dates.
inline prices::PriceFile WalkFile(std::int32_t bars, std::uint32_t seed) {
    const auto walk = RandomWalk(bars, seed);
    prices::PriceFile file;
    file.high = walk.high;
    file.low = walk.low;
    file.close = walk.close;
    return file;
}

// One to four random edits of `text` (a character inserted, deleted or
// replaced by one of `alphabet`), drawn from `random`.
inline void Garble(std::string& text, std::mt19937& random, std::string_view alphabet) {
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        const char c = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
            case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            case 1: text.erase(at, 1); break;
            default: text[at] = c;
        }
    }
}

}  // namespace qorb::testing
