#include "tools/qorb/chart/payload.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "qorb/fields.h"
#include "qorb/history.h"
#include "tools/qorb/chart/bar_times.h"
#include "tools/qorb/chart/page.h"
#include "tools/qorb/table.h"
#include "tools/qorb/text_out.h"

namespace qorb::tool {
namespace {

namespace fields = qorb::fields;
using fields::Kind;

template <class T>
std::string Encoded(const std::vector<T>& values) {
    return '"' + Base64(values.data(), values.size() * sizeof(T)) + '"';
}

// Values as a column of the type the page reads them as.
template <class T>
PayloadGroup::Column ColumnOf(std::string name, const std::vector<T>& values) {
    static_assert(std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, float> ||
                  std::is_same_v<T, double>);
    const char* type = std::is_same_v<T, std::int8_t>    ? "i8"
                       : std::is_same_v<T, std::int32_t> ? "i32"
                       : std::is_same_v<T, float>        ? "f32"
                                                         : "f64";
    return {std::move(name), type,
            std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T))};
}

// A date field is its bar field again (`start` is `start_bar` shown as a
// date): the page has the bars' times, so it is written once, as the bar.
template <class Record>
bool Written(const fields::Field<Record>& field) {
    if (field.kind != Kind::kDate) return true;
    const std::string bar = std::string(field.name) + "_bar";
    for (const auto& other : fields::Of<Record>()) {
        if (other.name == bar) return false;
    }
    return true;
}

// Records as columns, one per field of the record's field table (and any
// whole-number columns of the group's own): words as Int8 codes, counts and
// bars as Int32, prices as Float32 (Float64 when a value is not a float, as
// the strengths are); -1 (NaN for prices) where a record lacks the field.
// The group says each column's type and each word column's words, so the
// page reads the fields by the names the table gives them.
template <class Record>
class RecordColumns {
public:
    RecordColumns() {
        for (const auto& field : fields::Of<Record>()) {
            if (Written(field)) columns_.push_back({&field, {}, {}});
        }
    }

    void Add(const Record& record) {
        for (Column& c : columns_) {
            const fields::Value v = c.field->get(record);
            if (c.field->kind == Kind::kPrice) {
                c.numbers.push_back(v.present ? v.number : std::numeric_limits<double>::quiet_NaN());
            } else {
                c.whole.push_back(v.present ? static_cast<std::int32_t>(v.whole) : -1);
            }
        }
        ++count_;
    }
    // A whole-number column of the group's own (a bar range, a sighting's bars).
    std::vector<std::int32_t>& Extra(const std::string& name) {
        for (auto& [n, values] : extra_) {
            if (n == name) return values;
        }
        extra_.emplace_back(name, std::vector<std::int32_t>{});
        return extra_.back().second;
    }
    [[nodiscard]] std::size_t Count() const noexcept { return count_; }

    [[nodiscard]] PayloadGroup Group(std::string name) const {
        PayloadGroup group{std::move(name), count_, {}, true, {}};
        for (const Column& c : columns_) {
            const std::string field(c.field->name);
            if (c.field->kind == Kind::kPrice) {
                bool floats = true;
                for (const double v : c.numbers) floats = floats && (std::isnan(v) || static_cast<double>(static_cast<float>(v)) == v);
                group.columns.push_back(floats ? ColumnOf(field, std::vector<float>(c.numbers.begin(), c.numbers.end()))
                                               : ColumnOf(field, c.numbers));
            } else if (c.field->kind == Kind::kWord) {
                group.columns.push_back(ColumnOf(field, std::vector<std::int8_t>(c.whole.begin(), c.whole.end())));
                std::string list;
                for (std::int64_t code = 0; code < c.field->words; ++code) {
                    list += (code == 0 ? "" : ",") + ScriptJsonQuoted(c.field->word(code));
                }
                group.words += fmt::format("{}{}:[{}]", group.words.empty() ? "" : ",", ScriptJsonQuoted(field), list);
            } else {
                group.columns.push_back(ColumnOf(field, c.whole));
            }
        }
        for (const auto& [extra, values] : extra_) group.columns.push_back(ColumnOf(extra, values));
        return group;
    }

private:
    struct Column {
        const fields::Field<Record>* field;
        std::vector<std::int32_t> whole;
        std::vector<double> numbers;
    };
    std::vector<Column> columns_;
    std::deque<std::pair<std::string, std::vector<std::int32_t>>> extra_;  // stays put as it grows
    std::size_t count_ = 0;
};

