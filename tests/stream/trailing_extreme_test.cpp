// The kept extreme of the unfinished major segment against the plain search
// from the last bar back (the one a batch analysis runs), after every new bar
// and every rewrite of the last bars, as the start moves and on prices with
// ties and numbers that are not numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "stream/trailing_extreme.h"

namespace qorb::detail {
namespace {

// The search a batch analysis runs: from the last bar back, a strictly
// higher (lower) price replacing the one reached.
std::size_t PlainExtreme(const std::vector<BarRecord>& bars, std::size_t after, Side toward) {
    auto price = [&](std::size_t k) { return toward == Side::kTop ? bars[k].mergedHigh : bars[k].mergedLow; };
    std::size_t extreme = bars.size() - 1;
    float reached = price(extreme);
    for (std::size_t k = bars.size() - 1; k-- > after + 1;) {
        if (toward == Side::kTop ? price(k) > reached : price(k) < reached) {
            extreme = k;
            reached = price(k);
        }
    }
    return extreme;
}

struct Case {
    std::string name;
    int levels;          // prices drawn from this many levels: few make ties
    int notANumberEvery; // one price in this many is not a number; 0: none
    int rewriteDepth;    // up to this many last bars rewritten at each step
};

TEST(TrailingExtreme, EqualsThePlainSearchFromTheLastBarBack) {
    const std::vector<Case> cases{
        {"distinct", 1 << 20, 0, 1},
        {"ties", 3, 0, 1},
        {"deep rewrites", 5, 0, 150},
        {"not a number", 4, 7, 3},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : cases) {
        std::mt19937 random(17);
        std::vector<BarRecord> bars;
        TrailingExtreme kept;
        std::size_t after = 0;
        std::size_t pending = 0;  // the first bar rewritten since the last call
        auto draw = [&] {
            BarRecord b{};
            b.mergedHigh = static_cast<float>(random() % c.levels);
            b.mergedLow = static_cast<float>(random() % c.levels);
            if (c.notANumberEvery > 0 && random() % c.notANumberEvery == 0) b.mergedHigh = nan;
            if (c.notANumberEvery > 0 && random() % c.notANumberEvery == 0) b.mergedLow = nan;
            return b;
        };
        for (int step = 0; step < 3000; ++step) {
            if (!bars.empty() && random() % 3 == 0) {
                const std::size_t depth = 1 + random() % c.rewriteDepth;
                const std::size_t changedFrom = bars.size() > depth ? bars.size() - depth : 0;
                for (std::size_t k = changedFrom; k < bars.size(); ++k) bars[k] = draw();
                pending = std::min(pending, changedFrom);
            } else {
                bars.push_back(draw());
            }
            // The start moves now and then, forward mostly, back at times.
            if (random() % 200 == 0) after = bars.size() / 2 + random() % (bars.size() / 2 + 1);
            if (after + 1 >= bars.size()) continue;
            // The side sought turns with the start, as a major end's does.
            const Side toward = (after % 2 == 0) ? Side::kTop : Side::kBottom;
            ASSERT_EQ(kept.Find(bars, after, toward, pending), PlainExtreme(bars, after, toward))
                << c.name << ", step " << step << ", " << bars.size() << " bars after " << after;
            pending = bars.size();
        }
    }
}

}  // namespace
}  // namespace qorb::detail
