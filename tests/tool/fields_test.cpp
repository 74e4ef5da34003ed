// The record field tables: each field reads its own member, names are unique,
// word codes and words agree with the library's vocabulary, and every field
// reaches the columns of `qorb structure`, `qorb points` and `qorb replay`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qorb/fields.h"
#include "tools/qorb/points.h"
#include "tools/qorb/replay.h"
#include "tools/qorb/structure.h"

namespace qorb::tool {
namespace {

using fields::Kind;

// What a field should read off a fixture: a whole number, a price, a word, or nothing.
struct None {};
using Expected = std::variant<std::int64_t, double, std::string, None>;

// Walks the record's field table in order and matches each field to its expectation by name. An
// expectation of None requires the value to be absent. Otherwise the value must be present, and it
// is compared according to the field's kind: a word through field.Word, a price through v.number,
// and any other kind through v.whole.
template <class Record>
void ExpectReads(const Record& record, const std::map<std::string, Expected>& expected) {
    std::set<std::string> checked;
    for (const auto& field : fields::Of<Record>()) {
        const std::string name(field.name);
        SCOPED_TRACE(name);
        // ASSERT returns from the helper at the first field without an expectation, so fields
        // after it in the table go unchecked in that call.
        ASSERT_TRUE(expected.count(name)) << "no expectation for this field";
        checked.insert(name);
        const fields::Value v = field.get(record);
        const Expected& want = expected.at(name);
        if (std::holds_alternative<None>(want)) {
            EXPECT_FALSE(v.present);
            continue;
        }
        ASSERT_TRUE(v.present);
        switch (field.kind) {
            case Kind::kWord: EXPECT_EQ(std::string(field.Word(v)), std::get<std::string>(want)); break;
            // Exact double equality holds because every fixture price (1.5, 8.25, 0.0625 and so
            // on) is exactly representable as a float, so widening the float member loses nothing.
            case Kind::kPrice: EXPECT_EQ(v.number, std::get<double>(want)); break;
            default: EXPECT_EQ(v.whole, std::get<std::int64_t>(want)); break;
        }
    }
    // checked holds only names that appear both as a field and as a key. A key that no field
    // carries is caught here: if Move's table had no "end", checked would have 7 names against the
    // map's 8.
    EXPECT_EQ(checked.size(), expected.size()) << "an expectation names no field";
}

// Each member holds a value no other member holds, so that a field reading
// the wrong member shows.
TEST(Fields, EachFieldReadsItsOwnMember) {
    // Two names read each position: start_bar and start both expect 3, and end_bar and end both
    // expect 9.
    const Move move{3, 9, 1.5F, 2.5F, Direction::kDown, Status::kWithdrawn};
    ExpectReads(move, {{"status", std::string("withdrawn")}, {"direction", std::string("down")},
                       {"start_bar", std::int64_t{3}}, {"end_bar", std::int64_t{9}}, {"start", std::int64_t{3}},
                       {"end", std::int64_t{9}}, {"start_price", 1.5}, {"end_price", 2.5}});

    // move is std::nullopt here, so the "move" field must report absent; the next lines set it to
    // 6 to cover the present branch as well.
    Zone zone{4, 11, 7.0F, 5.0F, 6.0F, 8.5F, 4.5F, 3, -1, 2, 5, std::nullopt};
    ExpectReads(zone, {{"start_bar", std::int64_t{4}}, {"end_bar", std::int64_t{11}}, {"start", std::int64_t{4}},
                       {"end", std::int64_t{11}}, {"band_top", 7.0}, {"band_bottom", 5.0}, {"band_mid", 6.0},
                       {"range_high", 8.5}, {"range_low", 4.5}, {"leg_count", std::int64_t{3}},
                       {"kind", std::int64_t{-1}}, {"group", std::int64_t{2}}, {"number", std::int64_t{5}},
                       {"move", None{}}});
    zone.move = 6;
    // Named looks a field up by its name, which gives a single-field check without rebuilding the
    // whole expectation map.
    EXPECT_EQ(fields::Named<Zone>("move").get(zone).whole, 6);

    const Fractal fractal{12, Side::kTop, 9.5F, 8.25F};
    // Side::kTop reads "top" on a fractal but "sell" on a point below, so the two side fields use
    // different words for the same value.
    ExpectReads(fractal, {{"bar", std::int64_t{12}}, {"time", std::int64_t{12}}, {"side", std::string("top")},
                          {"price", 9.5}, {"edge", 8.25}});

    Point point{};
    point.kind = PointKind::kS2;
    point.side = Side::kTop;
    point.level = Level::kSegment;
    point.bar = 40;
    point.price = 3.25F;
    point.status = Status::kProvisional;
    point.zone = 2;
    point.first = {10, 20, 1.0F, 2.0F, Direction::kUp, Status::kConfirmed};
    point.second = {30, 40, 2.0F, 1.5F, Direction::kDown, Status::kProvisional};
    point.firstStrength = 0.125;
    point.secondStrength = 0.0625;
    // Each leg has distinct bars (10, 20, 30, 40) and distinct strengths, so a leg field reading
    // the other leg would fail.
    point.voidedBar = 44;
    ExpectReads(point, {{"level", std::string("segment")}, {"kind", std::string("S2")}, {"side", std::string("sell")},
                        {"bar", std::int64_t{40}}, {"price", 3.25}, {"status", std::string("provisional")},
                        {"zone", std::int64_t{2}}, {"first_leg_start", std::int64_t{10}},
                        {"first_leg_end", std::int64_t{20}}, {"first_strength", 0.125},
                        {"second_leg_start", std::int64_t{30}}, {"second_leg_end", std::int64_t{40}},
                        {"second_strength", 0.0625}, {"voided_bar", std::int64_t{44}}});

    // Filled LevelState first, then a default one, where even status must read absent.
    LevelState level;
    level.direction = Direction::kUp;
    level.startBar = 7;
    level.status = Status::kProvisional;
    level.lastEndBar = 15;
    level.lastEndSide = Side::kBottom;
    level.barsSinceEnd = 21;
    ExpectReads(level, {{"direction", std::string("up")}, {"status", std::string("provisional")},
                        {"start_bar", std::int64_t{7}}, {"start", std::int64_t{7}}, {"last_end_bar", std::int64_t{15}},
                        {"last_end", std::int64_t{15}}, {"last_end_side", std::string("bottom")},
                        {"bars_since_end", std::int64_t{21}}});
    // A level with no move yet says nothing, its status included.
    ExpectReads(LevelState{}, {{"direction", None{}}, {"status", None{}}, {"start_bar", None{}}, {"start", None{}},
                               {"last_end_bar", None{}}, {"last_end", None{}}, {"last_end_side", None{}},
                               {"bars_since_end", None{}}});

    State state;
    state.bars = 99;
    state.lastClose = 4.75F;
    state.closeVsZone = Place::kInside;
    ExpectReads(state, {{"bars", std::int64_t{99}}, {"last_close", 4.75}, {"close_vs_zone", std::string("inside")}});
    // Place::kNone has no word, so close_vs_zone becomes absent instead of reading a category.
    state.closeVsZone = Place::kNone;
    EXPECT_FALSE(fields::Named<State>("close_vs_zone").get(state).present);
}

// Checks a record's table for three things: unique names, a non-null getter, and a word function
// exactly when the kind is kWord.
template <class Record>
void ExpectWellFormed() {
    std::set<std::string_view> names;
    for (const auto& field : fields::Of<Record>()) {
        SCOPED_TRACE(std::string(field.name));
        EXPECT_TRUE(names.insert(field.name).second) << "the name is used twice";
        EXPECT_NE(field.get, nullptr);
        if (field.kind != Kind::kWord) {
            EXPECT_EQ(field.word, nullptr);
            continue;
        }
        // The words are the categories of a frame: one per code, none empty, none twice.
        ASSERT_NE(field.word, nullptr);
        std::set<std::string_view> words;
        // Codes are taken to run densely from 0 to field.words - 1; each must map to a non-empty
        // word that no other code in the field uses.
        for (std::int64_t code = 0; code < field.words; ++code) {
            EXPECT_FALSE(field.word(code).empty()) << code;
            EXPECT_TRUE(words.insert(field.word(code)).second) << code;
        }
    }
}

// Runs the table check on each of the six record types.
TEST(Fields, NamesAreUniqueAndEveryWordHasItsCode) {
    ExpectWellFormed<Fractal>();
    ExpectWellFormed<Move>();
    ExpectWellFormed<Zone>();
    ExpectWellFormed<LevelState>();
    ExpectWellFormed<State>();
    ExpectWellFormed<Point>();
}

// Every value of the vocabulary goes to a code and back to its own word.
TEST(Fields, WordCodesRoundTripTheVocabulary) {
    // Each enumerator's code, fed back through the word function, must give NameOf for that same
    // enumerator.
    for (const Status s : {Status::kConfirmed, Status::kProvisional, Status::kWithdrawn}) {
        EXPECT_EQ(fields::StatusWord(fields::StatusCode(s).whole), NameOf(s));
    }
    for (const Direction d : {Direction::kDown, Direction::kUp}) {
        EXPECT_EQ(fields::DirectionWord(fields::DirectionCode(d).whole), NameOf(d));
    }
    for (const Side s : {Side::kBottom, Side::kTop}) EXPECT_EQ(fields::SideWord(fields::SideCode(s).whole), NameOf(s));
    for (const Place p : {Place::kBelow, Place::kInside, Place::kAbove}) {
        EXPECT_EQ(fields::PlaceWord(fields::PlaceCode(p).whole), NameOf(p));
    }
    // kNone has no code: DirectionCode and PlaceCode mark it absent instead of returning a number.
    EXPECT_FALSE(fields::DirectionCode(Direction::kNone).present);
    EXPECT_FALSE(fields::PlaceCode(Place::kNone).present);
}

// Column names in table order, so the vectors can be compared directly with field names.
std::vector<std::string> NamesOf(const std::vector<Column>& columns) {
    std::vector<std::string> names;
    for (const Column& c : columns) names.push_back(c.name);
    return names;
}

// Field names in table order, matching the order the column builders are expected to keep.
template <class Record>
std::vector<std::string> FieldNames() {
    std::vector<std::string> names;
    for (const auto& field : fields::Of<Record>()) names.emplace_back(field.name);
    return names;
}

bool Has(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// With an empty PriceFile and empty options, the move and zone column lists must equal the field
// tables exactly, order included. The combined structure table must start with "level" and contain
// every field of both records.
TEST(Fields, StructureWritesEveryFieldOfAMoveAndAZone) {
    const PriceFile prices;
    EXPECT_EQ(NamesOf(MoveColumns(prices, {})), FieldNames<Move>());
    EXPECT_EQ(NamesOf(ZoneColumns(prices, {})), FieldNames<Zone>());
    const std::vector<std::string> table = NamesOf(StructureTable(prices, Analysis{}));
    EXPECT_EQ(table.front(), "level");
    for (const std::string& name : FieldNames<Move>()) EXPECT_TRUE(Has(table, name)) << name;
    for (const std::string& name : FieldNames<Zone>()) EXPECT_TRUE(Has(table, name)) << name;
    // One column per name: the fields a move and a zone share share it.
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size());
}

TEST(Fields, PointsAndReplayWriteEveryFieldOfAPoint) {
    // A listing is built for one point with the flag set, and its columns must cover every Point
    // field.
    const std::vector<std::string> listing = NamesOf(PointTable({5}, true).Columns());
    for (const std::string& name : FieldNames<Point>()) {
        // The zone index has no column of its own; kPointZoneColumns supply its columns and are
        // checked just below.
        if (name == "zone") continue;  // listed by its band and span
        EXPECT_TRUE(Has(listing, name)) << name;
    }
    for (const auto& zone : fields::kPointZoneColumns) EXPECT_TRUE(Has(listing, zone.name)) << zone.name;

    const std::vector<std::string> replay = NamesOf(ReplayColumns(TimeframeBars{}, PriceFile{}, {}, 0));
    for (const std::string& name : FieldNames<Move>()) EXPECT_TRUE(Has(replay, name)) << name;
    for (const std::string& name : FieldNames<Zone>()) EXPECT_TRUE(Has(replay, name)) << name;
    // Records the Point field each event column writes, so fields that no event column writes can
    // be found afterwards.
    std::set<const fields::Field<Point>*> written;
    for (const auto& c : fields::kEventPointColumns) {
        EXPECT_TRUE(Has(replay, c.name)) << c.name;
        written.insert(c.field);
    }
    // Level and status share the records' columns; every other field has its own.
    for (const auto& field : fields::Of<Point>()) {
        if (field.name == "level" || field.name == "status") continue;
        // The check is by address, so an event column counts only if its field pointer is the very
        // entry that Of<Point>() yields.
        EXPECT_TRUE(written.count(&field)) << field.name;
    }
}

}  // namespace
}  // namespace qorb::tool
