#include "tools/qorb/structure.h"

#include <limits>

#include "tools/qorb/analysis.h"

namespace qorb::tool {
namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

struct Level {
    const char* name;  // the CSV level
    const char* key;   // the JSON key
};

enum class Kind { kNumber, kCount, kText };

// A table built column by column, one row at a time; cells a row leaves are empty.
class Rows {
public:
    explicit Rows(std::vector<std::string> numbers, std::vector<std::string> counts, std::vector<std::string> texts) {
        for (auto& n : numbers) numbers_.push_back(Column::Numbers(std::move(n), {}));
        for (auto& c : counts) counts_.push_back(Column::Counts(std::move(c), {}));
        for (auto& t : texts) texts_.push_back(Column::Texts(std::move(t), {}));
    }
    void Number(std::size_t column, float value) { numbers_[column].values.back() = value; }
    void Count(std::size_t column, std::size_t value) { counts_[column].counts.back() = static_cast<std::int64_t>(value); }
    void Text(std::size_t column, std::string value) { texts_[column].text.back() = std::move(value); }
    void Next() {
        for (auto& c : numbers_) c.values.push_back(kNone);
        for (auto& c : counts_) c.counts.push_back(Column::kNoCount);
        for (auto& c : texts_) c.text.emplace_back();
    }
    std::vector<Column> Take(const std::vector<std::pair<Kind, std::size_t>>& order) {
        std::vector<Column> columns;
        for (const auto& [kind, i] : order) {
            columns.push_back(std::move(kind == Kind::kText ? texts_[i] : kind == Kind::kCount ? counts_[i] : numbers_[i]));
        }
        return columns;
    }

private:
    std::vector<Column> numbers_, counts_, texts_;
};

std::int64_t Bar(std::size_t position) { return static_cast<std::int64_t>(position); }

}  // namespace

std::vector<Column> MoveColumns(const PriceFile& prices, const std::vector<qorb::Move>& moves) {
    std::vector<std::string> status, direction, start, end;
    std::vector<std::int64_t> startBar, endBar;
    std::vector<float> startPrice, endPrice;
    for (const qorb::Move& m : moves) {
        status.emplace_back(qorb::NameOf(m.status));
        direction.emplace_back(qorb::NameOf(m.direction));
        start.push_back(BarLabel(prices, m.startBar));
        end.push_back(BarLabel(prices, m.endBar));
        startBar.push_back(Bar(m.startBar));
        endBar.push_back(Bar(m.endBar));
        startPrice.push_back(m.startPrice);
        endPrice.push_back(m.endPrice);
    }
    return {Column::Texts("status", status),          Column::Texts("direction", direction),
            Column::Counts("start_bar", startBar),    Column::Counts("end_bar", endBar),
            Column::Texts("start", start),            Column::Texts("end", end),
            Column::Numbers("start_price", startPrice), Column::Numbers("end_price", endPrice)};
}

std::vector<Column> ZoneColumns(const PriceFile& prices, const std::vector<qorb::Zone>& zones) {
    std::vector<std::string> start, end;
    std::vector<std::int64_t> startBar, endBar, legs, move;
    std::vector<float> top, bottom, mid, high, low, kind, group, number;
    for (const qorb::Zone& z : zones) {
        startBar.push_back(Bar(z.startBar));
        endBar.push_back(Bar(z.endBar));
        start.push_back(BarLabel(prices, z.startBar));
        end.push_back(BarLabel(prices, z.endBar));
        top.push_back(z.bandTop);
        bottom.push_back(z.bandBottom);
        mid.push_back(z.bandMid);
        high.push_back(z.rangeHigh);
        low.push_back(z.rangeLow);
        legs.push_back(static_cast<std::int64_t>(z.legCount));
        kind.push_back(static_cast<float>(z.kind));
        group.push_back(static_cast<float>(z.group));
        number.push_back(static_cast<float>(z.number));
        move.push_back(z.move ? static_cast<std::int64_t>(*z.move) : Column::kNoCount);
    }
    return {Column::Counts("start_bar", startBar),  Column::Counts("end_bar", endBar),
            Column::Texts("start", start),          Column::Texts("end", end),
            Column::Numbers("band_top", top),       Column::Numbers("band_bottom", bottom),
            Column::Numbers("band_mid", mid),       Column::Numbers("range_high", high),
            Column::Numbers("range_low", low),      Column::Counts("leg_count", legs),
            Column::Numbers("kind", kind),          Column::Numbers("group", group),
            Column::Numbers("number", number),      Column::Counts("move", move)};
}

