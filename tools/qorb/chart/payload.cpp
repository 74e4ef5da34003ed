#include "tools/qorb/chart/payload.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/qorb/chart/bar_times.h"
#include "tools/qorb/chart/page.h"
#include "tools/qorb/table.h"
#include "tools/qorb/text_out.h"

namespace qorb::tool {
namespace {

template <class T>
std::string Encoded(const std::vector<T>& values) {
    return '"' + Base64(values.data(), values.size() * sizeof(T)) + '"';
}

// The ends of a chain of moves, withdrawn moves left out: the first move's
// start, then every move's end; whether the last end is the provisional end
// of the unfinished last move.
std::string ChainJson(const std::vector<qorb::Move>& moves) {
    std::vector<std::int32_t> position;
    std::vector<float> price;
    bool provisionalLast = false;
    for (const qorb::Move& move : moves) {
        if (move.status == qorb::Status::kWithdrawn) continue;
        if (position.empty() || static_cast<std::size_t>(position.back()) != move.startBar) {
            position.push_back(static_cast<std::int32_t>(move.startBar));
            price.push_back(move.startPrice);
            provisionalLast = false;
        }
        position.push_back(static_cast<std::int32_t>(move.endBar));
        price.push_back(move.endPrice);
        provisionalLast = move.status == qorb::Status::kProvisional;
    }
    return fmt::format(R"({{"count":{},"position":{},"price":{},"provisionalLast":{}}})", position.size(),
                       Encoded(position), Encoded(price), provisionalLast);
}

// Marks at bars, ordered by bar: +1 a top, -1 a bottom, at a price.
struct Marks {
    std::vector<std::int32_t> position, kind;
    std::vector<float> price;

