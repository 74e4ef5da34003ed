#include "tools/qorb/analysis.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "plugin/function_registry.h"

namespace qorb::tool {
namespace {

enum class Group { Bars, SegmentZones, MajorZones };

struct Step {
    std::uint16_t number;
    Group group;
    int rank;  // place of the column in the output; negative: the call writes nothing
};

constexpr std::uint16_t kBuildZones = 4;
constexpr std::uint16_t kBuildMajorZones = 23;

// Call order. The zone fields of each group: band top, bottom and middle,
// range high and low, zone number, leg count and kind.
constexpr Step kStandardSteps[] = {
    {1, Group::Bars, 4},
    {2, Group::Bars, 7},
    {3, Group::Bars, 11},
    {kBuildZones, Group::Bars, -1},
    {10, Group::SegmentZones, 20},
    {9, Group::SegmentZones, 21},
    {11, Group::SegmentZones, 22},
    {6, Group::SegmentZones, 23},
    {24, Group::SegmentZones, 24},
    {33, Group::SegmentZones, 25},
    {34, Group::SegmentZones, 26},
    {14, Group::SegmentZones, 27},
    {98, Group::Bars, 12},
    {22, Group::Bars, 14},
    {kBuildMajorZones, Group::Bars, -1},
    {29, Group::MajorZones, 30},
    {28, Group::MajorZones, 31},
    {30, Group::MajorZones, 32},
    {25, Group::MajorZones, 33},
    {24, Group::MajorZones, 34},
    {33, Group::MajorZones, 35},
    {34, Group::MajorZones, 36},
    {14, Group::MajorZones, 37},
    {12, Group::Bars, 13},
    {13, Group::Bars, 10},
    {31, Group::Bars, 8},
    {32, Group::Bars, 9},
    {15, Group::Bars, 3},
    {16, Group::Bars, 1},
    {17, Group::Bars, 2},
    {20, Group::Bars, 5},
    {21, Group::Bars, 6},
};

// Bars a major zone needs before function 23 builds anything; below it the
// zone list still holds the segment zones.
constexpr std::size_t kMajorZoneBars = 64;

// The range fills read whichever zones were built last, so their columns are
// named by the group they are read for: the function's own name (say
// "major_zone_range_low" or "zone_number") with its group word replaced by
// "zone_" after function 4 and "major_zone_" after function 23.
std::string ColumnName(const FunctionInfo& function, Group group) {
    std::string_view name = function.name;
    if (group == Group::Bars) return std::string(name);
    for (const std::string_view word : {"major_", "zone_"}) {
        if (name.substr(0, word.size()) == word) name.remove_prefix(word.size());
    }
    return (group == Group::MajorZones ? "major_zone_" : "zone_") + std::string(name);
}

std::vector<std::pair<const Step*, const FunctionInfo*>> AvailableSteps() {
    std::vector<std::pair<const Step*, const FunctionInfo*>> steps;
    for (const Step& step : kStandardSteps) {
        if (const FunctionInfo* function = FindFunction(step.number)) steps.emplace_back(&step, function);
    }
    return steps;
}

std::string EndDirection(const std::vector<BarRecord>& bars, auto isTop, auto isBottom) {
    for (auto bar = bars.rbegin(); bar != bars.rend(); ++bar) {
        if (isTop(*bar)) return "up";
        if (isBottom(*bar)) return "down";
    }
    return "";
}

}  // namespace

std::vector<FormulaCall> StandardFormula(const AnalysisOptions& options) {
    std::vector<FormulaCall> calls;
    for (const auto& [step, function] : AvailableSteps()) {
        FormulaCall call{step->number, {}, ColumnName(*function, step->group), 0};
        if (step->number == 2) {
            call.parameters = {static_cast<float>(options.strokeRule), static_cast<float>(options.separationRule)};
        } else if (step->number == kBuildZones) {
            call.parameters = {static_cast<float>(options.zoneMode)};
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

Analysis Analyze(const PriceFile& prices, const AnalysisOptions& options) {
    Analysis analysis;
    analysis.options = options;
    AnalysisContext context;
    const auto steps = AvailableSteps();
    const auto calls = StandardFormula(options);
    auto columns = RunFormula(context, prices, calls, [&](const FormulaCall& call, const AnalysisContext& after) {
        if (call.number == kBuildZones) analysis.segmentZones = after.CopyZones();
        if (call.number == kBuildMajorZones && prices.size() >= kMajorZoneBars) {
            analysis.majorZones = after.CopyZones();
        }
    });
    analysis.bars = context.CopyBars();

    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].first->rank >= 0) shown.push_back(i);
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [&](std::size_t a, std::size_t b) { return steps[a].first->rank < steps[b].first->rank; });
    for (const std::size_t i : shown) {
        analysis.columns.push_back(std::move(columns[i]));
        analysis.sources.push_back({steps[i].first->number, steps[i].first->group == Group::MajorZones});
    }
    return analysis;
}

std::vector<Column> PriceColumns(const PriceFile& prices) {
    std::vector<Column> columns;
    if (!prices.dates.empty()) columns.push_back(Column::Texts("date", prices.dates.Texts()));
    if (!prices.open.empty()) columns.push_back(Column::Numbers("open", prices.open));
    columns.push_back(Column::Numbers("high", prices.high));
    columns.push_back(Column::Numbers("low", prices.low));
    columns.push_back(Column::Numbers("close", prices.close));
    return columns;
}

std::string LastStrokeDirection(const std::vector<BarRecord>& bars) {
    return EndDirection(
        bars,
        [](const BarRecord& b) { return b.strokeMark == mark::kTop || b.strokeMark == mark::kProvisionalTop; },
        [](const BarRecord& b) { return b.strokeMark == mark::kBottom || b.strokeMark == mark::kProvisionalBottom; });
}

std::string LastSegmentDirection(const std::vector<BarRecord>& bars) {
    return EndDirection(
        bars,
        [](const BarRecord& b) {
            return b.segmentMark == segment_mark::kTop || b.segmentMark == segment_mark::kProvisionalTop;
        },
        [](const BarRecord& b) {
            return b.segmentMark == segment_mark::kBottom || b.segmentMark == segment_mark::kProvisionalBottom;
        });
}

std::optional<ZoneRecord> LatestZone(const std::vector<ZoneRecord>& zones) {
    std::optional<ZoneRecord> latest;
    for (const ZoneRecord& zone : zones) {
        if (!latest || zone.endIndex >= latest->endIndex) latest = zone;
    }
    return latest;
}

std::string PlaceAgainstBand(float price, const ZoneRecord& zone) {
    if (price > zone.bandTop) return "above";
    if (price < zone.bandBottom) return "below";
    return "inside";
}

}  // namespace qorb::tool
