// More bars than pixels: one candle per pixel column, as a chart draws a
// long series. Each column takes the bars that fall on it, the bars split as
// evenly as the pixels split them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qorb::tool {

// The bars first..last (both included) drawn as one candle: the first open,
// the high of the highs, the low of the lows, the last close.
struct ColumnCandle {
    std::size_t first, last;
    float open, high, low, close;
};

// The candles of bars [first, first + count) on `columns` pixel columns:
// column k starts at bar first + k * count / columns. With no more bars than
// columns, every bar is its own candle. `open` may be empty (a file without
// opens): then a candle's open is the close before its first bar (its own
// first close for the very first bar), so that up and down read as the bars do.
[[nodiscard]] std::vector<ColumnCandle> CandlesPerColumn(std::span<const float> open, std::span<const float> high,
                                                         std::span<const float> low, std::span<const float> close,
                                                         std::size_t first, std::size_t count, std::size_t columns);

}  // namespace qorb::tool
