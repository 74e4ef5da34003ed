// `qorb structure`: the strokes, segments, zones, major segments and major
// zones of one price file as records, with dates and prices.
//
// CSV: one long table, one row per record, its `level` column saying which
// list it comes from (stroke, segment, zone, major_segment, major_zone); the
// fields a level lacks are empty. pandas: read_csv(...).query("level == 'stroke'").
// JSON: an object with one array of records per level, each record with only
// its level's fields: jq '.strokes[] | select(.status == "confirmed")'.
#pragma once

#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorb/analysis.h"
#include "qorb/fields.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/table.h"

namespace qorb::tool {

// --- A record's fields as table columns (qorb/fields.h) ---------------------------------------
// Words and dates are text (a date is the bar's number when the file has none),
// bars and counts whole numbers, prices floats; a value a record lacks is an
// empty cell. Any table of records (listings, summaries, pages) writes them so.

// A column for a field of that kind, with no rows yet.
Column FieldColumn(std::string name, qorb::fields::Kind kind);

// One more cell without a value.
void AppendBlank(Column& column);

// Takes the last cell off (to write another in its place).
void DropLast(Column& column);

// The column of a bar's date in the point listings, beside the bar's own:
// "bar" -> "date", "voided_bar" -> "voided_date".
std::string DateColumnOf(std::string_view barColumn);

// One more cell: `field` of `record`, into a column FieldColumn made for it.
template <class Record>
void AppendField(Column& column, const qorb::fields::Field<Record>& field, const Record& record,
                 const PriceFile& prices) {
    using qorb::fields::Kind;
    const qorb::fields::Value v = field.get(record);
    switch (field.kind) {
        case Kind::kWord:
            column.text.emplace_back(field.Word(v));
            break;
        case Kind::kDate:
            column.text.push_back(v.present ? BarLabel(prices, static_cast<std::size_t>(v.whole)) : std::string());
            break;
        case Kind::kBar:
        case Kind::kCount:
            column.counts.push_back(v.present ? v.whole : Column::kNoCount);
            break;
        case Kind::kPrice:
            column.values.push_back(v.present ? static_cast<float>(v.number) : std::numeric_limits<float>::quiet_NaN());
            break;
    }
}

// Every field of every record, a column per field in the table's order.
template <class Record>
std::vector<Column> RecordColumns(const PriceFile& prices, std::span<const Record> records) {
    std::vector<Column> columns;
    for (const auto& field : qorb::fields::Of<Record>()) {
        columns.push_back(FieldColumn(std::string(field.name), field.kind));
        for (const Record& record : records) AppendField(columns.back(), field, record, prices);
    }
    return columns;
}

// Adds a column for each field of Record whose name is not in the table yet:
// the tables that hold several kinds of record share the columns of a name.
template <class Record>
void AddFieldColumns(std::vector<Column>& table) {
    for (const auto& field : qorb::fields::Of<Record>()) {
        bool known = false;
        for (const Column& column : table) known = known || column.name == field.name;
        if (!known) table.push_back(FieldColumn(std::string(field.name), field.kind));
    }
}

// The records of one level as table columns.
std::vector<Column> MoveColumns(const PriceFile& prices, const std::vector<qorb::Move>& moves);
std::vector<Column> ZoneColumns(const PriceFile& prices, const std::vector<qorb::Zone>& zones);

// The long table of every level.
std::vector<Column> StructureTable(const PriceFile& prices, const qorb::Analysis& analysis);

void WriteStructure(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis, Format format);

// The structure of one file at one timeframe.
struct TimeframeStructure {
    std::string timeframe;  // "5min"
    PriceFile prices;       // the resampled bars
    qorb::Analysis analysis;
};

// Several timeframes: CSV is one long table with a first column `timeframe`;
// JSON an object with one structure object per timeframe, in the order given.
void WriteStructures(std::ostream& out, const std::vector<TimeframeStructure>& levels, Format format);


}  // namespace qorb::tool
