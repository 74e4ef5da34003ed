/*
 * Groups a range of bars into at most `columns` candles. Each candle takes the first bar's open,
 * the last bar's close, and the extremes of every bar between them.
 */
#include "tools/qorb/chart/columns.h"

#include <algorithm>

namespace qorb::tool {

std::vector<ColumnCandle> CandlesPerColumn(std::span<const float> open, std::span<const float> high,
                                           std::span<const float> low, std::span<const float> close, std::size_t first,
                                           std::size_t count, std::size_t columns) {
    std::vector<ColumnCandle> candles;
    if (count == 0 || columns == 0) return candles;
    const std::size_t made = std::min(count, columns);
    candles.reserve(made);
    for (std::size_t k = 0; k < made; ++k) {
        // With more bars than columns, boundaries come from integer division. For count 10 and 4
        // columns, the bars split as 0-1, 2-4, 5-6 and 7-9. No column is left empty.
        const std::size_t a = first + (count <= columns ? k : k * count / columns);
        const std::size_t b = first + (count <= columns ? k + 1 : (k + 1) * count / columns);
        ColumnCandle c{a, b - 1, 0.0F, high[a], low[a], close[b - 1]};
        // Without opens, the open is the close before the candle's first bar, taken by absolute
        // index. That bar can lie before `first`. Only bar 0 falls back to its own close.
        c.open = !open.empty() ? open[a] : close[a == 0 ? 0 : a - 1];
        for (std::size_t i = a + 1; i < b; ++i) {
            c.high = std::max(c.high, high[i]);
            c.low = std::min(c.low, low[i]);
        }
        candles.push_back(c);
    }
    return candles;
}

}  // namespace qorb::tool
