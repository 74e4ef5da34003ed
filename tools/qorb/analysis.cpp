/*
 * Adapts the core analysis API to the tool's price files and exposes both the analysis's per-bar
 * outputs and the file's prices as table columns. The columns borrow from the analysis and the
 * price file, so those must outlive any table built from them.
 */
#include "tools/qorb/analysis.h"

namespace qorb::tool {

qorb::Analysis AnalyzeFile(const PriceFile& prices, const qorb::Options& options) {
    return qorb::Analyze(prices.high, prices.low, prices.close, options);
}

std::vector<Column> AnalysisColumns(const qorb::Analysis& analysis) {
    std::vector<Column> columns;
    columns.reserve(analysis.columns.size());
    for (const qorb::BarColumn& bar : analysis.columns) {
        // The name is copied into an owned string, but the values and written flags stay borrowed.
        // Passing the written flags is what lets the table leave a position without a value as an
        // empty cell.
        columns.push_back(Column::BorrowedNumbers(std::string(bar.name), bar.values, bar.written));
    }
    return columns;
}

std::string BarLabel(const PriceFile& prices, std::size_t position) {
    // Falls back to the 0-based position whenever the file has no date for the bar, so position 5
    // in an undated file gives "5".
    if (position < prices.dates.size()) return prices.dates[position];
    return std::to_string(position);
}

std::vector<Column> PriceColumns(const PriceFile& prices) {
    std::vector<Column> columns;
    if (!prices.dates.empty()) columns.push_back(Column::BorrowedDates("date", prices.dates));
    // As the file wrote them when the reader kept them; else the float values.
    auto price = [&](const char* name, const std::vector<double>& written, const std::vector<float>& read) {
        // The sizes match only when the reader kept the written text. Otherwise, for example an
        // empty written list beside 250 float highs, the column shows the floats.
        columns.push_back(written.size() == read.size() ? Column::BorrowedExact(name, written)
                                                        : Column::BorrowedNumbers(name, read));
    };
    // Open is optional, so an open column is added only when the file has opens. High, low and
    // close are always added.
    if (!prices.open.empty()) price("open", prices.written.open, prices.open);
    price("high", prices.written.high, prices.high);
    price("low", prices.written.low, prices.low);
    price("close", prices.written.close, prices.close);
    return columns;
}

}  // namespace qorb::tool