    void Add(std::size_t at, bool top, float value) {
        position.push_back(static_cast<std::int32_t>(at));
        kind.push_back(top ? 1 : -1);
        price.push_back(value);
    }
    [[nodiscard]] std::string Json() const {
        return fmt::format(R"({{"count":{},"position":{},"kind":{},"price":{}}})", position.size(), Encoded(position),
                           Encoded(kind), Encoded(price));
    }
};

Marks FractalMarks(const qorb::Analysis& analysis) {
    Marks marks;
    for (const qorb::Fractal& f : analysis.fractals) marks.Add(f.bar, f.side == qorb::Side::kTop, f.price);
    return marks;
}

// The ends of the withdrawn strokes, where each was withdrawn: a rising
// stroke's end is a top.
Marks WithdrawnEnds(const qorb::Analysis& analysis) {
    Marks marks;
    for (const qorb::Move& move : analysis.strokes) {
        if (move.status != qorb::Status::kWithdrawn) continue;
        marks.Add(move.endBar, move.direction == qorb::Direction::kUp, move.endPrice);
    }
    return marks;
}

// The bars the segment finder tried as ends, at their merged high (a top
// candidate) or merged low.
Marks SegmentCandidates(const qorb::Analysis& analysis) {
    Marks marks;
    const qorb::BarColumn* mark = analysis.Column("segment_candidate");
    const qorb::BarColumn* high = analysis.Column("merged_high");
    const qorb::BarColumn* low = analysis.Column("merged_low");
    if (mark == nullptr || high == nullptr || low == nullptr) return marks;
    for (std::size_t i = 0; i < mark->values.size(); ++i) {
        if (!mark->HasValue(i)) continue;
        if (mark->values[i] == 1.0F) marks.Add(i, true, high->values[i]);
        if (mark->values[i] == -1.0F) marks.Add(i, false, low->values[i]);
    }
    return marks;
}

std::string ZonesJson(const std::vector<qorb::Zone>& zones) {
    std::vector<std::int32_t> start, end, legs;
    std::vector<float> top, bottom, high, low;
    for (const qorb::Zone& z : zones) {
        start.push_back(static_cast<std::int32_t>(z.startBar));
        end.push_back(static_cast<std::int32_t>(z.endBar));
        legs.push_back(z.legCount);
        top.push_back(z.bandTop);
        bottom.push_back(z.bandBottom);
        high.push_back(z.rangeHigh);
        low.push_back(z.rangeLow);
    }
    return fmt::format(R"({{"count":{},"start":{},"end":{},"legCount":{},"bandTop":{},"bandBottom":{},)"
                       R"("rangeHigh":{},"rangeLow":{}}})",
                       zones.size(), Encoded(start), Encoded(end), Encoded(legs), Encoded(top), Encoded(bottom),
                       Encoded(high), Encoded(low));
}

// The trading points, ordered by bar as FindPoints gives them: kind 0..5 for
// B1, B2, B3, S1, S2, S3, level 0 stroke / 1 segment, provisional 0 / 1; the
// zone they were judged against (an index into the segment zones for the
// stroke level, the major zones for the segment level) and the two legs with
// their strengths.
std::string PointsJson(const std::vector<qorb::Point>& points) {
    std::vector<std::int32_t> bar, kind, level, provisional, zone, firstStart, firstEnd, secondStart, secondEnd;
    std::vector<float> price;
    std::vector<double> firstStrength, secondStrength;
    for (const qorb::Point& p : points) {
        bar.push_back(static_cast<std::int32_t>(p.bar));
        kind.push_back(static_cast<std::int32_t>(p.kind));
        level.push_back(static_cast<std::int32_t>(p.level));
        provisional.push_back(p.status == qorb::Status::kProvisional ? 1 : 0);
        price.push_back(p.price);
        zone.push_back(static_cast<std::int32_t>(p.zone));
        firstStart.push_back(static_cast<std::int32_t>(p.first.startBar));
        firstEnd.push_back(static_cast<std::int32_t>(p.first.endBar));
        secondStart.push_back(static_cast<std::int32_t>(p.second.startBar));
        secondEnd.push_back(static_cast<std::int32_t>(p.second.endBar));
        firstStrength.push_back(p.firstStrength);
        secondStrength.push_back(p.secondStrength);
    }
    return fmt::format(R"({{"count":{},"bar":{},"kind":{},"level":{},"provisional":{},"price":{},"zone":{},)"
                       R"("firstStart":{},"firstEnd":{},"secondStart":{},"secondEnd":{},"firstStrength":{},)"
                       R"("secondStrength":{}}})",
                       points.size(), Encoded(bar), Encoded(kind), Encoded(level), Encoded(provisional), Encoded(price),
                       Encoded(zone), Encoded(firstStart), Encoded(firstEnd), Encoded(secondStart), Encoded(secondEnd),
                       Encoded(firstStrength), Encoded(secondStrength));
}

std::string Bar(const std::optional<std::size_t>& bar) { return bar ? std::to_string(*bar) : "null"; }

std::string LevelJson(const qorb::LevelState& level) {
    return fmt::format(R"({{"direction":{},"status":{},"start":{},"lastEnd":{},"barsSinceEnd":{}}})",
                       ScriptJsonQuoted(NameOf(level.direction)), ScriptJsonQuoted(NameOf(level.status)),
                       Bar(level.startBar), Bar(level.lastEndBar), Bar(level.barsSinceEnd));
}

std::string StateJson(const qorb::State& state) {
    std::string zone = "null";
    if (state.zone) {
        zone = fmt::format(R"({{"start":{},"end":{},"bandTop":{},"bandBottom":{}}})", state.zone->startBar,
                           state.zone->endBar, FormatNumber(state.zone->bandTop), FormatNumber(state.zone->bandBottom));
    }
    return fmt::format(R"({{"stroke":{},"segment":{},"majorSegment":{},"zone":{},"closeVsZone":{}}})",
                       LevelJson(state.stroke), LevelJson(state.segment), LevelJson(state.majorSegment), zone,
                       ScriptJsonQuoted(NameOf(state.closeVsZone)));
}

}  // namespace

void WritePayload(std::ostream& out, const PriceFile& prices, const qorb::Analysis& analysis,
                  const ChartOptions& options) {
    const std::string symbol = std::filesystem::path(prices.path).stem().string();
    const auto seconds = BarSeconds(prices);
    std::string timeKind = "index";
    std::string timeJson = "null";
    std::string spacing;
    if (seconds) {
        // Runs of equal steps, as (step, count) pairs: bars at a fixed spacing
        // take a few bytes whatever their number.
        std::vector<std::int32_t> runs;
        for (std::size_t i = 1; i < seconds->size(); ++i) {
            const auto step = static_cast<std::int32_t>((*seconds)[i] - (*seconds)[i - 1]);
            if (!runs.empty() && runs[runs.size() - 2] == step) {
                ++runs.back();
            } else {
                runs.push_back(step);
                runs.push_back(1);
            }
        }
        timeKind = prices.dates.hasTimeOfDay() ? "datetime" : "date";
        timeJson = fmt::format(R"({{"start":{},"runs":{}}})", seconds->front(), Encoded(runs));
        spacing = Spacing(*seconds);
    }
    const std::string timeframe = !options.timeframe.empty() ? options.timeframe + " bars, resampled"
                                  : spacing.empty()          ? "bars as in the file"
                                                             : spacing + " bars, as in the file";

    out << "{\"version\":" << kPayloadVersion;
    out << ",\"symbol\":" << ScriptJsonQuoted(symbol);
    out << ",\"bars\":" << prices.size() << ",\"initialBars\":" << options.last
        << ",\"logScale\":" << (options.logarithmic ? "true" : "false");
    out << ",\"firstDate\":" << ScriptJsonQuoted(prices.dates.empty() ? "" : prices.dates.front());
    out << ",\"lastDate\":" << ScriptJsonQuoted(prices.dates.empty() ? "" : prices.dates.back());
    out << ",\"options\":{\"timeframe\":" << ScriptJsonQuoted(timeframe)
        << ",\"text\":" << ScriptJsonQuoted(OptionsText(analysis.options)) << "}";
    out << ",\"state\":" << StateJson(analysis.state);
    out << ",\"timeKind\":\"" << timeKind << "\",\"time\":" << timeJson;
    out << ",\"utcOffsets\":" << UtcOffsetsJson(prices.dates.offsets);
    out << ",\"open\":" << (prices.open.empty() ? "null" : Encoded(prices.open));
    out << ",\"high\":" << Encoded(prices.high);
    out << ",\"low\":" << Encoded(prices.low);
    out << ",\"close\":" << Encoded(prices.close);
    out << ",\"volume\":" << (prices.volume.empty() ? "null" : Encoded(prices.volume));
    // The momentum the points' strengths are measured on, for the page's pane.
    const std::vector<double> momentum = qorb::Momentum(prices.close, options.momentum);
    out << ",\"momentum\":" << Encoded(std::vector<float>(momentum.begin(), momentum.end()));
    out << ",\"strokes\":" << ChainJson(analysis.strokes) << ",\"segments\":" << ChainJson(analysis.segments)
        << ",\"majorSegments\":" << ChainJson(analysis.majorSegments);
    out << ",\"segmentZones\":" << ZonesJson(analysis.zones) << ",\"majorZones\":" << ZonesJson(analysis.majorZones);
    out << ",\"fractals\":" << FractalMarks(analysis).Json()
        << ",\"segmentCandidates\":" << SegmentCandidates(analysis).Json()
        << ",\"withdrawnStrokeEnds\":" << WithdrawnEnds(analysis).Json();
    out << ",\"points\":" << PointsJson(options.points);
    out << "}";
}

}  // namespace qorb::tool

