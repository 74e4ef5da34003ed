// The fields of each record, said once: name, kind and how to read it. Every
// front end writes a record's columns (the tool's tables, the binding's
// frames and dicts) by walking its table, so a new field is one line here.
//
//   for (const auto& field : qorb::fields::Of<qorb::Move>()) {
//       const qorb::fields::Value v = field.get(move);
//       ... field.name, field.kind, v.present, v.whole, v.number, field.Word(v)
//   }
//   // One field by name, checked when compiling (a misspelt name does not build):
//   constexpr const auto& price = qorb::fields::Named<qorb::Point>("price");
//
// Kinds, and how the front ends write them:
//   kCount  a whole number (legs, a code, an index into a record list): an integer;
//   kPrice  a price or a strength: a float;
//   kBar    a bar position (0-based): an integer;
//   kDate   a bar position shown as the bar's date: the tool writes the date (the
//           bar's number when the series has none), Python the index value there;
//   kWord   a word of the library's vocabulary, held as a code 0, 1, ...: the tool
//           writes the word, Python a categorical (frames) or the word (dicts).
// A value that is not present (no zone's move, no end yet) is an empty cell,
// null in JSON and None or <NA> in Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorb/analysis.h"
#include "qorb/points.h"

namespace qorb::fields {

enum class Kind : std::uint8_t { kCount, kPrice, kBar, kDate, kWord };

// One field of one record.
struct Value {
    bool present = false;
    std::int64_t whole = 0;  // kCount, kBar, kDate; kWord: the word's code
    double number = 0.0;     // kPrice (a float or a strength, exact in double)
};

constexpr Value Whole(std::size_t v) noexcept { return {true, static_cast<std::int64_t>(v), 0.0}; }
constexpr Value Whole(std::int32_t v) noexcept { return {true, v, 0.0}; }
constexpr Value Whole(const std::optional<std::size_t>& v) noexcept { return v ? Whole(*v) : Value{}; }
constexpr Value Number(double v) noexcept { return {true, 0, v}; }
constexpr Value Code(int code) noexcept { return {true, code, 0.0}; }

template <class Record>
struct Field {
    std::string_view name;
    Kind kind;
    Value (*get)(const Record&) noexcept;
    // kWord: the word of each code 0 .. words - 1.
    std::string_view (*word)(std::int64_t code) noexcept = nullptr;
    std::int8_t words = 0;
    // Whether a record may lack it (a frame column that holds <NA>).
    bool optional = false;

