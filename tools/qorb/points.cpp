/*
 * Finds the trading points of a price file and lays them out as tool output. PointsOfFile runs the
 * analysis and then picks the point finder; PointTable creates its columns once in the
 * constructor, and each Add or AddSighting then pushes exactly one value onto every column. AddRow
 * walks a running column index, so it has to visit the fields in the same order and under the same
 * conditions as the constructor, or values land in the wrong columns. SummaryColumns turns summary
 * rows into parallel columns, and WriteNotedTable puts the points note in front of any table as
 * CSV comment lines or a JSON field.
 */
#include "tools/qorb/points.h"

#include "qorb/fields.h"
#include "qorb/history.h"
#include "tools/qorb/structure.h"

#include <charconv>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace qorb::tool {

// Loops while from <= size, so a trailing or doubled comma produces an empty item, which is
// refused. Empty text is refused too. Example "5,20": the first item is "5" and from becomes 2;
// the next search finds no comma, so it is clamped to 4 and the item is "20"; from becomes 5 and
// the loop ends.
std::vector<std::size_t> ParseHorizons(const std::string& text) {
    std::vector<std::size_t> horizons;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        std::size_t value = 0;
        // For an unsigned target, from_chars rejects a sign, so "-5" and "+5" fail here, and any
        // text left after the digits fails the end check.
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
    found.points = PointsOf(prices, found.analysis, options);
    return found;
}

std::vector<qorb::Point> PointsOf(const PriceFile& prices, const qorb::Analysis& analysis,
                                  const qorb::PointOptions& options) {
    // A minimum of one zone or fewer reads points from the finished analysis and the closes.
    // Otherwise the points are found from high, low and close under the analysis's own options.
    if (options.minZones <= 1) return qorb::FindPoints(analysis, prices.close, options);
    return qorb::FindPoints(prices.high, prices.low, prices.close, analysis.options, options);
}

namespace {

using qorb::fields::Kind;
using qorb::fields::Named;

// The listing writes a point's fields in the table's order, but its zone by
// band and span (qorb::fields::kPointZoneColumns) and whether it was voided
// only for sightings, after when it was shown and gone.
bool Listed(const qorb::fields::Field<qorb::Point>& field) {
    // Compares addresses rather than names, so it matches only the very field entry that Named
    // returns.
    return &field != &Named<qorb::Point>("voided_bar");
}
bool IsZone(const qorb::fields::Field<qorb::Point>& field) { return &field == &Named<qorb::Point>("zone"); }

}  // namespace

PointTable::PointTable(std::vector<std::size_t> horizons, bool sightings)
    : horizons_(std::move(horizons)), sightings_(sightings) {
    // The file column comes first, and AddRow fills it first.
    columns_.push_back(Column::Texts("file", {}));
    for (const auto& field : qorb::fields::Of<qorb::Point>()) {
        if (!Listed(field)) continue;
        if (IsZone(field)) {
            for (const auto& zone : qorb::fields::kPointZoneColumns) {
                columns_.push_back(FieldColumn(std::string(zone.name), zone.field->kind));
            }
            continue;
        }
        columns_.push_back(FieldColumn(std::string(field.name), field.kind));
        // Each bar field gets its date column directly after it, which matches the pairing in
        // AddRow's barAndDate.
        if (field.kind == Kind::kBar) columns_.push_back(Column::Texts(DateColumnOf(field.name), {}));
    }
    if (sightings_) {
        for (const char* name : {"shown_bar", "gone_bar", "voided_bar"}) {
            columns_.push_back(Column::Counts(name, {}));
            columns_.push_back(Column::Texts(DateColumnOf(name), {}));
        }
    }
    for (const std::size_t h : horizons_) {
        columns_.push_back(Column::Numbers(fmt::format("change_{}", h), {}));
        columns_.push_back(Column::Numbers(fmt::format("against_{}", h), {}));
    }
}

void PointTable::Add(const std::string& symbol, const PriceFile& prices, const FilePoints& found) {
    for (const qorb::Point& p : found.points) {
        // Stroke points index the stroke zones; points of any other level index the major zones.
        // p.zone must be a valid index into the chosen list.
        const auto& zones = p.level == qorb::Level::kStroke ? found.analysis.zones : found.analysis.majorZones;
        AddRow(symbol, prices, p, &zones[p.zone], nullptr);
    }
}

