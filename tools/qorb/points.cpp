#include "tools/qorb/points.h"

#include <charconv>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace qorb::tool {
namespace {

enum Col : std::size_t {
    kFile, kLevel, kKind, kSide, kBar, kDate, kPrice, kStatus, kZoneTop, kZoneBottom, kZoneStart, kZoneEnd,
    kFirstStart, kFirstEnd, kFirstStrength, kSecondStart, kSecondEnd, kSecondStrength, kFixed
};

}  // namespace

std::vector<std::size_t> ParseHorizons(const std::string& text) {
    std::vector<std::size_t> horizons;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        std::size_t value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (item.empty() || error != std::errc{} || end != item.data() + item.size() || value == 0) {
            throw std::invalid_argument("--forward: \"" + item + "\" is not a whole number of bars above 0 (e.g. 5,20,60)");
        }
        horizons.push_back(value);
        from = comma + 1;
    }
    return horizons;
}

FilePoints PointsOfFile(const PriceFile& prices, const qorb::Options& analysis, const qorb::PointOptions& options) {
    FilePoints found;
    found.analysis = AnalyzeFile(prices, analysis);
    found.points = qorb::FindPoints(found.analysis, prices.close, options);
    return found;
}

PointTable::PointTable(std::vector<std::size_t> horizons) : horizons_(std::move(horizons)) {
    for (const char* name : {"file", "level", "kind", "side"}) columns_.push_back(Column::Texts(name, {}));
    columns_.push_back(Column::Counts("bar", {}));
    columns_.push_back(Column::Texts("date", {}));
    columns_.push_back(Column::Numbers("price", {}));
    columns_.push_back(Column::Texts("status", {}));
    columns_.push_back(Column::Numbers("zone_top", {}));
    columns_.push_back(Column::Numbers("zone_bottom", {}));
    columns_.push_back(Column::Texts("zone_start", {}));
    columns_.push_back(Column::Texts("zone_end", {}));
    columns_.push_back(Column::Texts("first_leg_start", {}));
    columns_.push_back(Column::Texts("first_leg_end", {}));
    columns_.push_back(Column::Numbers("first_strength", {}));
    columns_.push_back(Column::Texts("second_leg_start", {}));
    columns_.push_back(Column::Texts("second_leg_end", {}));
    columns_.push_back(Column::Numbers("second_strength", {}));
    for (const std::size_t h : horizons_) {
        columns_.push_back(Column::Numbers(fmt::format("change_{}", h), {}));
        columns_.push_back(Column::Numbers(fmt::format("against_{}", h), {}));
    }
}

void PointTable::Add(const std::string& symbol, const PriceFile& prices, const FilePoints& found) {
    const float none = std::numeric_limits<float>::quiet_NaN();
    for (const qorb::Point& p : found.points) {
        const auto& zones = p.level == qorb::Level::kStroke ? found.analysis.zones : found.analysis.majorZones;
        const qorb::Zone& zone = zones[p.zone];
        auto text = [&](std::size_t c, std::string value) { columns_[c].text.push_back(std::move(value)); };
        auto number = [&](std::size_t c, double value) { columns_[c].values.push_back(static_cast<float>(value)); };
        text(kFile, symbol);
        text(kLevel, std::string(qorb::NameOf(p.level)));
        text(kKind, std::string(qorb::NameOf(p.kind)));
        text(kSide, p.side == qorb::Side::kBottom ? "buy" : "sell");
        columns_[kBar].counts.push_back(static_cast<std::int64_t>(p.bar));
        text(kDate, prices.dates.empty() ? "" : prices.dates[p.bar]);
        number(kPrice, p.price);
        text(kStatus, std::string(qorb::NameOf(p.status)));
        number(kZoneTop, zone.bandTop);
        number(kZoneBottom, zone.bandBottom);
        text(kZoneStart, BarLabel(prices, zone.startBar));
        text(kZoneEnd, BarLabel(prices, zone.endBar));
        text(kFirstStart, BarLabel(prices, p.first.startBar));
        text(kFirstEnd, BarLabel(prices, p.first.endBar));
        number(kFirstStrength, p.firstStrength);
        text(kSecondStart, BarLabel(prices, p.second.startBar));
        text(kSecondEnd, BarLabel(prices, p.second.endBar));
        number(kSecondStrength, p.secondStrength);
        for (std::size_t h = 0; h < horizons_.size(); ++h) {
            const auto followed = qorb::FollowPoint(prices.close, p, horizons_[h]);
            columns_[kFixed + 2 * h].values.push_back(followed ? static_cast<float>(followed->change) : none);
            columns_[kFixed + 2 * h + 1].values.push_back(followed ? static_cast<float>(followed->against) : none);
        }
    }
}

std::vector<Column> PointTable::Columns() const { return columns_; }

std::vector<Column> SummaryColumns(const std::vector<qorb::FollowedSummary>& rows) {
    std::vector<std::string> level, kind, side;
    std::vector<std::int64_t> horizon, count;
    std::vector<float> share, mean, median, against;
    for (const qorb::FollowedSummary& r : rows) {
        level.emplace_back(qorb::NameOf(r.level));
        kind.emplace_back(qorb::NameOf(r.kind));
        side.emplace_back(r.kind <= qorb::PointKind::kB3 ? "buy" : "sell");
        horizon.push_back(static_cast<std::int64_t>(r.horizon));
        count.push_back(static_cast<std::int64_t>(r.count));
        share.push_back(static_cast<float>(r.sharePositive));
        mean.push_back(static_cast<float>(r.meanChange));
        median.push_back(static_cast<float>(r.medianChange));
        against.push_back(static_cast<float>(r.meanAgainst));
    }
    return {Column::Texts("level", level),          Column::Texts("kind", kind),
            Column::Texts("side", side),            Column::Counts("forward_bars", horizon),
            Column::Counts("count", count),         Column::Numbers("share_positive", share),
            Column::Numbers("mean_change", mean),   Column::Numbers("median_change", median),
            Column::Numbers("mean_against", against)};
}

void WriteNotedTable(std::ostream& out, const std::vector<Column>& columns, Format format, const std::string& key) {
    if (format == Format::Csv) {
        out << "# " << kPointsNote << '\n';
        WriteCsv(out, columns);
        return;
    }
    std::ostringstream rows;
    WriteJson(rows, columns);
    std::string body = rows.str();
    while (!body.empty() && body.back() == '\n') body.pop_back();
    out << "{\"note\": \"" << kPointsNote << "\",\n\"" << key << "\": " << body << "}\n";
}

}  // namespace qorb::tool