namespace qorb::tool {
namespace {

template <class T>
void Put(PayloadGroup::Column& column, T value) {
    column.bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
PayloadGroup::Column ColumnOf(std::string name, const std::vector<T>& values) {
    return {std::move(name), sizeof(T),
            std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T))};
}

PayloadGroup MarksGroup(std::string name, const Marks& marks) {
    return {std::move(name), marks.position.size(),
            {ColumnOf("position", marks.position), ColumnOf("kind", marks.kind), ColumnOf("price", marks.price)}, ""};
}

// The columns of ChainJson.
PayloadGroup ChainGroup(std::string name, const std::vector<qorb::Move>& moves) {
    PayloadGroup group{std::move(name), 0, {{"position", 4, {}}, {"price", 4, {}}}, ""};
    std::int32_t last = -1;
    bool provisionalLast = false;
    for (const qorb::Move& move : moves) {
        if (move.status == qorb::Status::kWithdrawn) continue;
        if (group.count == 0 || static_cast<std::size_t>(last) != move.startBar) {
            Put(group.columns[0], static_cast<std::int32_t>(move.startBar));
            Put(group.columns[1], move.startPrice);
            ++group.count;
            provisionalLast = false;
        }
        last = static_cast<std::int32_t>(move.endBar);
        Put(group.columns[0], last);
        Put(group.columns[1], move.endPrice);
        ++group.count;
        provisionalLast = move.status == qorb::Status::kProvisional;
    }
    group.flags = fmt::format(R"(,"provisionalLast":{})", provisionalLast);
    return group;
}

// The columns of ZonesJson.
PayloadGroup ZonesGroup(std::string name, const std::vector<qorb::Zone>& zones) {
    PayloadGroup group{std::move(name), zones.size(),
                       {{"start", 4, {}}, {"end", 4, {}}, {"legCount", 4, {}}, {"bandTop", 4, {}},
                        {"bandBottom", 4, {}}, {"rangeHigh", 4, {}}, {"rangeLow", 4, {}}}, ""};
    for (const qorb::Zone& z : zones) {
        Put(group.columns[0], static_cast<std::int32_t>(z.startBar));
        Put(group.columns[1], static_cast<std::int32_t>(z.endBar));
        Put(group.columns[2], static_cast<std::int32_t>(z.legCount));
        Put(group.columns[3], z.bandTop);
        Put(group.columns[4], z.bandBottom);
        Put(group.columns[5], z.rangeHigh);
        Put(group.columns[6], z.rangeLow);
    }
    return group;
}

// The columns of PointsJson.
PayloadGroup PointsGroup(const std::vector<qorb::Point>& points) {
    PayloadGroup group{"points", points.size(),
                       {{"bar", 4, {}}, {"kind", 4, {}}, {"level", 4, {}}, {"provisional", 4, {}}, {"price", 4, {}},
                        {"zone", 4, {}}, {"firstStart", 4, {}}, {"firstEnd", 4, {}}, {"secondStart", 4, {}},
                        {"secondEnd", 4, {}}, {"firstStrength", 8, {}}, {"secondStrength", 8, {}}}, ""};
    for (const qorb::Point& p : points) {
        auto& c = group.columns;
        Put(c[0], static_cast<std::int32_t>(p.bar));
        Put(c[1], static_cast<std::int32_t>(p.kind));
        Put(c[2], static_cast<std::int32_t>(p.level));
        Put(c[3], static_cast<std::int32_t>(p.status == qorb::Status::kProvisional ? 1 : 0));
        Put(c[4], p.price);
        Put(c[5], static_cast<std::int32_t>(p.zone));
        Put(c[6], static_cast<std::int32_t>(p.first.startBar));
        Put(c[7], static_cast<std::int32_t>(p.first.endBar));
        Put(c[8], static_cast<std::int32_t>(p.second.startBar));
        Put(c[9], static_cast<std::int32_t>(p.second.endBar));
        Put(c[10], p.firstStrength);
        Put(c[11], p.secondStrength);
    }
    return group;
}

}  // namespace

std::vector<PayloadGroup> PayloadGroups(const qorb::Analysis& analysis, const std::vector<qorb::Point>& points) {
    std::vector<PayloadGroup> groups;
    groups.push_back(ChainGroup("strokes", analysis.strokes));
    groups.push_back(ChainGroup("segments", analysis.segments));
    groups.push_back(ChainGroup("majorSegments", analysis.majorSegments));
    groups.push_back(ZonesGroup("segmentZones", analysis.zones));
    groups.push_back(ZonesGroup("majorZones", analysis.majorZones));
    groups.push_back(MarksGroup("fractals", FractalMarks(analysis)));
    groups.push_back(MarksGroup("segmentCandidates", SegmentCandidates(analysis)));
    groups.push_back(MarksGroup("withdrawnStrokeEnds", WithdrawnEnds(analysis)));
    groups.push_back(PointsGroup(points));
    return groups;
}

std::string PayloadStateJson(const qorb::State& state) { return StateJson(state); }

}  // namespace qorb::tool
