#include "tools/qorb/replay.h"

#include <limits>
#include <string>

#include "tools/qorb/analysis.h"
#include "tools/qorb/structure.h"

namespace qorb::tool {
namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

// The columns of the table, in the order they are written.
enum Field : std::size_t {
    kAtBar, kAtDate, kKnownAt, kRecord, kLevel, kEvent, kRevision,
    kStatus, kDirection, kStartBar, kEndBar, kStart, kEnd, kStartPrice, kEndPrice,
    kBandTop, kBandBottom, kBandMid, kRangeHigh, kRangeLow, kLegCount, kKind, kGroup, kNumber, kMove,
    kFromBar, kFrom, kFromPrice,
    kPointBar, kPointDate, kPrice, kPointKind, kSide, kZone, kFirstStart, kFirstEnd, kFirstStrength,
    kSecondStart, kSecondEnd, kSecondStrength, kVoidedBar, kVoidedDate,
    kFields
};

// Bars, counts and positions are written as whole numbers, exact at any length.
enum class Kind : std::uint8_t { kNumber, kText, kCount };
constexpr Kind N = Kind::kNumber, T = Kind::kText, C = Kind::kCount;

struct FieldName {
    const char* name;
    Kind kind;
};

constexpr FieldName kFieldNames[kFields] = {
    {"at_bar", C}, {"at_date", T}, {"known_at", T}, {"record", T}, {"level", T}, {"event", T},
    {"revision", N},
    {"status", T}, {"direction", T}, {"start_bar", C}, {"end_bar", C}, {"start", T}, {"end", T},
    {"start_price", N}, {"end_price", N},
    {"band_top", N}, {"band_bottom", N}, {"band_mid", N}, {"range_high", N}, {"range_low", N},
    {"leg_count", C}, {"kind", N}, {"group", N}, {"number", N}, {"move", C},
    {"from_bar", C}, {"from", T}, {"from_price", N},
    {"bar", C}, {"date", T}, {"price", N}, {"point", T}, {"side", T}, {"zone", C},
    {"first_leg_start", T}, {"first_leg_end", T}, {"first_strength", N},
    {"second_leg_start", T}, {"second_leg_end", T}, {"second_strength", N},
    {"voided_bar", C}, {"voided_date", T},
};

// The date of a bar, empty when the file has none (its number is in the bar column beside it).
std::string DateOf(const PriceFile& prices, std::size_t bar) {
    return bar < prices.dates.size() ? prices.dates[bar] : std::string();
}

}  // namespace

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
    const PriceFile& prices = bars.prices;
    const bool resampled = bars.timeframe.has_value();
    std::vector<Column> columns;
    for (const FieldName& field : kFieldNames) {
        columns.push_back(field.kind == Kind::kText    ? Column::Texts(field.name, {})
                          : field.kind == Kind::kCount ? Column::Counts(field.name, {})
                                                       : Column::Numbers(field.name, {}));
    }
    auto number = [&](Field f, float value) { columns[f].values.back() = value; };
    auto count = [&](Field f, std::size_t value) { columns[f].counts.back() = static_cast<std::int64_t>(value); };
    auto text = [&](Field f, std::string value) { columns[f].text.back() = std::move(value); };
    for (const qorb::Event& e : log) {
        if (e.atBar < from) continue;
        for (Column& c : columns) {
            if (c.isText) {
                c.text.emplace_back();
            } else if (c.isCount) {
                c.counts.push_back(Column::kNoCount);
            } else {
                c.values.push_back(kNone);
            }
        }
        count(kAtBar, e.atBar);
        text(kAtDate, DateOf(prices, e.atBar));
        if (resampled) {
            // The last bar of the file in this coarse bar: the next one's first, less one.
            const std::size_t last = e.atBar + 1 < bars.firstBar.size() ? bars.firstBar[e.atBar + 1] - 1 : fine.size() - 1;
            text(kKnownAt, DateOf(fine, last));
        }
        text(kRecord, std::string(qorb::NameOf(e.record)));
        text(kEvent, std::string(qorb::NameOf(e.event)));
        number(kRevision, e.revision ? 1.0F : 0.0F);
        switch (e.record) {
            case qorb::RecordKind::kStroke:
            case qorb::RecordKind::kSegment:
            case qorb::RecordKind::kMajorSegment: {
                const qorb::Move& m = e.move;
                text(kStatus, std::string(qorb::NameOf(m.status)));
                text(kDirection, std::string(qorb::NameOf(m.direction)));
                count(kStartBar, m.startBar);
                count(kEndBar, m.endBar);
                text(kStart, BarLabel(prices, m.startBar));
                text(kEnd, BarLabel(prices, m.endBar));
                number(kStartPrice, m.startPrice);
                number(kEndPrice, m.endPrice);
                if (e.event == qorb::EventKind::kMoved) {
                    count(kFromBar, e.fromBar);
                    text(kFrom, BarLabel(prices, e.fromBar));
                    number(kFromPrice, e.fromPrice);
                }
                break;
            }
            case qorb::RecordKind::kZone:
            case qorb::RecordKind::kMajorZone: {
                const qorb::Zone& z = e.zone;
                count(kStartBar, z.startBar);
                count(kEndBar, z.endBar);
                text(kStart, BarLabel(prices, z.startBar));
                text(kEnd, BarLabel(prices, z.endBar));
                number(kBandTop, z.bandTop);
                number(kBandBottom, z.bandBottom);
                number(kBandMid, z.bandMid);
                number(kRangeHigh, z.rangeHigh);
                number(kRangeLow, z.rangeLow);
                count(kLegCount, static_cast<std::size_t>(z.legCount));
                number(kKind, static_cast<float>(z.kind));
                number(kGroup, static_cast<float>(z.group));
                number(kNumber, static_cast<float>(z.number));
                if (z.move) count(kMove, *z.move);
                break;
            }
            case qorb::RecordKind::kPoint: {
                const qorb::Point& p = e.point;
                text(kLevel, std::string(qorb::NameOf(p.level)));
                text(kStatus, std::string(qorb::NameOf(p.status)));
                count(kPointBar, p.bar);
                text(kPointDate, DateOf(prices, p.bar));
                number(kPrice, p.price);
                text(kPointKind, std::string(qorb::NameOf(p.kind)));
                text(kSide, p.side == qorb::Side::kBottom ? "buy" : "sell");
                count(kZone, p.zone);
                text(kFirstStart, BarLabel(prices, p.first.startBar));
                text(kFirstEnd, BarLabel(prices, p.first.endBar));
                number(kFirstStrength, static_cast<float>(p.firstStrength));
                text(kSecondStart, BarLabel(prices, p.second.startBar));
                text(kSecondEnd, BarLabel(prices, p.second.endBar));
                number(kSecondStrength, static_cast<float>(p.secondStrength));
                if (p.voidedBar) {
                    count(kVoidedBar, *p.voidedBar);
                    text(kVoidedDate, DateOf(prices, *p.voidedBar));
                }
                break;
            }
        }
    }
    if (!resampled) columns.erase(columns.begin() + kKnownAt);
    return columns;
}

}  // namespace qorb::tool
