// Trading points of price files for the tool: the records as a table with
// what followed each point, and the summary per level, kind and horizon over
// one file or many.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "qorb/points.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/table.h"

namespace qorb::tool {

// The first lines of every points output: what these figures are and are not.
inline constexpr const char* kPointsNote =
    "Descriptive statistics of your own price data and not advice: what followed each point in these files. "
    "Points on a provisional end (status provisional) may move or disappear as bars arrive.";

// "5,20,60" -> {5, 20, 60}; throws std::invalid_argument on anything but
// positive whole numbers separated by commas.
std::vector<std::size_t> ParseHorizons(const std::string& text);

// The points of one price file, with the analysis they were read from.
struct FilePoints {
    qorb::Analysis analysis;
    std::vector<qorb::Point> points;
};
FilePoints PointsOfFile(const PriceFile& prices, const qorb::Options& analysis, const qorb::PointOptions& options);

// One row per point: file, level, kind, side, bar (from 0) and date, price,
// status, the zone's band and bars, the two legs and their strengths, and per
// horizon the change and the largest move against it. Rows of many files are
// appended one file at a time.
class PointTable {
public:
    explicit PointTable(std::vector<std::size_t> horizons);
    void Add(const std::string& symbol, const PriceFile& prices, const FilePoints& found);
    [[nodiscard]] std::vector<Column> Columns() const;

private:
    std::vector<std::size_t> horizons_;
    std::vector<Column> columns_;
};

std::vector<Column> SummaryColumns(const std::vector<qorb::FollowedSummary>& rows);

// The table behind the note: CSV with the note as '#' lines first, JSON as an
// object {"note": ..., "<key>": [rows]}.
void WriteNotedTable(std::ostream& out, const std::vector<Column>& columns, Format format, const std::string& key);

}  // namespace qorb::tool
