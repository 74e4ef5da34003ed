/*
 * Decodes UTF-8 one character at a time, replacing each byte that starts no well-formed sequence
 * with U+FFFD. On top of that decoding it escapes text as a JSON string literal, in a plain form
 * or one that is also safe inside a script, and as markup text. Base64 encodes raw bytes with
 * padding. UtcOffsetsJson writes a list of offsets as the points where the offset changes.
 */
#include "tools/qorb/text_out.h"

#include <cstdint>

namespace qorb::tool {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of text (1 to 4),
// or 0 when it is not one: no overlong forms, no surrogates, nothing past
// U+10FFFF. Its code point goes to codePoint.
std::size_t Utf8Sequence(std::string_view text, char32_t& codePoint) {
    // Bytes are read as unsigned so the lead ranges compare correctly. The caller must pass
    // non-empty text, which ForEachCharacter ensures.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t minimum = 0;
    // Leads 0xC0 and 0xC1 are rejected because they can only start overlong forms, and leads above
    // 0xF4 are rejected because they would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off at the end of the text counts as malformed.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // For bytes C3 A9, the lead gives 0x03, then (0x03 << 6) | 0x29 = 0xE9. That is at least
        // 0x80, so the length is 2.
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is rejected as overlong. ED A0 80 decodes to 0xD800
    // and is rejected as a surrogate.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

// Calls emit(codePoint, bytes) for each character of text, with U+FFFD for
// every byte that starts no well-formed sequence.
template <class Emit>
void ForEachCharacter(std::string_view text, Emit emit) {
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = Utf8Sequence(text, codePoint);
        // Only one byte is dropped on failure, so the next byte gets its own try. For example,
        // "\xC3A" yields U+FFFD, then 'A'.
        if (length == 0) {
            emit(U'\uFFFD', kReplacement);
            text.remove_prefix(1);
        } else {
            emit(codePoint, text.substr(0, length));
            text.remove_prefix(length);
        }
    }
}

// The C0 controls, DEL and the C1 controls.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The JSON literal of text; in a script, the characters that could end the
// element or a line are \u escapes too.
std::string Quoted(std::string_view text, bool inScript) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    ForEachCharacter(text, [&](char32_t c, std::string_view bytes) {
        switch (c) {
            case U'"': quoted += "\\\""; break;
            case U'\\': quoted += "\\\\"; break;
            case U'\b': quoted += "\\b"; break;
            case U'\f': quoted += "\\f"; break;
            case U'\n': quoted += "\\n"; break;
            case U'\r': quoted += "\\r"; break;
            case U'\t': quoted += "\\t"; break;
            default:
                if (c < 0x20 || (inScript && (c == U'<' || c == U'>' || c == U'&' || c == 0x2028 || c == 0x2029))) {
                    constexpr char kHex[] = "0123456789abcdef";
                    quoted += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) quoted += kHex[(c >> shift) & 0xF];
                } else {
                    // Well-formed characters are copied as their original bytes, and malformed
                    // input as the three replacement bytes.
                    quoted += bytes;
                }
        }
    });
    quoted += '"';
    return quoted;
}

}  // namespace

std::string JsonQuoted(std::string_view text) { return Quoted(text, false); }

std::string ScriptJsonQuoted(std::string_view text) { return Quoted(text, true); }

// Escapes the five characters that are significant in markup and drops control characters,
// including newline and tab, entirely.
std::string MarkupText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    ForEachCharacter(text, [&](char32_t c, std::string_view bytes) {
        switch (c) {
            case U'&': escaped += "&amp;"; break;
            case U'<': escaped += "&lt;"; break;
            case U'>': escaped += "&gt;"; break;
            case U'"': escaped += "&quot;"; break;
            case U'\'': escaped += "&#39;"; break;
            default:
                if (!IsControl(c)) escaped += bytes;
        }
    });
    return escaped;
}

std::string Base64(const void* data, std::size_t size) {
    constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    // The output is always 4 * ceil(size / 3) characters: 4 bytes give 8.
    text.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16U) | (std::uint32_t{bytes[i + 1]} << 8U) | bytes[i + 2];
        text += kDigits[(v >> 18U) & 63U];
        text += kDigits[(v >> 12U) & 63U];
        text += kDigits[(v >> 6U) & 63U];
        text += kDigits[v & 63U];
    }
    if (i < size) {
        // One leftover byte gives two digits and "=="; two leftover bytes give three digits and
        // "=".
        const bool two = i + 1 < size;
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16U) | (two ? std::uint32_t{bytes[i + 1]} << 8U : 0U);
        text += kDigits[(v >> 18U) & 63U];
        text += kDigits[(v >> 12U) & 63U];
        text += two ? kDigits[(v >> 6U) & 63U] : '=';
        text += '=';
    }
    return text;
}

// Gives "null" for no offsets. Otherwise it writes [index, offset] pairs only where the offset
// differs from the previous one, with kNoOffset as null. For example, {60, 60, 0, 0} gives
// [[0,60],[2,0]].
std::string UtcOffsetsJson(std::span<const prices::UtcOffset> offsets) {
    if (offsets.empty()) return "null";
    std::string json = "[";
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (i > 0 && offsets[i] == offsets[i - 1]) continue;
        // Only the opening bracket has been written before the first pair, so a comma precedes
        // every later pair.
        if (json.size() > 1) json += ',';
        json += '[' + std::to_string(i) + ',' +
                (offsets[i] == prices::kNoOffset ? std::string("null") : std::to_string(offsets[i])) + ']';
    }
    return json + ']';
}

}  // namespace qorb::tool