template <class Record, class List>
PayloadGroup RecordsGroup(std::string name, const List& records) {
    RecordColumns<Record> columns;
    for (const Record& r : records) columns.Add(r);
    return columns.Group(std::move(name));
}

// Marks at bars, ordered by bar: +1 a top, -1 a bottom, at a price.
struct Marks {
    std::vector<std::int32_t> position, kind;
    std::vector<float> price;

    void Add(std::size_t at, bool top, float value) {
        position.push_back(static_cast<std::int32_t>(at));
        kind.push_back(top ? 1 : -1);
        price.push_back(value);
    }
    [[nodiscard]] PayloadGroup Group(std::string name) const {
        return {std::move(name), position.size(),
                {ColumnOf("position", position), ColumnOf("kind", kind), ColumnOf("price", price)}, false, {}};
    }
};

// The fractals, a mark each: +1 a top, -1 a bottom.
Marks FractalMarks(const qorb::Analysis& analysis) {
    Marks marks;
    for (const qorb::Fractal& f : analysis.fractals) marks.Add(f.bar, f.side == qorb::Side::kTop, f.price);
    return marks;
}

// The bars the segment finder tried as ends, at their merged high (a top
// candidate) or merged low.
Marks SegmentCandidates(const qorb::Analysis& analysis) {
    Marks marks;
    const qorb::BarColumn* mark = analysis.SegmentCandidate();
    const qorb::BarColumn* high = analysis.MergedHigh();
    const qorb::BarColumn* low = analysis.MergedLow();
    if (mark == nullptr || high == nullptr || low == nullptr) return marks;
    for (std::size_t i = 0; i < mark->values.size(); ++i) {
        if (!mark->HasValue(i)) continue;
        if (mark->values[i] == 1.0F) marks.Add(i, true, high->values[i]);
        if (mark->values[i] == -1.0F) marks.Add(i, false, low->values[i]);
    }
    return marks;
}

// One record's fields as a JSON object: words as words, dates as their bars
// (as in the record groups), an absent value as null.
template <class Record>
std::string PlainJson(const Record& record) {
    std::string out;
    for (const auto& field : fields::Of<Record>()) {
        if (!Written(field)) continue;
        const fields::Value v = field.get(record);
        std::string value = "null";
        if (v.present) {
            value = field.kind == Kind::kWord    ? ScriptJsonQuoted(field.Word(v))
                    : field.kind == Kind::kPrice ? FormatNumber(static_cast<float>(v.number))
                                                 : std::to_string(v.whole);
        }
        out += (out.empty() ? "" : ",") + ScriptJsonQuoted(field.name) + ":" + value;
    }
    return out;
}

// The state at the last bar: its own fields, each level's, and its zone.
std::string StateJson(const qorb::State& state) {
    std::string out = "{" + PlainJson(state);
    for (const fields::StateLevel& level : fields::kStateLevels) {
        out += "," + ScriptJsonQuoted(level.name) + ":{" + PlainJson(state.*level.level) + "}";
    }
    out += "," + ScriptJsonQuoted(fields::kStateZone) + ":" + (state.zone ? "{" + PlainJson(*state.zone) + "}" : "null");
    return out + "}";
}

// ---- the history --------------------------------------------------------------

// Every version of the records of one kind, with the bars it stood after:
// from `since` up to `until` (exclusive; the number of bars when it still
// stands). A record's identity is what names it across bars (qorb/history.h).
template <class Record>
class Versions {
public:
    using Identity = qorb::RecordIdentity;

    explicit Versions(std::size_t bars) : bars_(static_cast<std::int32_t>(bars)) {}

    // The record of that identity as it stands from bar `at` on.
    void Put(const Identity& id, const Record& record, std::size_t at) {
        const auto it = open_.find(id);
        if (it != open_.end() && since_[it->second] == static_cast<std::int32_t>(at)) {
            records_[it->second] = record;  // changed again at the bar it changed: one version
            return;
        }
        End(id, at);
        open_[id] = records_.size();
        record_.push_back(ordinals_.try_emplace(id, ordinals_.size()).first->second);
        records_.push_back(record);
        since_.push_back(static_cast<std::int32_t>(at));
        until_.push_back(bars_);
    }
    // No record of that identity from bar `at` on.
    void End(const Identity& id, std::size_t at) {
        const auto it = open_.find(id);
        if (it == open_.end()) return;
        until_[it->second] = static_cast<std::int32_t>(at);
        open_.erase(it);
    }
    [[nodiscard]] const Record* Open(const Identity& id) const {
        const auto it = open_.find(id);
        return it == open_.end() ? nullptr : &records_[it->second];
    }

