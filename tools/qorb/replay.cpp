/*
 * Turns a price file's event history into a flat table with one row per event. EventsOfFile runs
 * qorb::EventLog over the highs, lows, closes and the bar times that TimesOf accepts.
 * ReplayColumns lays out the event's own columns, the move and zone field columns, the from_*
 * columns and the point columns, and resolves every column position by name before any row is
 * written. It then gives each event at or after `from` a row that starts blank in every cell, and
 * the event's record fills its own cells. known_at is built every time and erased at the end when
 * the bars were not resampled, after which the stored indices are no longer used.
 */
#include "tools/qorb/replay.h"

#include <limits>
#include <string>

#include "tools/qorb/analysis.h"
#include "tools/qorb/structure.h"
#include "qorb/fields.h"

namespace qorb::tool {
namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
using qorb::fields::Named;

// The columns of the event itself, before those of its record.
enum Field : std::size_t { kAtBar, kAtDate, kKnownAt, kRecord, kLevel, kEvent, kRevision, kEventFields };
// The names must stay in the order of Field, because the columns are pushed in this order and then
// written through kAtBar, kAtDate and the rest.
constexpr std::string_view kEventNames[kEventFields] = {"at_bar", "at_date", "known_at", "record",
                                                         "level",  "event",   "revision"};

// The date of a bar, empty when the file has none (its number is in the bar column beside it).
std::string DateOf(const PriceFile& prices, std::size_t bar) {
    return bar < prices.dates.size() ? prices.dates[bar] : std::string();
}

}  // namespace

// The times are handed on only when there is exactly one per bar; any other count gives an empty
// span, so the history runs without times.
std::span<const std::int64_t> TimesOf(const PriceFile& prices) {
    if (prices.dates.times.size() != prices.size()) return {};
    return prices.dates.times;
}

std::vector<qorb::Event> EventsOfFile(const PriceFile& prices, const qorb::Options& options,
                                      const qorb::PointOptions& points) {
    return qorb::EventLog(prices.high, prices.low, prices.close, TimesOf(prices), options, points);
}

