#include "tools/qorb/table.h"

#include <cmath>

#include <fmt/format.h>

#include "tools/qorb/text_out.h"

namespace qorb::tool {
namespace {

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",;\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + '"';
}

std::string JsonString(const std::string& text) { return JsonQuoted(text); }

std::size_t RowCount(const std::vector<Column>& columns) {
    return columns.empty() ? 0 : columns.front().size();
}

}  // namespace

std::string FormatNumber(float value) {
    if (std::isnan(value)) return {};
    return fmt::format("{}", value);
}

void WriteCsv(std::ostream& out, const std::vector<Column>& columns) {
    std::string line;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) line += ',';
        line += CsvField(columns[c].name);
    }
    out << line << '\n';
    const std::size_t rows = RowCount(columns);
    for (std::size_t r = 0; r < rows; ++r) {
        line.clear();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) line += ',';
            const Column& column = columns[c];
            line += column.isText ? CsvField(column.text[r]) : FormatNumber(column.values[r]);
        }
        out << line << '\n';
    }
}

void WriteJson(std::ostream& out, const std::vector<Column>& columns) {
    std::vector<std::string> keys;
    for (const Column& column : columns) keys.push_back(JsonString(column.name) + ": ");
    const std::size_t rows = RowCount(columns);
    out << '[';
    std::string line;
    for (std::size_t r = 0; r < rows; ++r) {
        line = r == 0 ? "\n  {" : ",\n  {";
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) line += ", ";
            line += keys[c];
            const Column& column = columns[c];
            if (column.isText) {
                line += JsonString(column.text[r]);
            } else if (std::isfinite(column.values[r])) {
                line += FormatNumber(column.values[r]);
            } else {
                line += "null";
            }
        }
        out << line << '}';
    }
    out << (rows == 0 ? "]\n" : "\n]\n");
}

void WriteTable(std::ostream& out, const std::vector<Column>& columns, Format format) {
    if (format == Format::Json) {
        WriteJson(out, columns);
    } else {
        WriteCsv(out, columns);
    }
}

}  // namespace qorb::tool