    // The versions as a group, with `since` and `until`, the versions of one
    // record one after another (in the order the records first stood), so
    // that the fields a record keeps from version to version sit together.
    [[nodiscard]] PayloadGroup Group(std::string name) const {
        std::vector<std::size_t> order(records_.size());
        for (std::size_t v = 0; v < order.size(); ++v) order[v] = v;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return record_[a] < record_[b]; });
        RecordColumns<Record> columns;
        std::vector<std::int32_t>& since = columns.Extra("since");
        std::vector<std::int32_t>& until = columns.Extra("until");
        for (const std::size_t v : order) {
            if (since_[v] == until_[v]) continue;  // there and gone at one bar: never shown
            columns.Add(records_[v]);
            since.push_back(since_[v]);
            until.push_back(until_[v]);
        }
        return columns.Group(std::move(name));
    }

private:
    std::int32_t bars_;
    std::vector<Record> records_;
    std::vector<std::int32_t> since_, until_;
    std::vector<std::size_t> record_;  // per version: the ordinal of its record, in the order records first stood
    std::map<Identity, std::size_t> open_, ordinals_;
};

// ---- the history, packed ----------------------------------------------------
//
// The history is most of a long page (every version of every record), so it
// travels packed: the columns of all its groups one after another in one
// zlib stream, which the page inflates with the browser's own
// DecompressionStream when the replay is first used. Each column is packed by
// its type: Int8 as it is; Int32 as the LEB128 varint of the zigzag of its
// difference from the value before it in the column (versions of one record
// sit together, so a field a record keeps costs a zero); Float32 and Float64
// as byte planes (every value's first byte, then every second byte, ...),
// which deflate takes better than whole values. A price a record takes from
// its bar's high or low (a move's end, a point's price: the group's
// `fromBars` names the bar column) is a byte per record instead: 0 the bar's
// high, 1 its low, 2 none (NaN), 3 a value of its own; the values of their own
// follow the bytes, as byte planes.
class PackedHistory {
public:
    PackedHistory(std::span<const float> high, std::span<const float> low) : high_(high), low_(low) {}

    // Appends the group's columns; gives its description (count, types, words, fromBars).
    std::string Add(const PayloadGroup& group) {
        std::string types, fromBars;
        for (const PayloadGroup::Column& c : group.columns) {
            types += fmt::format("{}{}:\"{}\"", types.empty() ? "" : ",", ScriptJsonQuoted(c.name), c.type);
            const PayloadGroup::Column* bar = c.type == "f32" ? BarColumn(group, c.name) : nullptr;
            if (bar != nullptr) {
                fromBars += fmt::format("{}{}:{}", fromBars.empty() ? "" : ",", ScriptJsonQuoted(c.name),
                                        ScriptJsonQuoted(bar->name));
                PricesFromBars(c, *bar);
            } else if (c.type == "i32") {
                Differences(c.bytes);
            } else if (c.type == "i8") {
                bytes_ += c.bytes;
            } else {
                Planes(c.bytes, c.Size());
            }
        }
        return fmt::format(R"({{"count":{},"types":{{{}}},"words":{{{}}},"fromBars":{{{}}}}})", group.count, types,
                           group.words, fromBars);
    }

    // The packed columns, deflated as a zlib stream.
    [[nodiscard]] std::string Deflated() const {
        uLongf size = compressBound(static_cast<uLong>(bytes_.size()));
        std::string out(size, '\0');
        const int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                                     reinterpret_cast<const Bytef*>(bytes_.data()), static_cast<uLong>(bytes_.size()),
                                     Z_DEFAULT_COMPRESSION);
        if (status != Z_OK) throw std::runtime_error(fmt::format("zlib could not deflate the history ({})", status));
        out.resize(size);
        return out;
    }
    [[nodiscard]] std::size_t Size() const noexcept { return bytes_.size(); }

