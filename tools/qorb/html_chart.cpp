#include "tools/qorb/html_chart.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>

// The withdrawn stroke ends are read off the stroke marks (mark::kWithdrawnTop).
#include "context/records.h"
#include "tools/qorb/table.h"
#include "tools/qorb/web/assets.h"

namespace qorb::tool {
namespace {

using qorb::BarColumn;
using qorb::Direction;
using qorb::Fractal;
using qorb::LevelState;
using qorb::Move;
using qorb::Options;
using qorb::Place;
using qorb::Side;
using qorb::State;
using qorb::Status;
using qorb::Zone;
using qorb::ZoneMode;

// Calls emit(code point) for each character of UTF-8 text, with U+FFFD for
// each byte that does not start a well-formed sequence.
template <class Emit>
void DecodeUtf8(std::string_view text, Emit emit) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (byte < 0x80) {
            length = 1, code = byte;
        } else if (byte >= 0xC2 && byte < 0xE0) {
            length = 2, code = byte & 0x1FU, least = 0x80;
        } else if (byte >= 0xE0 && byte < 0xF0) {
            length = 3, code = byte & 0x0FU, least = 0x800;
        } else if (byte >= 0xF0 && byte < 0xF5) {
            length = 4, code = byte & 0x07U, least = 0x10000;
        }
        bool good = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xC0U) == 0x80;
            code = (code << 6U) | (next & 0x3FU);
        }
        good = good && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (good) {
            emit(code, text.substr(i, length));
            i += length;
        } else {
            emit(kReplacement, std::string_view("\xEF\xBF\xBD"));
            ++i;
        }
    }
}

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <class T>
std::string Encoded(const std::vector<T>& values) {
    return '"' + Base64(values.data(), values.size() * sizeof(T)) + '"';
}

// An end of a stroke, segment or major segment chain, 0-based.
struct Chain {
    std::vector<std::int32_t> position;
    std::vector<float> price;
    bool provisionalLast = false;  // the last end is the provisional end of the unfinished last one

    void Add(std::size_t at, float value, bool provisional = false) {
        position.push_back(static_cast<std::int32_t>(at));
        price.push_back(value);
        provisionalLast = provisional;
    }
};

// Bars marked on the chart: fractals, segment candidates, withdrawn stroke ends.
struct Marks {
    std::vector<std::int32_t> position;
    std::vector<std::int32_t> kind;  // +1 top, -1 bottom
    std::vector<float> price;

    void Add(std::size_t at, int top, float value) {
        position.push_back(static_cast<std::int32_t>(at));
        kind.push_back(top);
        price.push_back(value);
    }
};

// The structure as the page draws it.
struct Structure {
    Chain strokes, segments, majors;
    Marks fractals, candidates, withdrawn;
};

// The ends of a chain of moves, withdrawn moves left out: the first move's
// start, then every move's end.
Chain ChainOf(const std::vector<Move>& moves) {
    Chain chain;
    for (const Move& move : moves) {
        if (move.status == Status::kWithdrawn) continue;
        if (chain.position.empty() || static_cast<std::size_t>(chain.position.back()) != move.startBar) {
            chain.Add(move.startBar, move.startPrice);
        }
        chain.Add(move.endBar, move.endPrice, move.status == Status::kProvisional);
    }
    return chain;
}

// Bars whose mark in a per-bar column is +-value, at their merged high (tops)
// or merged low (bottoms).
Marks MarksOf(const qorb::Analysis& analysis, std::string_view column, float value) {
    Marks marks;
    const BarColumn* mark = analysis.Column(column);
    const BarColumn* high = analysis.Column("merged_high");
    const BarColumn* low = analysis.Column("merged_low");
    if (mark == nullptr || high == nullptr || low == nullptr) return marks;
    for (std::size_t i = 0; i < mark->values.size(); ++i) {
        if (!mark->HasValue(i)) continue;
        if (mark->values[i] == value) marks.Add(i, 1, high->values[i]);
        if (mark->values[i] == -value) marks.Add(i, -1, low->values[i]);
    }
    return marks;
}