    [[nodiscard]] std::string_view Word(const Value& v) const noexcept { return v.present ? word(v.whole) : ""; }
};

// --- The words, by code ----------------------------------------------------------------
// Codes run from 0 so that a frame's categories are the words in code order.

inline std::string_view StatusWord(std::int64_t code) noexcept { return NameOf(static_cast<Status>(code)); }
inline std::string_view DirectionWord(std::int64_t code) noexcept {
    return NameOf(code == 0 ? Direction::kDown : Direction::kUp);
}
inline std::string_view SideWord(std::int64_t code) noexcept { return NameOf(code == 0 ? Side::kBottom : Side::kTop); }
constexpr Place kPlaces[] = {Place::kBelow, Place::kInside, Place::kAbove};
inline std::string_view PlaceWord(std::int64_t code) noexcept { return NameOf(kPlaces[code]); }
inline std::string_view LevelWord(std::int64_t code) noexcept { return NameOf(static_cast<Level>(code)); }
inline std::string_view PointKindWord(std::int64_t code) noexcept { return NameOf(static_cast<PointKind>(code)); }
// A point's side is said as what it is for: a bottom is a buy point, a top a sell point.
inline std::string_view PointSideWord(std::int64_t code) noexcept { return code == 0 ? "buy" : "sell"; }

constexpr Value StatusCode(Status s) noexcept { return Code(static_cast<int>(s)); }
constexpr Value DirectionCode(Direction d) noexcept {
    return d == Direction::kNone ? Value{} : Code(d == Direction::kUp ? 1 : 0);
}
constexpr Value SideCode(Side s) noexcept { return Code(s == Side::kTop ? 1 : 0); }
constexpr Value SideCode(const std::optional<Side>& s) noexcept { return s ? SideCode(*s) : Value{}; }
constexpr Value PlaceCode(Place p) noexcept {
    for (int code = 0; code < 3; ++code) {
        if (kPlaces[code] == p) return Code(code);
    }
    return {};
}

// --- The tables --------------------------------------------------------------------------

inline constexpr Field<Fractal> kFractalFields[] = {
    {"bar", Kind::kBar, [](const Fractal& f) noexcept { return Whole(f.bar); }},
    {"time", Kind::kDate, [](const Fractal& f) noexcept { return Whole(f.bar); }},
    {"side", Kind::kWord, [](const Fractal& f) noexcept { return SideCode(f.side); }, SideWord, 2},
    {"price", Kind::kPrice, [](const Fractal& f) noexcept { return Number(f.price); }},
    {"edge", Kind::kPrice, [](const Fractal& f) noexcept { return Number(f.edge); }},
};

inline constexpr Field<Move> kMoveFields[] = {
    {"status", Kind::kWord, [](const Move& m) noexcept { return StatusCode(m.status); }, StatusWord, 3},
    {"direction", Kind::kWord, [](const Move& m) noexcept { return DirectionCode(m.direction); }, DirectionWord, 2},
    {"start_bar", Kind::kBar, [](const Move& m) noexcept { return Whole(m.startBar); }},
    {"end_bar", Kind::kBar, [](const Move& m) noexcept { return Whole(m.endBar); }},
    {"start", Kind::kDate, [](const Move& m) noexcept { return Whole(m.startBar); }},
    {"end", Kind::kDate, [](const Move& m) noexcept { return Whole(m.endBar); }},
    {"start_price", Kind::kPrice, [](const Move& m) noexcept { return Number(m.startPrice); }},
    {"end_price", Kind::kPrice, [](const Move& m) noexcept { return Number(m.endPrice); }},
};

inline constexpr Field<Zone> kZoneFields[] = {
    {"start_bar", Kind::kBar, [](const Zone& z) noexcept { return Whole(z.startBar); }},
    {"end_bar", Kind::kBar, [](const Zone& z) noexcept { return Whole(z.endBar); }},
    {"start", Kind::kDate, [](const Zone& z) noexcept { return Whole(z.startBar); }},
    {"end", Kind::kDate, [](const Zone& z) noexcept { return Whole(z.endBar); }},
    {"band_top", Kind::kPrice, [](const Zone& z) noexcept { return Number(z.bandTop); }},
    {"band_bottom", Kind::kPrice, [](const Zone& z) noexcept { return Number(z.bandBottom); }},
    {"band_mid", Kind::kPrice, [](const Zone& z) noexcept { return Number(z.bandMid); }},
    {"range_high", Kind::kPrice, [](const Zone& z) noexcept { return Number(z.rangeHigh); }},
    {"range_low", Kind::kPrice, [](const Zone& z) noexcept { return Number(z.rangeLow); }},
    {"leg_count", Kind::kCount, [](const Zone& z) noexcept { return Whole(z.legCount); }},
    {"kind", Kind::kCount, [](const Zone& z) noexcept { return Whole(z.kind); }},
    {"group", Kind::kCount, [](const Zone& z) noexcept { return Whole(z.group); }},
    {"number", Kind::kCount, [](const Zone& z) noexcept { return Whole(z.number); }},
    {"move", Kind::kCount, [](const Zone& z) noexcept { return Whole(z.move); }, nullptr, 0, true},
};

// A level's status is said only while it has a move.
inline constexpr Field<LevelState> kLevelStateFields[] = {
    {"direction", Kind::kWord, [](const LevelState& s) noexcept { return DirectionCode(s.direction); }, DirectionWord,
     2, true},
    {"status", Kind::kWord,
     [](const LevelState& s) noexcept { return s.startBar ? StatusCode(s.status) : Value{}; }, StatusWord, 3, true},
    {"start_bar", Kind::kBar, [](const LevelState& s) noexcept { return Whole(s.startBar); }, nullptr, 0, true},
    {"start", Kind::kDate, [](const LevelState& s) noexcept { return Whole(s.startBar); }, nullptr, 0, true},
    {"last_end_bar", Kind::kBar, [](const LevelState& s) noexcept { return Whole(s.lastEndBar); }, nullptr, 0, true},
    {"last_end", Kind::kDate, [](const LevelState& s) noexcept { return Whole(s.lastEndBar); }, nullptr, 0, true},
    {"last_end_side", Kind::kWord, [](const LevelState& s) noexcept { return SideCode(s.lastEndSide); }, SideWord, 2,
     true},
    {"bars_since_end", Kind::kCount, [](const LevelState& s) noexcept { return Whole(s.barsSinceEnd); }, nullptr, 0,
     true},
};

// The state's own values; its levels and its zone are records of their own (below).
inline constexpr Field<State> kStateFields[] = {
    {"bars", Kind::kCount, [](const State& s) noexcept { return Whole(s.bars); }},
    {"last_close", Kind::kPrice, [](const State& s) noexcept { return Number(s.lastClose); }},
    {"close_vs_zone", Kind::kWord, [](const State& s) noexcept { return PlaceCode(s.closeVsZone); }, PlaceWord, 3,
     true},
};

struct StateLevel {
    std::string_view name;
    LevelState State::*level;
};
inline constexpr StateLevel kStateLevels[] = {
    {"stroke", &State::stroke}, {"segment", &State::segment}, {"major_segment", &State::majorSegment}};
// The name of State::zone, a Zone (kZoneFields) or none.
inline constexpr std::string_view kStateZone = "zone";

// A point's zone is an index into Analysis::zones (stroke level) or
// Analysis::majorZones (segment level); its legs are shown by their ends.
inline constexpr Field<Point> kPointFields[] = {
    {"level", Kind::kWord, [](const Point& p) noexcept { return Code(static_cast<int>(p.level)); }, LevelWord, 2},
    {"kind", Kind::kWord, [](const Point& p) noexcept { return Code(static_cast<int>(p.kind)); }, PointKindWord, 6},
    {"side", Kind::kWord, [](const Point& p) noexcept { return SideCode(p.side); }, PointSideWord, 2},
    {"bar", Kind::kBar, [](const Point& p) noexcept { return Whole(p.bar); }},
    {"price", Kind::kPrice, [](const Point& p) noexcept { return Number(p.price); }},
    {"status", Kind::kWord, [](const Point& p) noexcept { return StatusCode(p.status); }, StatusWord, 3},
    {"zone", Kind::kCount, [](const Point& p) noexcept { return Whole(p.zone); }},
    {"first_leg_start", Kind::kDate, [](const Point& p) noexcept { return Whole(p.first.startBar); }},
    {"first_leg_end", Kind::kDate, [](const Point& p) noexcept { return Whole(p.first.endBar); }},
    {"first_strength", Kind::kPrice, [](const Point& p) noexcept { return Number(p.firstStrength); }},
    {"second_leg_start", Kind::kDate, [](const Point& p) noexcept { return Whole(p.second.startBar); }},
    {"second_leg_end", Kind::kDate, [](const Point& p) noexcept { return Whole(p.second.endBar); }},
    {"second_strength", Kind::kPrice, [](const Point& p) noexcept { return Number(p.secondStrength); }},
    {"voided_bar", Kind::kBar, [](const Point& p) noexcept { return Whole(p.voidedBar); }, nullptr, 0, true},
};

// --- Reaching a table ----------------------------------------------------------------------

template <class Record>
constexpr std::span<const Field<Record>> Of() noexcept;
template <>
constexpr std::span<const Field<Fractal>> Of<Fractal>() noexcept { return kFractalFields; }
template <>
constexpr std::span<const Field<Move>> Of<Move>() noexcept { return kMoveFields; }
template <>
constexpr std::span<const Field<Zone>> Of<Zone>() noexcept { return kZoneFields; }
template <>
constexpr std::span<const Field<LevelState>> Of<LevelState>() noexcept { return kLevelStateFields; }
template <>
constexpr std::span<const Field<State>> Of<State>() noexcept { return kStateFields; }
template <>
constexpr std::span<const Field<Point>> Of<Point>() noexcept { return kPointFields; }

// The field of that name; evaluated while compiling, so an unknown name is a
// build error rather than a column silently left out.
template <class Record>
consteval const Field<Record>& Named(std::string_view name) {
    for (const Field<Record>& field : Of<Record>()) {
        if (field.name == name) return field;
    }
    throw "no field of that name";
}

// --- The point listings ----------------------------------------------------------------------
// A listing of points shows the zone a point was read from by its band and
// its span, in these columns (in place of the point's `zone` index).
struct PointZoneColumn {
    std::string_view name;
    const Field<Zone>* field;
};
inline constexpr PointZoneColumn kPointZoneColumns[] = {
    {"zone_top", &Named<Zone>("band_top")},
    {"zone_bottom", &Named<Zone>("band_bottom")},
    {"zone_start", &Named<Zone>("start")},
    {"zone_end", &Named<Zone>("end")},
};

// The event log (qorb/history.h) writes a point's fields in this order, after
// those of the moves and zones; its level and status share the columns of
// those names, and its kind is written as `point` (a zone's `kind` is another
// thing).
struct PointColumn {
    std::string_view name;
    const Field<Point>* field;
};
inline constexpr PointColumn kEventPointColumns[] = {
    {"bar", &Named<Point>("bar")},
    {"price", &Named<Point>("price")},
    {"point", &Named<Point>("kind")},
    {"side", &Named<Point>("side")},
    {"zone", &Named<Point>("zone")},
    {"first_leg_start", &Named<Point>("first_leg_start")},
    {"first_leg_end", &Named<Point>("first_leg_end")},
    {"first_strength", &Named<Point>("first_strength")},
    {"second_leg_start", &Named<Point>("second_leg_start")},
    {"second_leg_end", &Named<Point>("second_leg_end")},
    {"second_strength", &Named<Point>("second_strength")},
    {"voided_bar", &Named<Point>("voided_bar")},
};

}  // namespace qorb::fields
