// Reading bars from a CSV price file.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorb::tool {

struct PriceFile {
    std::string path;
    std::vector<std::string> dates;  // empty when the file has no date column
    std::vector<float> open;         // empty when the file has no open column
    std::vector<float> high, low, close;
    [[nodiscard]] std::size_t size() const { return high.size(); }
};

// What went wrong and where: file, 1-based line and column name when known.
class PriceFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Header with at least high, low and close (names case-insensitive); a date
// column and open when present. Comma or semicolon separated, optional quotes,
// CRLF and a UTF-8 byte order mark are accepted.
PriceFile ReadPriceFile(const std::string& path);
PriceFile ParsePriceText(const std::string& text, const std::string& path);

}  // namespace qorb::tool