Structure StructureOf(const qorb::Analysis& analysis) {
    Structure s;
    s.strokes = ChainOf(analysis.strokes);
    s.segments = ChainOf(analysis.segments);
    s.majors = ChainOf(analysis.majorSegments);
    for (const Fractal& fractal : analysis.fractals) {
        s.fractals.Add(fractal.bar, fractal.side == Side::kTop ? 1 : -1, fractal.price);
    }
    s.candidates = MarksOf(analysis, "segment_candidate", 1.0F);
    s.withdrawn = MarksOf(analysis, "stroke_mark", mark::kWithdrawnTop);
    return s;
}

std::string ChainJson(const Chain& chain) {
    return fmt::format(R"({{"count":{},"position":{},"price":{},"provisionalLast":{}}})", chain.position.size(),
                       Encoded(chain.position), Encoded(chain.price), chain.provisionalLast);
}

std::string MarksJson(const Marks& marks) {
    return fmt::format(R"({{"count":{},"position":{},"kind":{},"price":{}}})", marks.position.size(),
                       Encoded(marks.position), Encoded(marks.kind), Encoded(marks.price));
}

std::string ZonesJson(const std::vector<Zone>& zones) {
    std::vector<std::int32_t> start, end, legs, kind, number;
    std::vector<float> top, bottom, mid, high, low;
    for (const Zone& z : zones) {
        start.push_back(static_cast<std::int32_t>(z.startBar));
        end.push_back(static_cast<std::int32_t>(z.endBar));
        legs.push_back(z.legCount);
        kind.push_back(z.kind);
        number.push_back(z.number);
        top.push_back(z.bandTop);
        bottom.push_back(z.bandBottom);
        mid.push_back(z.bandMid);
        high.push_back(z.rangeHigh);
        low.push_back(z.rangeLow);
    }
    return fmt::format(R"({{"count":{},"start":{},"end":{},"legCount":{},"kind":{},"number":{},"bandTop":{},)"
                       R"("bandBottom":{},"bandMid":{},"rangeHigh":{},"rangeLow":{}}})",
                       zones.size(), Encoded(start), Encoded(end), Encoded(legs), Encoded(kind), Encoded(number),
                       Encoded(top), Encoded(bottom), Encoded(mid), Encoded(high), Encoded(low));
}

// The trading points, ordered by bar as FindPoints gives them: kind 0..5 for
// B1, B2, B3, S1, S2, S3, level 0 stroke / 1 segment, provisional 0 / 1.
std::string PointsJson(const std::vector<qorb::Point>& points) {
    std::vector<std::int32_t> bar, kind, level, provisional;
    std::vector<float> price;
    for (const qorb::Point& p : points) {
        bar.push_back(static_cast<std::int32_t>(p.bar));
        kind.push_back(static_cast<std::int32_t>(p.kind));
        level.push_back(static_cast<std::int32_t>(p.level));
        provisional.push_back(p.status == Status::kProvisional ? 1 : 0);
        price.push_back(p.price);
    }
    return fmt::format(R"({{"count":{},"bar":{},"kind":{},"level":{},"provisional":{},"price":{}}})", points.size(),
                       Encoded(bar), Encoded(kind), Encoded(level), Encoded(provisional), Encoded(price));
}

// The bars' times in seconds since 1970 (UTC, read as written), when the
// reader understood the file's dates and they strictly increase in whole
// seconds; otherwise nothing, and the page counts bars.
std::optional<std::vector<long long>> Times(const PriceFile& prices) {
    if (!prices.dates.understood()) return std::nullopt;
    constexpr prices::Timestamp kSecond = 1000;
    std::vector<long long> times;
    times.reserve(prices.dates.times.size());
    for (const prices::Timestamp time : prices.dates.times) {
        if (time % kSecond != 0) return std::nullopt;
        const long long seconds = time / kSecond;
        if (!times.empty() && (seconds <= times.back() ||
                               seconds - times.back() > std::numeric_limits<std::int32_t>::max())) {
            return std::nullopt;
        }
        times.push_back(seconds);
    }
    return times;
}

