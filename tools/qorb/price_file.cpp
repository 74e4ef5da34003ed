#include "tools/qorb/price_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace qorb::tool {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> SplitRow(const std::string& line, char separator) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            cells.push_back(Trim(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.push_back(Trim(cell));
    return cells;
}

std::optional<std::size_t> FindColumn(const std::vector<std::string>& header,
                                      std::initializer_list<const char*> names) {
    for (const char* name : names) {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (Lower(header[i]) == name) return i;
        }
    }
    return std::nullopt;
}

}  // namespace

PriceFile ParsePriceText(const std::string& text, const std::string& path) {
    std::istringstream input(text);
    std::string line;
    std::size_t lineNumber = 0;
    auto fail = [&](const std::string& what) {
        throw PriceFileError(path + ":" + std::to_string(lineNumber) + ": " + what);
    };

    std::vector<std::string> header;
    char separator = ',';
    while (header.empty() && std::getline(input, line)) {
        ++lineNumber;
        if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (Trim(line).empty()) continue;
        separator = line.find(';') != std::string::npos && line.find(',') == std::string::npos ? ';' : ',';
        header = SplitRow(line, separator);
    }
    if (header.empty()) fail("empty file: no header line");

    const auto date = FindColumn(header, {"date", "time", "datetime", "timestamp"});
    const auto open = FindColumn(header, {"open"});
    const auto high = FindColumn(header, {"high"});
    const auto low = FindColumn(header, {"low"});
    const auto close = FindColumn(header, {"close", "adj close", "adj_close"});
    if (!high) fail("missing required column 'high'");
    if (!low) fail("missing required column 'low'");
    if (!close) fail("missing required column 'close'");

    PriceFile file;
    file.path = path;
    while (std::getline(input, line)) {
        ++lineNumber;
        if (Trim(line).empty()) continue;
        const auto cells = SplitRow(line, separator);
        auto number = [&](std::size_t column) {
            const std::string& name = header[column];
            if (column >= cells.size()) fail("column '" + name + "': missing value");
            const std::string& cell = cells[column];
            float value = 0;
            const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
            if (error != std::errc() || end != cell.data() + cell.size() || cell.empty()) {
                fail("column '" + name + "': not a number: '" + cell + "'");
            }
            if (!std::isfinite(value)) fail("column '" + name + "': not a finite price: '" + cell + "'");
            return value;
        };
        const float h = number(*high);
        const float l = number(*low);
        if (h < l) fail("column '" + header[*high] + "': high " + cells[*high] + " below low " + cells[*low]);
        file.high.push_back(h);
        file.low.push_back(l);
        file.close.push_back(number(*close));
        if (open) file.open.push_back(number(*open));
        if (date) file.dates.push_back(*date < cells.size() ? cells[*date] : "");
    }
    if (file.size() == 0) fail("no price rows after the header");
    return file;
}

PriceFile ReadPriceFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw PriceFileError(path + ": cannot open file");
    std::ostringstream text;
    text << stream.rdbuf();
    return ParsePriceText(text.str(), path);
}

}  // namespace qorb::tool
