#include "tools/qorb/analysis.h"

namespace qorb::tool {

qorb::Analysis AnalyzeFile(const PriceFile& prices, const qorb::Options& options) {
    return qorb::Analyze(prices.high, prices.low, prices.close, options);
}

std::vector<Column> AnalysisColumns(const qorb::Analysis& analysis) {
    std::vector<Column> columns;
    columns.reserve(analysis.columns.size());
    for (const qorb::BarColumn& bar : analysis.columns) {
        columns.push_back(Column::BorrowedNumbers(std::string(bar.name), bar.values, bar.written));
    }
    return columns;
}

std::string BarLabel(const PriceFile& prices, std::size_t position) {
    if (position < prices.dates.size()) return prices.dates[position];
    return std::to_string(position);
}

std::vector<Column> PriceColumns(const PriceFile& prices) {
    std::vector<Column> columns;
    if (!prices.dates.empty()) columns.push_back(Column::BorrowedDates("date", prices.dates));
    if (!prices.open.empty()) columns.push_back(Column::BorrowedNumbers("open", prices.open));
    columns.push_back(Column::BorrowedNumbers("high", prices.high));
    columns.push_back(Column::BorrowedNumbers("low", prices.low));
    columns.push_back(Column::BorrowedNumbers("close", prices.close));
    return columns;
}

}  // namespace qorb::tool