// The usual spacing of the bars, in words: "1 day", "5 minutes".
std::string Spacing(const std::vector<long long>& times) {
    if (times.size() < 2) return "";
    std::vector<long long> steps(times.size() - 1);
    for (std::size_t i = 1; i < times.size(); ++i) steps[i - 1] = times[i] - times[i - 1];
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    const long long step = steps[steps.size() / 2];
    auto words = [](long long count, const char* unit) {
        return fmt::format("{} {}{}", count, unit, count == 1 ? "" : "s");
    };
    if (step >= 28 * 86400 && step <= 31 * 86400) return "1 month";
    if (step % (7 * 86400) == 0) return words(step / (7 * 86400), "week");
    if (step % 86400 == 0) return words(step / 86400, "day");
    if (step % 3600 == 0) return words(step / 3600, "hour");
    if (step % 60 == 0) return words(step / 60, "minute");
    return words(step, "second");
}

std::string LevelJson(const LevelState& level) {
    return fmt::format(R"({{"direction":"{}","status":"{}","start":{},"lastEnd":{},"barsSinceEnd":{}}})",
                       NameOf(level.direction), NameOf(level.status),
                       level.startBar ? std::to_string(*level.startBar) : "null",
                       level.lastEndBar ? std::to_string(*level.lastEndBar) : "null",
                       level.barsSinceEnd ? std::to_string(*level.barsSinceEnd) : "null");
}

std::string StateJson(const State& state) {
    std::string zone = "null";
    if (state.zone) {
        zone = fmt::format(R"({{"start":{},"end":{},"bandTop":{},"bandBottom":{}}})", state.zone->startBar,
                           state.zone->endBar, FormatNumber(state.zone->bandTop), FormatNumber(state.zone->bandBottom));
    }
    return fmt::format(R"({{"stroke":{},"segment":{},"majorSegment":{},"zone":{},"closeVsZone":"{}"}})",
                       LevelJson(state.stroke), LevelJson(state.segment), LevelJson(state.majorSegment), zone,
                       NameOf(state.closeVsZone));
}

}  // namespace

std::string OptionsText(const Options& o) {
    return fmt::format("stroke rule set {} ({}) · separation test {} ({}) · zones {}",
                       static_cast<int>(o.strokeRule), NameOf(o.strokeRule), static_cast<int>(o.separation),
                       NameOf(o.separation), o.zoneMode == ZoneMode::kWholeRange ? "over the whole range" : "per segment");
}

namespace {

// The data the page's script reads: a small JSON head, with every per-bar and
// per-record column as base64 of little-endian Int32 or Float32 values (times
// as runs of equal Int32 steps from the first), so a million bars take bytes,
// not objects.
void WriteData(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
               const ChartOptions& options) {
    const std::string symbol = std::filesystem::path(prices.path).stem().string();
    const auto times = Times(prices);
    std::string timeKind = "index";
    std::string timeJson = "null";
    std::string spacing;
    if (times) {
        // Runs of equal steps, as (step, count) pairs: bars at a fixed spacing
        // take a few bytes whatever their number.
        std::vector<std::int32_t> runs;
        for (std::size_t i = 1; i < times->size(); ++i) {
            const auto step = static_cast<std::int32_t>((*times)[i] - (*times)[i - 1]);
            if (!runs.empty() && runs[runs.size() - 2] == step) {
                ++runs.back();
            } else {
                runs.push_back(step);
                runs.push_back(1);
            }
        }
        timeKind = prices.dates.hasTimeOfDay() ? "datetime" : "date";
        timeJson = fmt::format(R"({{"start":{},"runs":{}}})", times->front(), Encoded(runs));
        spacing = Spacing(*times);
    }
    const std::string timeframe = !options.timeframe.empty() ? options.timeframe + " bars, resampled"
                                  : spacing.empty()          ? "bars as in the file"
                                                             : spacing + " bars, as in the file";
    const Structure s = StructureOf(analysis);
    const Options& o = analysis.options;

    out << "{\"version\":1";
    out << ",\"symbol\":" << ScriptJsonString(symbol) << ",\"path\":" << ScriptJsonString(prices.path);
    out << ",\"bars\":" << prices.size() << ",\"initialBars\":" << options.last
        << ",\"logScale\":" << (options.logarithmic ? "true" : "false");
    out << ",\"firstDate\":" << ScriptJsonString(prices.dates.empty() ? "" : prices.dates.front());
    out << ",\"lastDate\":" << ScriptJsonString(prices.dates.empty() ? "" : prices.dates.back());
    out << fmt::format(R"(,"options":{{"strokeRule":{},"separationTest":{},"zoneMode":{},"timeframe":{},"text":{}}})",
                       static_cast<int>(o.strokeRule), static_cast<int>(o.separation), static_cast<int>(o.zoneMode),
                       ScriptJsonString(timeframe), ScriptJsonString(OptionsText(o)));
    out << ",\"state\":" << StateJson(analysis.state);
    out << ",\"timeKind\":\"" << timeKind << "\",\"time\":" << timeJson;
    out << ",\"open\":" << (prices.open.empty() ? "null" : Encoded(prices.open));
    out << ",\"high\":" << Encoded(prices.high);
    out << ",\"low\":" << Encoded(prices.low);
    out << ",\"close\":" << Encoded(prices.close);
    out << ",\"volume\":" << (prices.volume.empty() ? "null" : Encoded(prices.volume));
    out << ",\"strokes\":" << ChainJson(s.strokes) << ",\"segments\":" << ChainJson(s.segments)
        << ",\"majorSegments\":" << ChainJson(s.majors);
    out << ",\"segmentZones\":" << ZonesJson(analysis.zones)
        << ",\"majorZones\":" << ZonesJson(analysis.majorZones);
    out << ",\"fractals\":" << MarksJson(s.fractals) << ",\"segmentCandidates\":" << MarksJson(s.candidates)
        << ",\"withdrawnStrokeEnds\":" << MarksJson(s.withdrawn);
    out << ",\"points\":" << PointsJson(options.points);
    out << "}";
}

}  // namespace