private:
    // The bar column a price column takes its values from: `price` from `bar`,
    // `end_price` from `end_bar`; null when the group has none.
    static const PayloadGroup::Column* BarColumn(const PayloadGroup& group, const std::string& price) {
        std::string bar;
        if (price == "price") {
            bar = "bar";
        } else if (price.size() > 6 && price.ends_with("_price")) {
            bar = price.substr(0, price.size() - 6) + "_bar";
        } else {
            return nullptr;
        }
        for (const PayloadGroup::Column& c : group.columns) {
            if (c.name == bar && c.type == "i32") return &c;
        }
        return nullptr;
    }

    template <class T>
    static T At(const std::string& bytes, std::size_t i) {
        T value;
        std::memcpy(&value, bytes.data() + i * sizeof(T), sizeof(T));
        return value;
    }

    void Differences(const std::string& column) {
        std::uint32_t before = 0;
        for (std::size_t i = 0; i < column.size() / 4; ++i) {
            const auto value = static_cast<std::uint32_t>(At<std::int32_t>(column, i));
            const auto difference = static_cast<std::int32_t>(value - before);  // wraps as the page's (a + b) | 0
            before = value;
            std::uint32_t zigzag = (static_cast<std::uint32_t>(difference) << 1U) ^
                                   static_cast<std::uint32_t>(difference < 0 ? -1 : 0);
            while (zigzag >= 0x80U) {
                bytes_ += static_cast<char>((zigzag & 0x7FU) | 0x80U);
                zigzag >>= 7U;
            }
            bytes_ += static_cast<char>(zigzag);
        }
    }

    void Planes(const std::string& column, std::size_t size) {
        const std::size_t count = column.size() / size;
        for (std::size_t b = 0; b < size; ++b) {
            for (std::size_t i = 0; i < count; ++i) bytes_ += column[i * size + b];
        }
    }

    void PricesFromBars(const PayloadGroup::Column& prices, const PayloadGroup::Column& bars) {
        std::string own;
        for (std::size_t i = 0; i < prices.bytes.size() / 4; ++i) {
            const auto price = At<float>(prices.bytes, i);
            const auto bar = At<std::int32_t>(bars.bytes, i);
            const bool inside = bar >= 0 && static_cast<std::size_t>(bar) < high_.size();
            char code = 3;
            if (std::isnan(price)) {
                code = 2;
            } else if (inside && price == high_[static_cast<std::size_t>(bar)]) {
                code = 0;
            } else if (inside && price == low_[static_cast<std::size_t>(bar)]) {
                code = 1;
            } else {
                own.append(prices.bytes, i * 4, 4);
            }
            bytes_ += code;
        }
        Planes(own, 4);
    }

    std::span<const float> high_, low_;
    std::string bytes_;
};

using Identity = qorb::RecordIdentity;
using qorb::IdentityOf;

