/*
 * Turns an analysis's strokes, segments, zones, major segments and major zones into table columns
 * and writes them as CSV or JSON. For CSV, StructureTable gathers the union of move and zone
 * fields as columns, with columns shared by name. AddRows then appends one row per record, leaving
 * blank cells for fields the record lacks. For JSON, each level gets its own columns holding only
 * its record's fields. WriteStructures repeats this per timeframe, joining the CSV parts under a
 * leading timeframe column.
 */
#include "tools/qorb/structure.h"

#include <algorithm>
#include <limits>

#include "tools/qorb/analysis.h"

namespace qorb::tool {
namespace {

// The rows of one list of records in the long table: its level's name, and
// each column the record has a field of (by name) written, the rest blank.
template <class Record>
void AddRows(std::vector<Column>& table, const char* level, const std::vector<Record>& records,
             const PriceFile& prices) {
    // Matches each column to a record field by name once, before any row is added. Column 0, the
    // level, is skipped, and a null entry means this record type has no such field.
    const auto fields = qorb::fields::Of<Record>();
    std::vector<const qorb::fields::Field<Record>*> of(table.size(), nullptr);
    for (std::size_t c = 1; c < table.size(); ++c) {
        for (const auto& field : fields) {
            if (table[c].name == field.name) of[c] = &field;
        }
    }
    // Each record adds exactly one cell to every column, so all columns keep the same length,
    // which the table writers require.
    for (const Record& record : records) {
        table[0].text.emplace_back(level);
        for (std::size_t c = 1; c < table.size(); ++c) {
            if (of[c] != nullptr) {
                AppendField(table[c], *of[c], record, prices);
            } else {
                AppendBlank(table[c]);
            }
        }
    }
}

}  // namespace

// Words and dates become text, bars and counts become 64-bit counts, and prices fall through to
// float columns.
Column FieldColumn(std::string name, qorb::fields::Kind kind) {
    switch (kind) {
        case qorb::fields::Kind::kWord:
        case qorb::fields::Kind::kDate:
            return Column::Texts(std::move(name), {});
        case qorb::fields::Kind::kBar:
        case qorb::fields::Kind::kCount:
            return Column::Counts(std::move(name), {});
        case qorb::fields::Kind::kPrice:
            break;
    }
    return Column::Numbers(std::move(name), {});
}

// Appends the missing-value cell for the column's storage: an empty string, kNoCount or NaN. The
// writers print each of these as an empty CSV cell or as JSON null.
void AppendBlank(Column& column) {
    if (column.isText) {
        column.text.emplace_back();
    } else if (column.isCount) {
        column.counts.push_back(Column::kNoCount);
    } else {
        column.values.push_back(std::numeric_limits<float>::quiet_NaN());
    }
}

void DropLast(Column& column) {
    if (column.isText) {
        column.text.pop_back();
    } else if (column.isCount) {
        column.counts.pop_back();
    } else {
        column.values.pop_back();
    }
}

// A name without the "bar" suffix just gets "date" appended, so "close" becomes "closedate".
std::string DateColumnOf(std::string_view barColumn) {
    std::string_view stem = barColumn;
    if (stem.ends_with("bar")) stem.remove_suffix(3);
    return std::string(stem) + "date";
}

std::vector<Column> MoveColumns(const PriceFile& prices, const std::vector<qorb::Move>& moves) {
    return RecordColumns<qorb::Move>(prices, moves);
}

std::vector<Column> ZoneColumns(const PriceFile& prices, const std::vector<qorb::Zone>& zones) {
    return RecordColumns<qorb::Zone>(prices, zones);
}

std::vector<Column> StructureTable(const PriceFile& prices, const qorb::Analysis& analysis) {
    // level, then the fields of a move, then those of a zone a move lacks.
    std::vector<Column> table{Column::Texts("level", {})};
    // Move fields come first. AddFieldColumns then adds only the zone fields whose names are not
    // yet present, so a field both record types have shares one column.
    AddFieldColumns<qorb::Move>(table);
    AddFieldColumns<qorb::Zone>(table);
    // Rows run level by level: every stroke, then every segment, zone, major segment and major
    // zone.
    AddRows(table, "stroke", analysis.strokes, prices);
    AddRows(table, "segment", analysis.segments, prices);
    AddRows(table, "zone", analysis.zones, prices);
    AddRows(table, "major_segment", analysis.majorSegments, prices);
    AddRows(table, "major_zone", analysis.majorZones, prices);
    return table;
}

void WriteStructure(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis, Format format) {
    if (format == Format::Csv) {
        WriteCsv(out, StructureTable(prices, analysis));
        return;
    }
    // Builds the object around the arrays by hand. Each value is a separate WriteJson array
    // holding only that level's fields.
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
            // The first key follows a bare newline and later keys follow a comma. Each value is a
            // whole structure object.
            out << (k == 0 ? "\n" : ",\n") << '"' << levels[k].timeframe << "\": ";
            WriteStructure(out, levels[k].prices, levels[k].analysis, format);
        }
        out << "}\n";
        return;
    }
    std::vector<Column> table;
    for (const TimeframeStructure& level : levels) {
        std::vector<Column> part = StructureTable(level.prices, level.analysis);
        // part.front() is the level column, so its size is the part's row count. The prepended
        // column repeats the timeframe on every row.
        part.insert(part.begin(), Column::Texts("timeframe", std::vector<std::string>(part.front().size(), level.timeframe)));
        if (table.empty()) {
            table = std::move(part);
            continue;
        }
        // Column-by-column appending relies on each part having the same columns in the same
        // order, which StructureTable gives. A column's unused vectors are empty, so appending
        // them adds nothing.
        for (std::size_t c = 0; c < table.size(); ++c) {
            Column& into = table[c];
            Column& from = part[c];
            into.values.insert(into.values.end(), from.values.begin(), from.values.end());
            into.counts.insert(into.counts.end(), from.counts.begin(), from.counts.end());
            into.text.insert(into.text.end(), std::make_move_iterator(from.text.begin()), std::make_move_iterator(from.text.end()));
        }
    }
    // With no levels the table has no columns, and only a line break is written.
    WriteCsv(out, table);
}

}  // namespace qorb::tool