// Offline by construction: the content security policy lets the page load
// nothing at all.
void WriteHead(std::ostream& out, const std::string& title) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
           "<meta name=\"generator\" content=\"qorb\">\n<title>"
        << HtmlText(title) << "</title>\n<style>\n"
        << web::ChartStyle() << "</style>\n</head>\n";
}


std::string Base64(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16U) | (std::uint32_t{bytes[i + 1]} << 8U) | bytes[i + 2];
        text += kBase64Digits[(v >> 18U) & 63U];
        text += kBase64Digits[(v >> 12U) & 63U];
        text += kBase64Digits[(v >> 6U) & 63U];
        text += kBase64Digits[v & 63U];
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16U) | (two ? std::uint32_t{bytes[i + 1]} << 8U : 0U);
        text += kBase64Digits[(v >> 18U) & 63U];
        text += kBase64Digits[(v >> 12U) & 63U];
        text += two ? kBase64Digits[(v >> 6U) & 63U] : '=';
        text += '=';
    }
    return text;
}

std::string ScriptJsonString(std::string_view text) {
    std::string json = "\"";
    DecodeUtf8(text, [&](char32_t code, std::string_view bytes) {
        switch (code) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\n': json += "\\n"; break;
            case '\t': json += "\\t"; break;
            case '\r': json += "\\r"; break;
            // Kept out of the text so that nothing in it can close the <script>
            // element or open a comment there.
            case '<': json += "\\u003c"; break;
            case '>': json += "\\u003e"; break;
            case '&': json += "\\u0026"; break;
            case 0x2028: json += "\\u2028"; break;
            case 0x2029: json += "\\u2029"; break;
            default:
                if (code < 0x20 || code == 0x7F) {
                    json += fmt::format("\\u{:04x}", static_cast<unsigned>(code));
                } else {
                    json += bytes;
                }
        }
    });
    return json + '"';
}

std::string HtmlText(std::string_view text) {
    std::string html;
    DecodeUtf8(text, [&](char32_t code, std::string_view bytes) {
        switch (code) {
            case '&': html += "&amp;"; break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            case '"': html += "&quot;"; break;
            case '\'': html += "&#39;"; break;
            default:
                if ((code >= 0x20 && code != 0x7F && (code < 0x80 || code > 0x9F)) || code == '\t' || code == '\n') {
                    html += bytes;
                }
        }
    });
    return html;
}

