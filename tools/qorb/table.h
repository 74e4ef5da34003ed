// A table of named columns, one row per bar (or per file), and its CSV and
// JSON forms.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qorb::tool {

// One column: numbers, or text when `isText`. A NaN number is a cell without
// a value (a position the function left untouched): empty in CSV, null in JSON.
// An empty text is written as an empty cell and as "" in JSON.
struct Column {
    std::string name;
    std::vector<float> values;
    std::vector<std::string> text;
    bool isText = false;

    static Column Numbers(std::string name, std::vector<float> values) {
        return Column{std::move(name), std::move(values), {}, false};
    }
    static Column Texts(std::string name, std::vector<std::string> text) {
        return Column{std::move(name), {}, std::move(text), true};
    }
    [[nodiscard]] std::size_t size() const { return isText ? text.size() : values.size(); }
};

enum class Format { Csv, Json };

// Every column must have the same length.
// CSV: a header row, then one row per position; numbers in the shortest text
// that reads back as the same float.
void WriteCsv(std::ostream& out, const std::vector<Column>& columns);
// JSON: an array with one object per row, keys in column order.
void WriteJson(std::ostream& out, const std::vector<Column>& columns);
void WriteTable(std::ostream& out, const std::vector<Column>& columns, Format format);

// The shortest text that reads back as the same float; empty for NaN.
std::string FormatNumber(float value);

}  // namespace qorb::tool
