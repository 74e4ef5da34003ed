// A table of named columns, one row per bar (or per file), and its CSV and
// JSON forms.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace qorb::prices {
class Dates;
}

namespace qorb::tool {

// One column: numbers, or text when `isText`. A NaN number is a cell without
// a value (a position the function left untouched): empty in CSV, null in JSON.
// An empty text is a cell without a value too: an empty cell, null in JSON.
//
// A column may borrow its cells instead of holding them, so that printing a
// long series copies nothing: numbers from a span (with an optional mask of
// written positions: 0 is a cell without a value), dates from a price file's
// times, printed as text when the table is written. What it borrows must
// outlive the column.
struct Column {
    std::string name;
    std::vector<float> values;
    std::vector<std::string> text;
    bool isText = false;
    std::span<const float> borrowed;             // the numbers, when borrowed
    std::span<const std::uint8_t> written;       // empty: every borrowed position has a value
    const prices::Dates* dates = nullptr;        // the dates, when borrowed (isText), printed as written
    std::span<const double> exact;               // numbers as the input wrote them, when borrowed in double
    // Numbers of few distinct values (marks, codes) kept as one byte each: the
    // value at row r is palette[codes[r]], bit for bit what `values` held.
    std::vector<std::uint8_t> codes;
    std::vector<float> palette;
    // Counts and bar numbers, which a float holds exactly only up to 2^24
    // (16,777,216): 64-bit integers, printed as such; kNoCount is a cell
    // without a value. A column of row numbers 1, 2, ... holds none of them.
    bool isCount = false;
    std::vector<std::int64_t> counts;
    std::size_t rowNumbers = 0;  // with isCount and no counts: the rows numbered
    static constexpr std::int64_t kNoCount = std::numeric_limits<std::int64_t>::min();

    static Column Numbers(std::string name, std::vector<float> values) {
        return Column{std::move(name), std::move(values), {}, false};
    }
    static Column Texts(std::string name, std::vector<std::string> text) {
        return Column{std::move(name), {}, std::move(text), true};
    }
    static Column Counts(std::string name, std::vector<std::int64_t> counts) {
        Column column{std::move(name), {}, {}, false};
        column.isCount = true;
        column.counts = std::move(counts);
        return column;
    }
    // 0, 1, ..., rows - 1: a bar number per row, counted from 0 as every bar.
    static Column RowNumbers(std::string name, std::size_t rows) {
        Column column = Counts(std::move(name), {});
        column.rowNumbers = rows;
        return column;
    }
    static Column BorrowedNumbers(std::string name, std::span<const float> values,
                                  std::span<const std::uint8_t> written = {}) {
        Column column{std::move(name), {}, {}, false};
        column.borrowed = values;
        column.written = written;
        return column;
    }
    // The input's own numbers, printed in the shortest text that reads back
    // as the same double: what the user wrote.
    static Column BorrowedExact(std::string name, std::span<const double> values) {
        Column column{std::move(name), {}, {}, false};
        column.exact = values;
        return column;
    }
    static Column BorrowedDates(std::string name, const prices::Dates& dates) {
        Column column{std::move(name), {}, {}, true};
        column.dates = &dates;
        return column;
    }
    [[nodiscard]] bool Borrows() const {
        return dates != nullptr || borrowed.data() != nullptr || exact.data() != nullptr;
    }
    [[nodiscard]] std::size_t size() const;
    // Keeps held numbers as codes into a palette when they take at most 256
    // distinct values: a long table of marks holds a byte a cell instead of four.
    void Compact();
    // The count at row r of a count column, kNoCount where the cell has no value.
    [[nodiscard]] std::int64_t Count(std::size_t r) const {
        return counts.empty() ? static_cast<std::int64_t>(r) : counts[r];
    }
    // The number at row r, NaN where the cell has no value (a count rounded to float).
    [[nodiscard]] float Number(std::size_t r) const {
        if (isCount) {
            const std::int64_t count = Count(r);
            return count == kNoCount ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(count);
        }
        if (!codes.empty()) return palette[codes[r]];
        if (exact.data() != nullptr) return static_cast<float>(exact[r]);
        if (borrowed.data() == nullptr) return values[r];
        if (!written.empty() && written[r] == 0) return std::numeric_limits<float>::quiet_NaN();
        return borrowed[r];
    }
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