void WriteHtmlChart(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                    const ChartOptions& options) {
    const std::string symbol = std::filesystem::path(prices.path).stem().string();
    WriteHead(out, symbol + " · qorb");
    out << "<body class=\"chart-page\">\n"
           "<header><h1 id=\"title\"></h1><span id=\"span\"></span><span id=\"options\"></span></header>\n"
           "<div id=\"state\"></div>\n"
           "<nav id=\"layers\" aria-label=\"layers\"></nav>\n"
           "<main><div id=\"chart\"></div><aside id=\"panel\" aria-live=\"polite\"></aside></main>\n"
           "<footer>Drawn with <a href=\"https://www.tradingview.com/lightweight-charts/\">TradingView Lightweight "
           "Charts™</a> (Apache-2.0), inlined into this page. Wheel: zoom · drag: pan · double click on the time axis: "
           "reset.</footer>\n"
           "<script id=\"qorb-data\" type=\"application/json\">";
    WriteData(out, prices, analysis, options);
    out << "</script>\n<script>\n" << web::ChartLibrary() << "\n</script>\n<script>\n" << web::ChartScript()
        << "\n</script>\n</body>\n</html>\n";
}

std::string ChartSummary(const PriceFile& prices, const qorb::Analysis& analysis) {
    const std::size_t n = prices.size();
    auto when = [&](std::size_t bar) {
        return bar < prices.dates.size() ? std::string(prices.dates[bar]) : fmt::format("bar {}", bar);
    };
    const auto times = Times(prices);
    const std::string spacing = times ? Spacing(*times) : "";
    std::string text = fmt::format("{}: {} bars{}", std::filesystem::path(prices.path).stem().string(), n,
                                   spacing.empty() ? "" : " of " + spacing);
    if (n > 0) text += fmt::format(", {} to {}, last close {}", when(0), when(n - 1), FormatNumber(prices.close.back()));
    text += "\n  " + OptionsText(analysis.options) + "\n";
    if (n == 0) return text;

    const State& state = analysis.state;
    text += fmt::format("\nAt the last bar ({}):\n", when(n - 1));
    auto level = [&](const char* name, const LevelState& l) {
        std::string line = fmt::format("  {:<15}", name);
        if (l.direction == Direction::kNone || !l.startBar) return line + "none yet\n";
        line += fmt::format("{} from {}", NameOf(l.direction), when(*l.startBar));
        if (l.status == Status::kProvisional) line += ", unfinished";
        if (l.lastEndBar) {
            const auto ago = l.barsSinceEnd.value_or(0);
            line += fmt::format("; last confirmed end {} {}, {} bar{} ago", NameOf(l.lastEndSide.value_or(Side::kBottom)),
                                when(*l.lastEndBar), ago, ago == 1 ? "" : "s");
        }
        return line + "\n";
    };
    text += level("stroke", state.stroke);
    text += level("segment", state.segment);
    text += level("major segment", state.majorSegment);
    if (state.zone) {
        text += fmt::format("  {:<15}{} – {} ({} to {}); the last close {} is {}\n", "zone", FormatNumber(state.zone->bandBottom),
                            FormatNumber(state.zone->bandTop), when(state.zone->startBar), when(state.zone->endBar),
                            FormatNumber(state.lastClose), state.closeVsZone == Place::kInside ? "inside it"
                                                           : std::string(NameOf(state.closeVsZone)) + " it");
    } else {
        text += fmt::format("  {:<15}none in the current segment yet\n", "zone");
    }
    const Structure s = StructureOf(analysis);
    auto pieces = [](const Chain& c) { return c.position.empty() ? std::size_t{0} : c.position.size() - 1; };
    text += fmt::format("\nStructure: {} strokes, {} segments, {} major segments, {} segment zones, {} major zones\n"
                        "(from {} fractals; {} stroke ends withdrawn, {} segment candidates)\n",
                        pieces(s.strokes), pieces(s.segments), pieces(s.majors), analysis.zones.size(),
                        analysis.majorZones.size(), s.fractals.position.size(), s.withdrawn.position.size(),
                        s.candidates.position.size());
    return text;
}

}  // namespace qorb::tool
