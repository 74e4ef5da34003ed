// The walks that decode records in one pass over the bars, each against a
// plain version that scans the bars as many times as it likes, on bar lists
// with every mark, repeated sides, equal prices and prices that are not numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "api/record_walks.h"

namespace qorb::detail {
namespace {

struct PlainEnd {
    std::size_t bar;
    Side side;
    bool provisional;
};

float PriceOf(const BarRecord& b, Side side) { return side == Side::kTop ? b.mergedHigh : b.mergedLow; }

Move PlainMove(const std::vector<BarRecord>& bars, const PlainEnd& from, const PlainEnd& to, Status status) {
    return Move{from.bar, to.bar, PriceOf(bars[from.bar], from.side), PriceOf(bars[to.bar], to.side),
                to.side == Side::kTop ? Direction::kUp : Direction::kDown, status};
}

template <class EndOf>
std::vector<Move> PlainChain(const std::vector<BarRecord>& bars, EndOf endOf) {
    std::vector<Move> moves;
    std::optional<PlainEnd> last;
    for (std::size_t k = 0; k < bars.size(); ++k) {
        const std::optional<PlainEnd> end = endOf(bars[k], k);
        if (!end || (last && last->side == end->side)) continue;
        if (last) moves.push_back(PlainMove(bars, *last, *end, end->provisional ? Status::kProvisional : Status::kConfirmed));
        last = end;
    }
    return moves;
}

std::optional<PlainEnd> MarkedEnd(float mark, float confirmed, std::size_t k, bool provisional = false) {
    if (mark == confirmed) return PlainEnd{k, Side::kTop, provisional};
    if (mark == -confirmed) return PlainEnd{k, Side::kBottom, provisional};
    return std::nullopt;
}

// Chain, then the withdrawn strokes in a second pass, then a sort by end bar.
std::vector<Move> PlainStrokes(const std::vector<BarRecord>& bars) {
    std::vector<Move> strokes = PlainChain(bars, [](const BarRecord& b, std::size_t k) {
        if (auto end = MarkedEnd(b.strokeMark, mark::kTop, k)) return end;
        return MarkedEnd(b.strokeMark, mark::kProvisionalTop, k, true);
    });
    std::optional<std::size_t> lastTop, lastBottom;
    for (std::size_t k = 0; k < bars.size(); ++k) {
        const float m = bars[k].strokeMark;
        if (m == mark::kWithdrawnTop && lastBottom) {
            strokes.push_back(PlainMove(bars, {*lastBottom, Side::kBottom, false}, {k, Side::kTop, false}, Status::kWithdrawn));
        } else if (m == mark::kWithdrawnBottom && lastTop) {
            strokes.push_back(PlainMove(bars, {*lastTop, Side::kTop, false}, {k, Side::kBottom, false}, Status::kWithdrawn));
        }
        if (m == mark::kTop || m == mark::kWithdrawnTop) lastTop = k;
        if (m == mark::kBottom || m == mark::kWithdrawnBottom) lastBottom = k;
    }
    std::stable_sort(strokes.begin(), strokes.end(), [](const Move& a, const Move& b) {
        return a.endBar != b.endBar ? a.endBar < b.endBar : a.startBar < b.startBar;
    });
    return strokes;
}

// Chain, then the unfinished move found by scanning back from the last bar.
std::vector<Move> PlainMajorSegments(const std::vector<BarRecord>& bars) {
    std::vector<Move> moves = PlainChain(bars, [](const BarRecord& b, std::size_t k) {
        return MarkedEnd(b.majorSegmentMark, mark::kTop, k);
    });
    std::optional<PlainEnd> last;
    if (!moves.empty()) {
        last = PlainEnd{moves.back().endBar, moves.back().direction == Direction::kUp ? Side::kTop : Side::kBottom, false};
    } else {
        for (std::size_t k = bars.size(); k-- > 0 && !last;) last = MarkedEnd(bars[k].majorSegmentMark, mark::kTop, k);
    }
    if (last && last->bar + 1 < bars.size()) {
        const Side toward = last->side == Side::kTop ? Side::kBottom : Side::kTop;
        std::size_t extreme = bars.size() - 1;
        for (std::size_t k = bars.size() - 1; k-- > last->bar + 1;) {
            const bool further = toward == Side::kTop ? bars[k].mergedHigh > bars[extreme].mergedHigh
                                                      : bars[k].mergedLow < bars[extreme].mergedLow;
            if (further) extreme = k;
        }
        moves.push_back(PlainMove(bars, *last, {extreme, toward, true}, Status::kProvisional));
    }
    return moves;
}

// Bars with marks drawn from every value each level uses, few distinct
// prices (so that ties are common) and now and then a price that is not a number.
std::vector<BarRecord> MarkedBars(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&random](std::initializer_list<float> values) {
        return *(values.begin() + std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random));
    };
    auto price = [&random]() {
        if (std::uniform_int_distribution<int>(0, 40)(random) == 0) return std::numeric_limits<float>::quiet_NaN();
        return static_cast<float>(std::uniform_int_distribution<int>(1, 6)(random));
    };
    std::vector<BarRecord> bars(n);
    for (std::size_t k = 0; k < n; ++k) {
        BarRecord& b = bars[k];
        b.index = static_cast<std::int32_t>(k + 1);
        b.mergedHigh = price();
        b.mergedLow = price();
        b.strokeMark = pick({0, 0, 0, 1, -1, 2, -2, 10, -10});
        b.majorSegmentMark = pick({0, 0, 0, 0, 0, 0, 1, -1, 2, 3.5F});
    }
    return bars;
}

// Equal moves, prices compared bit for bit (a price that is not a number equals itself).
void ExpectSameMoves(const std::vector<Move>& got, const std::vector<Move>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Move& a = got[i];
        const Move& b = want[i];
        EXPECT_EQ(a.startBar, b.startBar) << i;
        EXPECT_EQ(a.endBar, b.endBar) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.startPrice), std::bit_cast<std::uint32_t>(b.startPrice)) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.endPrice), std::bit_cast<std::uint32_t>(b.endPrice)) << i;
        EXPECT_EQ(a.direction, b.direction) << i;
        EXPECT_EQ(a.status, b.status) << i;
    }
}

TEST(RecordWalks, OnePassEqualsThePlainScans) {
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        const std::vector<BarRecord> bars = MarkedBars(seed % 37, seed);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << bars.size() << " bars");
        std::vector<Move> strokes, majors;
        StrokeWalk strokeWalk(strokes, /*withdrawn=*/true);
        MajorSegmentWalk majorWalk(majors);
        WalkBars(bars, strokeWalk, majorWalk);
        majorWalk.Finish(bars.size(), MergedPricesOf(bars));
        ExpectSameMoves(strokes, PlainStrokes(bars));
        ExpectSameMoves(majors, PlainMajorSegments(bars));
    }
}

}  // namespace
}  // namespace qorb::detail
