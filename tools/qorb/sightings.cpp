// The trading points of a price file as they were shown at the time: every
// sighting in the file's event log, and their summary beside a baseline.
#include <algorithm>
#include <limits>

#include "qorb/history.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/points.h"
#include "tools/qorb/replay.h"

namespace qorb::tool {
namespace {

// The baseline is measured as if a point of each side stood on every bar;
// taken in chunks so that a long file needs no point per bar at once.
constexpr std::size_t kBaselineChunk = 4096;

}  // namespace

std::vector<SeenPoint> SightingsOfFile(const PriceFile& prices, const qorb::Options& analysis,
                                       const qorb::PointOptions& options) {
    const std::vector<qorb::Event> log = EventsOfFile(prices, analysis, options);
    const std::vector<qorb::Sighting> sightings = qorb::Sightings(log);
    std::vector<SeenPoint> seen;
    seen.reserve(sightings.size());
    // The zone each point was read from and the bar that voided it while
    // shown come with the sighting (qorb::Sightings walks the log for them).
    for (const qorb::Sighting& s : sightings) seen.push_back({s, s.zone, s.voidedBar});
    return seen;
}

SightingStats::SightingStats(std::vector<std::size_t> horizons) : followed_(horizons), baseline_(std::move(horizons)) {}

void SightingStats::Add(std::span<const float> close, std::span<const SeenPoint> seen) {
    std::vector<qorb::Point> measured;
    measured.reserve(seen.size());
    for (const SeenPoint& s : seen) {
        qorb::Point p = s.sighting.point;
        Counts& counts = counts_[{p.level, p.kind}];
        ++counts.sightings;
        if (s.sighting.status == qorb::SightingStatus::kGone) ++counts.gone;
        counts.barsToShown.push_back(static_cast<double>(s.sighting.shownBar - p.bar));
        p.bar = s.sighting.shownBar;  // measured from the close of the bar at which it was shown
        measured.push_back(p);
    }
    followed_.Add(close, measured);

    std::vector<qorb::Point> everyBar;
    everyBar.reserve(2 * kBaselineChunk);
    for (std::size_t from = 0; from < close.size(); from += kBaselineChunk) {
        everyBar.clear();
        for (std::size_t bar = from; bar < std::min(close.size(), from + kBaselineChunk); ++bar) {
            qorb::Point p{};
            p.level = qorb::Level::kStroke;
            p.bar = bar;
            p.kind = qorb::PointKind::kB1;
            p.side = qorb::Side::kBottom;
            everyBar.push_back(p);
            p.kind = qorb::PointKind::kS1;
            p.side = qorb::Side::kTop;
            everyBar.push_back(p);
        }
        baseline_.Add(close, everyBar);
    }
}

std::vector<Column> SightingStats::Columns() const {
    std::vector<qorb::FollowedSummary> rows = followed_.Summary();
    const std::size_t points = rows.size();
    for (const qorb::FollowedSummary& r : baseline_.Summary()) rows.push_back(r);
    std::vector<Column> columns = SummaryColumns(rows);
    const float none = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> sightings, shareGone, medianBars;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i >= points) {
            columns[0].text[i] = "baseline";  // level: every bar of the files
            columns[1].text[i] = "";          // kind
            sightings.push_back(none);
            shareGone.push_back(none);
            medianBars.push_back(none);
            continue;
        }
        const Counts& counts = counts_.at({rows[i].level, rows[i].kind});
        std::vector<double> bars = counts.barsToShown;
        std::sort(bars.begin(), bars.end());
        const std::size_t m = bars.size() / 2;
        sightings.push_back(static_cast<float>(counts.sightings));
        shareGone.push_back(static_cast<float>(static_cast<double>(counts.gone) / static_cast<double>(counts.sightings)));
        medianBars.push_back(static_cast<float>(bars.size() % 2 == 1 ? bars[m] : (bars[m - 1] + bars[m]) / 2.0));
    }
    columns.push_back(Column::Numbers("sightings", std::move(sightings)));
    columns.push_back(Column::Numbers("share_gone", std::move(shareGone)));
    columns.push_back(Column::Numbers("median_bars_to_shown", std::move(medianBars)));
    return columns;
}

}  // namespace qorb::tool
