// Text from price files (dates, symbols, file names) on its way into JSON,
// SVG and HTML. Such text may hold any bytes; what leaves the tool is always
// valid UTF-8 that the reader's parser accepts.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "prices/dates.h"

namespace qorb::tool {

// A JSON string literal, quotes included, escaped as RFC 8259 requires;
// bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string JsonQuoted(std::string_view text);

// Text for an XML or HTML element or attribute value: & < > " ' escaped,
// bytes that are not UTF-8 become U+FFFD, control characters (C0, DEL, C1)
// are dropped, since XML 1.0 forbids most of them and none of them shows.
[[nodiscard]] std::string MarkupText(std::string_view text);

// A JSON string literal, as JsonQuoted, that also stays inside the <script>
// element a page carries it in: < > & and the line separators U+2028 and
// U+2029 are written as \u escapes, so nothing in it can close the element,
// open a comment there or end a line in older script parsers.
[[nodiscard]] std::string ScriptJsonQuoted(std::string_view text);

// Bytes as base64 (RFC 4648, with padding), for binary columns inlined into a page.
[[nodiscard]] std::string Base64(const void* data, std::size_t size);

// The offsets from UTC a file wrote after its bars' times (one a bar, or
// none), as a page shows them: JSON [[bar, minutes], ...], each offset
// holding from its bar up to the next pair's (minutes null where the bars
// wrote none); null when no bar wrote one.
[[nodiscard]] std::string UtcOffsetsJson(std::span<const prices::UtcOffset> offsets);

}  // namespace qorb::tool