std::vector<Column> ReplayColumns(const TimeframeBars& bars, const PriceFile& fine, std::span<const qorb::Event> log,
                                  std::size_t from) {
    // `prices` are the bars analysed, which may be resampled, and their dates fill at_date and the
    // bar labels; `fine` is used only to find known_at.
    const PriceFile& prices = bars.prices;
    const bool resampled = bars.timeframe.has_value();
    std::vector<Column> columns;
    for (const std::string_view name : kEventNames) {
        // at_bar holds counts, revision holds numbers and every other event column holds text.
        columns.push_back(name == "at_bar" ? Column::Counts(std::string(name), {})
                          : name == "revision" ? Column::Numbers(std::string(name), {})
                                               : Column::Texts(std::string(name), {}));
    }
    AddFieldColumns<qorb::Move>(columns);
    AddFieldColumns<qorb::Zone>(columns);
    // A linear search by name that returns columns.size() when no column has that name.
    const auto column = [&](std::string_view name) {
        std::size_t c = 0;
        while (c < columns.size() && columns[c].name != name) ++c;
        return c;
    };
    // Where a move's and a zone's fields go.
    std::vector<std::size_t> moveAt, zoneAt;
    for (const auto& field : qorb::fields::Of<qorb::Move>()) moveAt.push_back(column(field.name));
    for (const auto& field : qorb::fields::Of<qorb::Zone>()) zoneAt.push_back(column(field.name));
    // A moved end's bar and price before it moved.
    const std::size_t fromBar = columns.size();
    // fromBar is taken before the push, so from is at fromBar + 1 and from_price at fromBar + 2.
    columns.push_back(Column::Counts("from_bar", {}));
    columns.push_back(Column::Texts("from", {}));
    columns.push_back(Column::Numbers("from_price", {}));
    // "level" resolves to the event's own level column and "status" to the first column of that
    // name, so a point's level and status go into cells that other records also use.
    const std::size_t pointLevel = column("level"), pointStatus = column("status"), point = columns.size();
    for (const auto& c : qorb::fields::kEventPointColumns) {
        columns.push_back(FieldColumn(std::string(c.name), c.field->kind));
        // Each bar column of a point is followed by a date column, which is why the point loop
        // below steps over two columns for those fields.
        if (c.field->kind == qorb::fields::Kind::kBar) columns.push_back(Column::Texts(DateColumnOf(c.name), {}));
    }

    // Every cell of a row starts blank; a record's fields replace theirs.
    auto put = [&](std::size_t c, const auto& field, const auto& record) {
        // Removes the blank that was appended for this row and appends the field's own cell, so
        // each column must be written at most once per event.
        DropLast(columns[c]);
        AppendField(columns[c], field, record, prices);
    };
    for (const qorb::Event& e : log) {
        if (e.atBar < from) continue;
        for (Column& c : columns) AppendBlank(c);
        columns[kAtBar].counts.back() = static_cast<std::int64_t>(e.atBar);
        columns[kAtDate].text.back() = DateOf(prices, e.atBar);
        if (resampled) {
            // The last bar of the file in this coarse bar: the next one's first, less one.
            const std::size_t last = e.atBar + 1 < bars.firstBar.size() ? bars.firstBar[e.atBar + 1] - 1 : fine.size() - 1;
            columns[kKnownAt].text.back() = DateOf(fine, last);
        }
        columns[kRecord].text.back() = qorb::NameOf(e.record);
        columns[kEvent].text.back() = qorb::NameOf(e.event);
        // The flag is stored as 1 or 0 in a number column.
        columns[kRevision].values.back() = e.revision ? 1.0F : 0.0F;
        switch (e.record) {
            case qorb::RecordKind::kStroke:
            case qorb::RecordKind::kSegment:
            case qorb::RecordKind::kMajorSegment: {
                const auto fields = qorb::fields::Of<qorb::Move>();
                for (std::size_t f = 0; f < fields.size(); ++f) put(moveAt[f], fields[f], e.move);
                // The earlier end is recorded only for moves whose event is kMoved, and the from_*
                // cells stay blank for all other rows.
                if (e.event == qorb::EventKind::kMoved) {
                    columns[fromBar].counts.back() = static_cast<std::int64_t>(e.fromBar);
                    columns[fromBar + 1].text.back() = BarLabel(prices, e.fromBar);
                    columns[fromBar + 2].values.back() = e.fromPrice;
                }
                break;
            }
            case qorb::RecordKind::kZone:
            case qorb::RecordKind::kMajorZone: {
                const auto fields = qorb::fields::Of<qorb::Zone>();
                for (std::size_t f = 0; f < fields.size(); ++f) put(zoneAt[f], fields[f], e.zone);
                break;
            }
            case qorb::RecordKind::kPoint: {
                const qorb::Point& p = e.point;
                put(pointLevel, Named<qorb::Point>("level"), p);
                put(pointStatus, Named<qorb::Point>("status"), p);
                std::size_t c = point;
                for (const auto& pc : qorb::fields::kEventPointColumns) {
                    put(c++, *pc.field, p);
                    if (pc.field->kind != qorb::fields::Kind::kBar) continue;
                    const qorb::fields::Value bar = pc.field->get(p);
                    // After the post-increment, c points at the bar's date column, which is filled
                    // only when the bar value is present.
                    if (bar.present) columns[c].text.back() = DateOf(prices, static_cast<std::size_t>(bar.whole));
                    ++c;
                }
                break;
            }
        }
    }
    // Erasing moves every later column one place to the left, so this is done only after all rows
    // have been written by index.
    if (!resampled) columns.erase(columns.begin() + kKnownAt);
    return columns;
}

}  // namespace qorb::tool
