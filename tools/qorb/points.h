// Trading points of price files for the tool: the records as a table with
// what followed each point, and the summary per level, kind and horizon over
// one file or many.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "qorb/history.h"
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

// The trading points of a whole file's analysis, as every command lists and
// draws them: above one zone, a B1/S1's group is counted as it stood when its
// leaving leg ended (the bars followed one by one), never as finally built.
std::vector<qorb::Point> PointsOf(const PriceFile& prices, const qorb::Analysis& analysis,
                                  const qorb::PointOptions& options);

// Every sighting of a point in one price file, bar after bar as the bars
// arrived (qorb::Sightings of its event log), with what the listing shows
// beside the point as first shown: the zone it was read from, as the analysis
// stood at that bar, and the bar of the lower bottom (higher top) that voided
// a B1/S1 while it was shown.
struct SeenPoint {
    qorb::Sighting sighting;
    std::optional<qorb::Zone> zone;
    std::optional<std::size_t> voidedBar;
};
std::vector<SeenPoint> SightingsOfFile(const PriceFile& prices, const qorb::Options& analysis,
                                       const qorb::PointOptions& options);

// One row per point: file, level, kind, side, bar (0 is the first) and date,
// price, status, the zone's band and bars, the two legs and their strengths,
// for sightings shown_bar/date, gone_bar/date and voided_bar/date, and per
// horizon the change and the largest move against it (from the close of the
// shown bar for a sighting, of the point's own bar in hindsight). Rows of many
// files are appended one file at a time.
class PointTable {
public:
    explicit PointTable(std::vector<std::size_t> horizons, bool sightings = false);
    // Hindsight: the points of the analysis of the whole file.
    void Add(const std::string& symbol, const PriceFile& prices, const FilePoints& found);
    // A sighting (a table made with `sightings`).
    void AddSighting(const std::string& symbol, const PriceFile& prices, const SeenPoint& seen);
    [[nodiscard]] std::vector<Column> Columns() const;

private:
    std::vector<std::size_t> horizons_;
    bool sightings_ = false;
    std::vector<Column> columns_;
    void AddRow(const std::string& symbol, const PriceFile& prices, const qorb::Point& point, const qorb::Zone* zone,
                const SeenPoint* seen);
};

// The summary of sightings over one file or many: per level, kind and
// horizon the figures of FollowedSummary measured from the shown bar, with
// the number of sightings, the share later gone and the median bars from the
// point to its shown bar; then a baseline row per side and horizon, the same
// change measured from every bar of the files (a rise for buy, a fall for sell).
class SightingStats {
public:
    explicit SightingStats(std::vector<std::size_t> horizons);
    void Add(std::span<const float> close, std::span<const SeenPoint> seen);
    [[nodiscard]] std::vector<Column> Columns() const;

private:
    qorb::FollowedStats followed_;
    struct Counts {
        std::size_t sightings = 0, gone = 0;
        std::vector<double> barsToShown;
    };
    std::map<std::pair<qorb::Level, qorb::PointKind>, Counts> counts_;
    // Every bar as a B1 (buy) and an S1 (sell) at the stroke level.
    qorb::FollowedStats baseline_;
};

std::vector<Column> SummaryColumns(const std::vector<qorb::FollowedSummary>& rows);

// The first line of the hindsight listing and summary.
inline constexpr const char* kHindsightNote =
    "Hindsight: the points of the analysis of the whole file, each measured from its own bar; many were not "
    "there when their bar closed, and some were shown only bars later (qorb points without --hindsight lists "
    "every point as it was shown at the time).";

// The table behind the note: CSV with the note as '#' lines first, JSON as an
// object {"note": ..., "<key>": [rows]}.
void WriteNotedTable(std::ostream& out, const std::vector<Column>& columns, Format format, const std::string& key,
                     const std::string& first = "");

}  // namespace qorb::tool