void PointTable::AddSighting(const std::string& symbol, const PriceFile& prices, const SeenPoint& seen) {
    // A sighting without a zone gets blanks in every zone column, so the row keeps its width.
    AddRow(symbol, prices, seen.sighting.point, seen.zone ? &*seen.zone : nullptr, &seen);
}

void PointTable::AddRow(const std::string& symbol, const PriceFile& prices, const qorb::Point& p, const qorb::Zone* zone,
                        const SeenPoint* seen) {
    const float none = std::numeric_limits<float>::quiet_NaN();
    std::size_t c = 0;
    // Both lambdas advance c, so each call fills the next column in constructor order.
    auto number = [&](double value) { columns_[c++].values.push_back(static_cast<float>(value)); };
    // A bar and its date (empty when the file has none), both empty for none.
    auto barAndDate = [&](std::optional<std::size_t> bar) {
        columns_[c++].counts.push_back(bar ? static_cast<std::int64_t>(*bar) : Column::kNoCount);
        columns_[c++].text.push_back(bar && !prices.dates.empty() ? prices.dates[*bar] : std::string());
    };
    columns_[c++].text.push_back(symbol);
    for (const auto& field : qorb::fields::Of<qorb::Point>()) {
        if (!Listed(field)) continue;
        if (IsZone(field)) {
            for (const auto& column : qorb::fields::kPointZoneColumns) {
                if (zone) {
                    AppendField(columns_[c++], *column.field, *zone, prices);
                } else {
                    AppendBlank(columns_[c++]);
                }
            }
        } else if (field.kind == Kind::kBar) {
            const qorb::fields::Value bar = field.get(p);
            barAndDate(bar.present ? std::optional(static_cast<std::size_t>(bar.whole)) : std::nullopt);
        } else if (seen && &field == &Named<qorb::Point>("status")) {
            columns_[c++].text.emplace_back(qorb::NameOf(seen->sighting.status));  // as the sighting stands
        } else {
            AppendField(columns_[c++], field, p, prices);
        }
    }
    // What followed: from the close of the bar at which the point was first
    // shown, or from its own bar in hindsight.
    qorb::Point from = p;
    if (seen) {
        barAndDate(seen->sighting.shownBar);
        barAndDate(seen->sighting.goneBar);
        barAndDate(seen->voidedBar);
        // The forward figures are measured from the bar at which the sighting was first shown.
        from.bar = seen->sighting.shownBar;
    }
    for (const std::size_t horizon : horizons_) {
        const auto followed = qorb::FollowPoint(prices.close, from, horizon);
        // When FollowPoint yields nothing for a horizon, both of its columns get NaN.
        number(followed ? followed->change : none);
        number(followed ? followed->against : none);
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
        // Depends on the enum order: every kind up to and including kB3 gets side word 0, and
        // every later kind gets 1.
        side.emplace_back(qorb::fields::PointSideWord(r.kind <= qorb::PointKind::kB3 ? 0 : 1));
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

void WriteNotedTable(std::ostream& out, const std::vector<Column>& columns, Format format, const std::string& key,
                     const std::string& first) {
    // Example: with first "x", the JSON note is "x " followed by kPointsNote. In CSV, first gets a
    // '#' line of its own.
    const std::string note = first.empty() ? std::string(kPointsNote) : first + " " + kPointsNote;
    if (format == Format::Csv) {
        if (!first.empty()) out << "# " << first << '\n';
        out << "# " << kPointsNote << '\n';
        WriteCsv(out, columns);
        return;
    }
    std::ostringstream rows;
    WriteJson(rows, columns);
    // Trailing newlines of the JSON rows are stripped so that the closing brace follows the array
    // directly.
    std::string body = rows.str();
    while (!body.empty() && body.back() == '\n') body.pop_back();
    out << "{\"note\": \"" << note << "\",\n\"" << key << "\": " << body << "}\n";
}

}  // namespace qorb::tool
