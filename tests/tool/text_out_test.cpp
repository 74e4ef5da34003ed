// Text from price files on its way into JSON and markup: any bytes in,
// valid UTF-8 that a strict parser accepts out.
#include "tools/qorb/text_out.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qorb::tool::JsonQuoted;
using qorb::tool::Base64;
using qorb::tool::MarkupText;
using qorb::tool::ScriptJsonQuoted;
using qorb::tool::UtcOffsetsJson;

// The three-byte UTF-8 form of U+FFFD, the replacement character that bad input bytes turn into.
const std::string kFffd = "\xEF\xBF\xBD";

// Each case holds one input and its expected JsonQuoted and MarkupText outputs.
struct TextCase {
    const char* what;
    std::string in, json, markup;
};

TEST(TextOut, EscapesAndReplaces) {
    const TextCase cases[] = {
        {"plain", "AAPL 2015-01-02", "\"AAPL 2015-01-02\"", "AAPL 2015-01-02"},
        {"quotes and backslash", "a\"b\\c'd", "\"a\\\"b\\\\c'd\"", "a&quot;b\\c&#39;d"},
        {"markup characters", "<x & y>", "\"<x & y>\"", "&lt;x &amp; y&gt;"},
        {"named control escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", ""},
        {"other C0 controls, DEL", std::string("\x00\x01\x1b\x1f\x7f", 5), "\"\\u0000\\u0001\\u001b\\u001f\x7f\"", ""},
        {"C1 control U+0085", "a\xC2\x85z", "\"a\xC2\x85z\"", "az"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x88", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x88\"",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x88"},
        {"Latin-1 byte", "caf\xE9", "\"caf" + kFffd + "\"", "caf" + kFffd},
        {"lone continuation byte", "\x80", "\"" + kFffd + "\"", kFffd},
        {"overlong slash", "\xC0\xAF", "\"" + kFffd + kFffd + "\"", kFffd + kFffd},
        {"overlong three bytes", "\xE0\x80\xAF", "\"" + kFffd + kFffd + kFffd + "\"", kFffd + kFffd + kFffd},
        {"surrogate", "\xED\xA0\x80", "\"" + kFffd + kFffd + kFffd + "\"", kFffd + kFffd + kFffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\"" + kFffd + kFffd + kFffd + kFffd + "\"",
         kFffd + kFffd + kFffd + kFffd},
        {"cut short at the end", "ab\xE2\x82", "\"ab" + kFffd + kFffd + "\"", "ab" + kFffd + kFffd},
        {"cut short before ASCII", "\xE2\x82x", "\"" + kFffd + kFffd + "x\"", kFffd + kFffd + "x"},
        {"0xFF and 0xFE", "\xFF\xFE", "\"" + kFffd + kFffd + "\"", kFffd + kFffd},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(JsonQuoted(c.in), c.json) << c.what;
        EXPECT_EQ(MarkupText(c.in), c.markup) << c.what;
    }
}

TEST(TextOut, ScriptJsonStaysInsideItsScriptElement) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"AAPL", R"("AAPL")"},
        {"</script><script>alert(1)</script>", R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
        {"<!-- a & b", R"("\u003c!-- a \u0026 b")"},
        {"quote \" back \\ tab \t nl \n", R"("quote \" back \\ tab \t nl \n")"},
        {std::string("nul \0 bell \a", 12), R"("nul \u0000 bell \u0007")"},
        {"caf\xC3\xA9 \xE2\x80\xA8", "\"caf\xC3\xA9 \\u2028\""},
        {"bad \xFF\xC3( end \xE0\x80\xAF", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD( end \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptJsonQuoted(c.text), c.json) << c.text;
}

TEST(TextOut, Base64) {
    const struct {
        std::string bytes, text;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {std::string("\xFF\xFE\x00", 3), "//4A"}};
    for (const auto& c : cases) EXPECT_EQ(Base64(c.bytes.data(), c.bytes.size()), c.text);
}

// The offsets a page shows after its bars' times: each from its bar on, said once.
TEST(TextOut, UtcOffsetsFromTheirFirstBar) {
    // kNone marks a bar that wrote no offset, and it shows as null.
    constexpr auto kNone = qorb::prices::kNoOffset;
    const struct {
        const char* what;
        std::vector<qorb::prices::UtcOffset> offsets;
        const char* json;
    } cases[] = {
        {"none written", {}, "null"},
        {"one offset", {60, 60, 60}, "[[0,60]]"},
        {"west of UTC and UTC", {-330, -330, 0}, "[[0,-330],[2,0]]"},
        {"summer time starts and ends", {60, 120, 120, 60}, "[[0,60],[1,120],[3,60]]"},
        {"some bars wrote none", {kNone, 60, 60, kNone}, "[[0,null],[1,60],[3,null]]"},
    };
    // The output is a list of [bar, offset] pairs, one at the first bar and one at each change. An
    // empty list gives "null" rather than "[]".
    for (const auto& c : cases) EXPECT_EQ(UtcOffsetsJson(c.offsets), c.json) << c.what;
}

}  // namespace