// The versions of every record of the log, and the sightings of the points
// that were shown and later gone. Records follow the events as
// qorb::Rebuilder applies them, so the records standing after bar k are those
// of RecordsAfter(log, k).
std::string HistoryJson(std::span<const qorb::Event> log, const PriceFile& prices, std::size_t from) {
    const std::size_t bars = prices.size();
    Versions<qorb::Move> strokes(bars), segments(bars), majorSegments(bars);
    Versions<qorb::Zone> zones(bars), majorZones(bars);
    Versions<qorb::Point> points(bars);
    for (const qorb::Event& e : log) {
        switch (e.record) {
            case qorb::RecordKind::kStroke:
            case qorb::RecordKind::kSegment:
            case qorb::RecordKind::kMajorSegment: {
                Versions<qorb::Move>& list = e.record == qorb::RecordKind::kStroke    ? strokes
                                             : e.record == qorb::RecordKind::kSegment ? segments
                                                                                       : majorSegments;
                const Identity id = IdentityOf(e.move);
                if (e.event == qorb::EventKind::kDropped ||
                    (e.event == qorb::EventKind::kWithdrawn && e.move.status != qorb::Status::kWithdrawn)) {
                    list.End(id, e.atBar);
                } else {
                    if (e.event == qorb::EventKind::kWithdrawn) {
                        // The live stroke whose end this was, if it still ends there, gives way to the record.
                        const Identity live = qorb::LiveIdentityOf(e.move);
                        const qorb::Move* was = list.Open(live);
                        if (was != nullptr && was->endBar == e.move.endBar) list.End(live, e.atBar);
                    }
                    list.Put(id, e.move, e.atBar);
                }
                break;
            }
            case qorb::RecordKind::kZone:
            case qorb::RecordKind::kMajorZone: {
                Versions<qorb::Zone>& list = e.record == qorb::RecordKind::kZone ? zones : majorZones;
                if (e.event == qorb::EventKind::kWithdrawn) {
                    list.End(IdentityOf(e.zone), e.atBar);
                } else {
                    list.Put(IdentityOf(e.zone), e.zone, e.atBar);
                }
                break;
            }
            case qorb::RecordKind::kPoint:
                if (e.event == qorb::EventKind::kGone) {
                    points.End(IdentityOf(e.point), e.atBar);
                } else {
                    points.Put(IdentityOf(e.point), e.point, e.atBar);
                }
                break;
        }
    }
    // The points shown and later gone, as first shown, in the order they were
    // first shown: the sightings of qorb::Sightings that ended, found by a walk
    // of the point events alone (the page needs no sighting's zone, whose
    // records would cost a rebuild of every list at every event).
    struct Seen {
        qorb::Point point;
        std::int32_t shown = 0, gone = -1;
    };
    std::vector<Seen> seen;
    std::map<Identity, std::size_t> showing;
    for (const qorb::Event& e : log) {
        if (e.record != qorb::RecordKind::kPoint) continue;
        const Identity id = IdentityOf(e.point);
        if (e.event == qorb::EventKind::kShown) {
            showing[id] = seen.size();
            seen.push_back({e.point, static_cast<std::int32_t>(e.atBar)});
        } else if (e.event == qorb::EventKind::kGone) {
            const auto it = showing.find(id);
            if (it == showing.end()) continue;
            seen[it->second].gone = static_cast<std::int32_t>(e.atBar);
            showing.erase(it);
        }
    }
    RecordColumns<qorb::Point> gone;
    std::vector<std::int32_t>& shown = gone.Extra("shown_bar");
    std::vector<std::int32_t>& goneBar = gone.Extra("gone_bar");
    for (const Seen& s : seen) {
        if (s.gone < 0) continue;
        gone.Add(s.point);
        shown.push_back(s.shown);
        goneBar.push_back(s.gone);
    }
    PackedHistory packed(prices.high, prices.low);
    std::string groups;
    for (const PayloadGroup& group : {strokes.Group("strokes"), segments.Group("segments"), zones.Group("segmentZones"),
                                      majorSegments.Group("majorSegments"), majorZones.Group("majorZones"),
                                      points.Group("points"), gone.Group("gonePoints")}) {
        groups += "," + ScriptJsonQuoted(group.name) + ":" + packed.Add(group);
    }
    return fmt::format(R"({{"from":{},"size":{},"deflated":"{}"{}}})", from, packed.Size(), [&] {
        const std::string deflated = packed.Deflated();
        return Base64(deflated.data(), deflated.size());
    }(), groups);
}

}  // namespace