std::vector<Column> StructureTable(const PriceFile& prices, const qorb::Analysis& analysis) {
    enum Number { kStartPrice, kEndPrice, kTop, kBottom, kMid, kHigh, kLow, kKind, kGroup, kZoneNumber };
    enum Whole { kStartBar, kEndBar, kLegs, kMove };
    enum Text { kLevel, kStatus, kDirection, kStart, kEnd };
    Rows rows({"start_price", "end_price", "band_top", "band_bottom", "band_mid", "range_high", "range_low", "kind",
               "group", "number"},
              {"start_bar", "end_bar", "leg_count", "move"}, {"level", "status", "direction", "start", "end"});
    auto moves = [&](const char* level, const std::vector<qorb::Move>& list) {
        for (const qorb::Move& m : list) {
            rows.Next();
            rows.Text(kLevel, level);
            rows.Text(kStatus, std::string(qorb::NameOf(m.status)));
            rows.Text(kDirection, std::string(qorb::NameOf(m.direction)));
            rows.Text(kStart, BarLabel(prices, m.startBar));
            rows.Text(kEnd, BarLabel(prices, m.endBar));
            rows.Count(kStartBar, m.startBar);
            rows.Count(kEndBar, m.endBar);
            rows.Number(kStartPrice, m.startPrice);
            rows.Number(kEndPrice, m.endPrice);
        }
    };
    auto zones = [&](const char* level, const std::vector<qorb::Zone>& list) {
        for (const qorb::Zone& z : list) {
            rows.Next();
            rows.Text(kLevel, level);
            rows.Text(kStart, BarLabel(prices, z.startBar));
            rows.Text(kEnd, BarLabel(prices, z.endBar));
            rows.Count(kStartBar, z.startBar);
            rows.Count(kEndBar, z.endBar);
            rows.Number(kTop, z.bandTop);
            rows.Number(kBottom, z.bandBottom);
            rows.Number(kMid, z.bandMid);
            rows.Number(kHigh, z.rangeHigh);
            rows.Number(kLow, z.rangeLow);
            rows.Count(kLegs, z.legCount);
            rows.Number(kKind, static_cast<float>(z.kind));
            rows.Number(kGroup, static_cast<float>(z.group));
            rows.Number(kZoneNumber, static_cast<float>(z.number));
            if (z.move) rows.Count(kMove, *z.move);
        }
    };
    moves("stroke", analysis.strokes);
    moves("segment", analysis.segments);
    zones("zone", analysis.zones);
    moves("major_segment", analysis.majorSegments);
    zones("major_zone", analysis.majorZones);
    constexpr Kind text = Kind::kText, number = Kind::kNumber, count = Kind::kCount;
    return rows.Take({{text, kLevel}, {text, kStatus}, {text, kDirection}, {count, kStartBar}, {count, kEndBar},
                      {text, kStart}, {text, kEnd}, {number, kStartPrice}, {number, kEndPrice}, {number, kTop},
                      {number, kBottom}, {number, kMid}, {number, kHigh}, {number, kLow}, {count, kLegs},
                      {number, kKind}, {number, kGroup}, {number, kZoneNumber}, {count, kMove}});
}

void WriteStructure(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis, Format format) {
    if (format == Format::Csv) {
        WriteCsv(out, StructureTable(prices, analysis));
        return;
    }
    out << "{\n\"strokes\": ";
    WriteJson(out, MoveColumns(prices, analysis.strokes));
    out << ",\n\"segments\": ";
    WriteJson(out, MoveColumns(prices, analysis.segments));
    out << ",\n\"zones\": ";
    WriteJson(out, ZoneColumns(prices, analysis.zones));
    out << ",\n\"major_segments\": ";
    WriteJson(out, MoveColumns(prices, analysis.majorSegments));
    out << ",\n\"major_zones\": ";
    WriteJson(out, ZoneColumns(prices, analysis.majorZones));
    out << "\n}\n";
}

void WriteStructures(std::ostream& out, const std::vector<TimeframeStructure>& levels, Format format) {
    if (format == Format::Json) {
        out << "{";
        for (std::size_t k = 0; k < levels.size(); ++k) {
            out << (k == 0 ? "\n" : ",\n") << '"' << levels[k].timeframe << "\": ";
            WriteStructure(out, levels[k].prices, levels[k].analysis, format);
        }
        out << "}\n";
        return;
    }
    std::vector<Column> table;
    for (const TimeframeStructure& level : levels) {
        std::vector<Column> part = StructureTable(level.prices, level.analysis);
        part.insert(part.begin(), Column::Texts("timeframe", std::vector<std::string>(part.front().size(), level.timeframe)));
        if (table.empty()) {
            table = std::move(part);
            continue;
        }
        for (std::size_t c = 0; c < table.size(); ++c) {
            Column& into = table[c];
            Column& from = part[c];
            into.values.insert(into.values.end(), from.values.begin(), from.values.end());
            into.counts.insert(into.counts.end(), from.counts.begin(), from.counts.end());
            into.text.insert(into.text.end(), std::make_move_iterator(from.text.begin()), std::make_move_iterator(from.text.end()));
        }
    }
    WriteCsv(out, table);
}

}  // namespace qorb::tool
