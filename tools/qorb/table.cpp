#include "tools/qorb/table.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "prices/price_file.h"
#include "tools/qorb/text_out.h"

namespace qorb::tool {
namespace {

std::size_t RowCount(const std::vector<Column>& columns) {
    return columns.empty() ? 0 : columns.front().size();
}

// The table is formatted into one buffer that goes out in large writes: a
// row costs no allocation and no stream call per cell.
class Buffer {
public:
    explicit Buffer(std::ostream& out) : out_(out) {}
    ~Buffer() { Flush(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void Put(char c) { text_.push_back(c); }
    void Put(std::string_view text) { text_.append(text.data(), text.data() + text.size()); }
    // The shortest text that reads back as the same float, as FormatNumber.
    // Most cells of an analysis are whole numbers (marks, codes, counts):
    // those are written as integers, which is the same text (fmt writes whole
    // floats below 1e16 without a fraction or an exponent; -0 keeps fmt's path).
    void Number(float value) {
        if (value == std::trunc(value) && std::fabs(value) < 1e6F && !(value == 0.0F && std::signbit(value))) {
            char digits[16];
            const char* end = std::to_chars(digits, digits + sizeof digits, static_cast<int>(value)).ptr;
            text_.append(digits, end);
            return;
        }
        fmt::format_to(std::back_inserter(text_), FMT_COMPILE("{}"), value);
    }
    // The shortest text that reads back as the same double.
    void Exact(double value) { fmt::format_to(std::back_inserter(text_), FMT_COMPILE("{}"), value); }
    void Integer(std::int64_t value) {
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text_.append(digits, end);
    }
    void EndRow() {
        if (text_.size() >= kFlushAt) Flush();
    }
    void Flush() {
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 16;
    std::ostream& out_;
    fmt::memory_buffer text_;
};

void CsvField(Buffer& out, std::string_view text) {
    if (text.find_first_of(",;\"\r\n") == std::string_view::npos) {
        out.Put(text);
        return;
    }
    out.Put('"');
    for (const char c : text) {
        out.Put(c);
        if (c == '"') out.Put('"');
    }
    out.Put('"');
}

// The text of a text cell: borrowed dates are printed from their times into `scratch`.
std::string_view TextCell(const Column& column, std::size_t r, char* scratch) {
    if (column.dates != nullptr) return column.dates->Written(r, scratch);
    return column.text[r];
}

}  // namespace

std::size_t Column::size() const {
    if (isCount) return counts.empty() ? rowNumbers : counts.size();
    if (!codes.empty()) return codes.size();
    if (dates != nullptr) return dates->size();
    if (exact.data() != nullptr) return exact.size();
    if (borrowed.data() != nullptr) return borrowed.size();
    return isText ? text.size() : values.size();
}

void Column::Compact() {
    if (isText || isCount || Borrows() || values.empty() || !codes.empty()) return;
    // Distinct bit patterns in an open-addressed table twice the palette's largest size.
    constexpr std::size_t kSlots = 512;
    std::array<std::uint32_t, kSlots> keys{};
    std::array<std::int16_t, kSlots> slot{};
    slot.fill(-1);
    std::vector<std::uint32_t> found;
    std::vector<std::uint8_t> coded(values.size());
    std::uint32_t lastBits = 0;
    std::uint8_t lastCode = 0;
    for (std::size_t r = 0; r < values.size(); ++r) {
        const auto bits = std::bit_cast<std::uint32_t>(values[r]);
        if (r > 0 && bits == lastBits) {
            coded[r] = lastCode;
            continue;
        }
        std::size_t at = (bits * 2654435761U) >> 23;  // 9 bits
        while (slot[at] >= 0 && keys[at] != bits) at = (at + 1) % kSlots;
        if (slot[at] < 0) {
            if (found.size() == 256) return;  // too many values: the column stays as it is
            keys[at] = bits;
            slot[at] = static_cast<std::int16_t>(found.size());
            found.push_back(bits);
        }
        lastBits = bits;
        lastCode = static_cast<std::uint8_t>(slot[at]);
        coded[r] = lastCode;
    }
    palette.clear();
    for (const std::uint32_t bits : found) palette.push_back(std::bit_cast<float>(bits));
    codes = std::move(coded);
    std::vector<float>().swap(values);
}

std::string FormatNumber(float value) {
    if (std::isnan(value)) return {};
    return fmt::format("{}", value);
}

void WriteCsv(std::ostream& out, const std::vector<Column>& columns) {
    Buffer buffer(out);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) buffer.Put(',');
        CsvField(buffer, columns[c].name);
    }
    buffer.Put('\n');
    char scratch[prices::kMaxDateText];
    const std::size_t rows = RowCount(columns);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) buffer.Put(',');
            const Column& column = columns[c];
            if (column.isText) {
                CsvField(buffer, TextCell(column, r, scratch));
            } else if (column.isCount) {
                if (const std::int64_t count = column.Count(r); count != Column::kNoCount) buffer.Integer(count);
            } else if (column.exact.data() != nullptr) {
                if (std::isfinite(column.exact[r])) buffer.Exact(column.exact[r]);
            } else if (const float value = column.Number(r); !std::isnan(value)) {
                buffer.Number(value);
            }
        }
        buffer.Put('\n');
        buffer.EndRow();
    }
}

void WriteJson(std::ostream& out, const std::vector<Column>& columns) {
    std::vector<std::string> keys;
    for (const Column& column : columns) keys.push_back(JsonQuoted(column.name) + ": ");
    Buffer buffer(out);
    char scratch[prices::kMaxDateText];
    const std::size_t rows = RowCount(columns);
    buffer.Put('[');
    for (std::size_t r = 0; r < rows; ++r) {
        buffer.Put(r == 0 ? "\n  {" : ",\n  {");
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) buffer.Put(", ");
            buffer.Put(keys[c]);
            const Column& column = columns[c];
            if (column.isText) {
                // An empty text is a missing value (a date a point does not
                // have yet, no error), null as every missing number is.
                const std::string_view text = TextCell(column, r, scratch);
                if (text.empty()) {
                    buffer.Put("null");
                } else {
                    buffer.Put(JsonQuoted(text));
                }
            } else if (column.isCount) {
                const std::int64_t count = column.Count(r);
                if (count != Column::kNoCount) {
                    buffer.Integer(count);
                } else {
                    buffer.Put("null");
                }
            } else if (column.exact.data() != nullptr) {
                if (std::isfinite(column.exact[r])) {
                    buffer.Exact(column.exact[r]);
                } else {
                    buffer.Put("null");
                }
            } else if (const float value = column.Number(r); std::isfinite(value)) {
                buffer.Number(value);
            } else {
                buffer.Put("null");
            }
        }
        buffer.Put('}');
        buffer.EndRow();
    }
    buffer.Put(rows == 0 ? "]\n" : "\n]\n");
}

void WriteTable(std::ostream& out, const std::vector<Column>& columns, Format format) {
    if (format == Format::Json) {
        WriteJson(out, columns);
    } else {
        WriteCsv(out, columns);
    }
}

}  // namespace qorb::tool