void WritePayload(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                  const ChartOptions& options) {
    const std::string symbol = std::filesystem::path(prices.path).stem().string();
    const auto seconds = BarSeconds(prices);
    std::string timeKind = "index";
    std::string timeJson = "null";
    std::string spacing;
    if (seconds) {
        // Runs of equal steps, as (step, count) pairs: bars at a fixed spacing
        // take a few bytes whatever their number.
        std::vector<std::int32_t> runs;
        for (std::size_t i = 1; i < seconds->size(); ++i) {
            const auto step = static_cast<std::int32_t>((*seconds)[i] - (*seconds)[i - 1]);
            if (!runs.empty() && runs[runs.size() - 2] == step) {
                ++runs.back();
            } else {
                runs.push_back(step);
                runs.push_back(1);
            }
        }
        timeKind = prices.dates.hasTimeOfDay() ? "datetime" : "date";
        timeJson = fmt::format(R"({{"start":{},"runs":{}}})", seconds->front(), Encoded(runs));
        spacing = Spacing(*seconds);
    }
    const std::string timeframe = !options.timeframe.empty() ? options.timeframe + " bars, resampled"
                                  : spacing.empty()          ? "bars as in the file"
                                                             : spacing + " bars, as in the file";

    out << "{\"version\":" << kPayloadVersion;
    out << ",\"symbol\":" << ScriptJsonQuoted(symbol);
    out << ",\"bars\":" << prices.size() << ",\"initialBars\":" << options.last
        << ",\"logScale\":" << (options.logarithmic ? "true" : "false");
    out << ",\"firstDate\":" << ScriptJsonQuoted(prices.dates.empty() ? "" : prices.dates.front());
    out << ",\"lastDate\":" << ScriptJsonQuoted(prices.dates.empty() ? "" : prices.dates.back());
    out << ",\"options\":{\"timeframe\":" << ScriptJsonQuoted(timeframe)
        << ",\"text\":" << ScriptJsonQuoted(OptionsText(analysis.options)) << "}";
    out << ",\"state\":" << StateJson(analysis.state);
    out << ",\"timeKind\":\"" << timeKind << "\",\"time\":" << timeJson;
    out << ",\"utcOffsets\":" << UtcOffsetsJson(prices.dates.offsets);
    out << ",\"open\":" << (prices.open.empty() ? "null" : Encoded(prices.open));
    out << ",\"high\":" << Encoded(prices.high);
    out << ",\"low\":" << Encoded(prices.low);
    out << ",\"close\":" << Encoded(prices.close);
    out << ",\"volume\":" << (prices.volume.empty() ? "null" : Encoded(prices.volume));
    // The momentum the points' strengths are measured on, for the page's pane.
    const std::vector<double> momentum = qorb::Momentum(prices.close, options.momentum);
    out << ",\"momentum\":" << Encoded(std::vector<float>(momentum.begin(), momentum.end()));
    for (const PayloadGroup& group : PayloadGroups(analysis, options.points)) {
        out << "," << ScriptJsonQuoted(group.name) << ":" << PayloadGroupJson(group);
    }
    out << ",\"historyLimit\":" << options.historyLimit;
    out << ",\"history\":"
        << (options.history != nullptr ? HistoryJson(*options.history, prices, options.historyFrom) : "null");
    out << "}";
}

}  // namespace qorb::tool

namespace qorb::tool {

std::size_t PayloadGroup::Column::Size() const noexcept {
    return type == "i8" ? 1 : type == "f64" ? 8 : 4;
}

std::vector<PayloadGroup> PayloadGroups(const qorb::Analysis& analysis, const std::vector<qorb::Point>& points) {
    std::vector<PayloadGroup> groups;
    groups.push_back(RecordsGroup<qorb::Move>("strokes", analysis.strokes));
    groups.push_back(RecordsGroup<qorb::Move>("segments", analysis.segments));
    groups.push_back(RecordsGroup<qorb::Move>("majorSegments", analysis.majorSegments));
    groups.push_back(RecordsGroup<qorb::Zone>("segmentZones", analysis.zones));
    groups.push_back(RecordsGroup<qorb::Zone>("majorZones", analysis.majorZones));
    groups.push_back(FractalMarks(analysis).Group("fractals"));
    groups.push_back(SegmentCandidates(analysis).Group("segmentCandidates"));
    groups.push_back(RecordsGroup<qorb::Point>("points", points));
    return groups;
}

std::string PayloadGroupJson(const PayloadGroup& group, std::optional<std::size_t> from) {
    const std::size_t first = from.value_or(0);
    std::string json = from ? fmt::format(R"({{"from":{},"count":{})", first, group.count)
                            : fmt::format(R"({{"count":{})", group.count);
    if (group.typed) {
        std::string types;
        for (const PayloadGroup::Column& c : group.columns) {
            types += fmt::format("{}{}:\"{}\"", types.empty() ? "" : ",", ScriptJsonQuoted(c.name), c.type);
        }
        json += fmt::format(R"(,"types":{{{}}},"words":{{{}}})", types, group.words);
    }
    for (const PayloadGroup::Column& c : group.columns) {
        const std::size_t at = std::min(first * c.Size(), c.bytes.size());
        json += "," + ScriptJsonQuoted(c.name) + ":\"" + Base64(c.bytes.data() + at, c.bytes.size() - at) + '"';
    }
    return json + "}";
}

std::string PayloadStateJson(const qorb::State& state) { return StateJson(state); }

}  // namespace qorb::tool
