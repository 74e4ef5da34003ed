/*
 * Runs the standard formula the way the host does and gathers what it leaves behind, so tests can
 * hold the analysis API to it. Analyze feeds each call through RunFormula with a callback that
 * copies the context's zones right after the calls that finish zone building, then copies the bars
 * once every call has run, and finally reorders the columns to follow the column plan. The
 * remaining functions read those results: the last stroke or segment direction, the zone reaching
 * furthest right, and where a price sits against a band.
 */
#include "tests/tool/host_path.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

#include "api/column_plan.h"
#include "plugin/function_registry.h"

namespace qorb::tool {
namespace {

// Walks back from the last bar and stops at the first one that passes either test; a bar passing
// both counts as a top. No match, or no bars, gives "".
std::string EndDirection(const std::vector<detail::BarRecord>& bars, auto isTop, auto isBottom) {
    for (auto bar = bars.rbegin(); bar != bars.rend(); ++bar) {
        if (isTop(*bar)) return "up";
        if (isBottom(*bar)) return "down";
    }
    return "";
}

}  // namespace

Analysis Analyze(const PriceFile& prices, const AnalysisOptions& options) {
    Analysis analysis;
    analysis.options = options;
    detail::AnalysisContext context;
    const std::vector<StandardStep> steps = StandardSteps();
    const auto calls = StandardFormula(options);
    // A call counts only when its function's final stage is the one asked for; a number with no
    // registered function, or a function with no stages, never matches.
    const auto buildsZones = [](const FormulaCall& call, detail::Stage stage) {
        const detail::FunctionInfo* f = detail::FindFunction(call.number);
        return f != nullptr && !f->stages.Empty() && f->stages.Last() == stage;
    };
    auto columns = RunFormula(context, prices, calls, [&](const FormulaCall& call, const detail::AnalysisContext& after) {
        // The copy has to happen here, because later calls go on changing the context's zones. If
        // more than one call matches, the last one's copy is kept. Major zones are copied only
        // when the file has at least kMajorZoneMinimumBars bars; otherwise the field stays empty.
        if (buildsZones(call, detail::Stage::kFindZones)) analysis.segmentZones = after.CopyZones();
        if (buildsZones(call, detail::Stage::kFindMajorZones) &&
            prices.size() >= static_cast<std::size_t>(detail::kMajorZoneMinimumBars)) {
            analysis.majorZones = after.CopyZones();
        }
    });
    analysis.bars = context.CopyBars();

    // Columns in the order of the column plan.
    for (const detail::ColumnPlan& plan : detail::ColumnPlans()) {
        // The index i serves for both steps and columns, so the i-th column is taken to come from
        // the i-th standard step. A column whose step matches no plan is never added, and each is
        // moved out, so it can be used only once.
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].plan != &plan) continue;
            analysis.columns.push_back(std::move(columns[i]));
            // The flag is true only for plans that read after the major zones, which sets the
            // column apart from the same function read after the segment zones.
            analysis.sources.push_back({steps[i].function->number, plan.read == detail::Read::kAfterMajorZones});
        }
    }
    return analysis;
}

qorb::Options ApiOptions(const AnalysisOptions& options) {
    // The rule and separation integers are cast straight to the API enums, so they must use the
    // same values. A zone mode of 1 selects the whole range, and any other value selects
    // per-segment zones.
    return qorb::Options{static_cast<qorb::StrokeRule>(options.strokeRule),
                         static_cast<qorb::SeparationTest>(options.separation),
                         options.zoneMode == 1 ? qorb::ZoneMode::kWholeRange : qorb::ZoneMode::kPerSegment};
}

std::string LastStrokeDirection(const std::vector<detail::BarRecord>& bars) {
    return EndDirection(
        bars,
        [](const detail::BarRecord& b) { return b.strokeMark == detail::mark::kTop || b.strokeMark == detail::mark::kProvisionalTop; },
        [](const detail::BarRecord& b) { return b.strokeMark == detail::mark::kBottom || b.strokeMark == detail::mark::kProvisionalBottom; });
}

std::string LastSegmentDirection(const std::vector<detail::BarRecord>& bars) {
    return EndDirection(
        bars,
        [](const detail::BarRecord& b) {
            return b.segmentMark == detail::segment_mark::kTop || b.segmentMark == detail::segment_mark::kProvisionalTop;
        },
        [](const detail::BarRecord& b) {
            return b.segmentMark == detail::segment_mark::kBottom || b.segmentMark == detail::segment_mark::kProvisionalBottom;
        });
}

std::optional<detail::ZoneRecord> LatestZone(const std::vector<detail::ZoneRecord>& zones) {
    std::optional<detail::ZoneRecord> latest;
    for (const detail::ZoneRecord& zone : zones) {
        // Using >= makes a later zone win a tie on endIndex. An empty list returns an empty
        // optional.
        if (!latest || zone.endIndex >= latest->endIndex) latest = zone;
    }
    return latest;
}

// Both band edges count as inside. A NaN price fails both comparisons, so it also lands on
// "inside".
std::string PlaceAgainstBand(float price, const detail::ZoneRecord& zone) {
    if (price > zone.bandTop) return "above";
    if (price < zone.bandBottom) return "below";
    return "inside";
}

// Draws from a fresh run of the analysis API on the prices, under the options stored in the
// analysis.
void WriteChart(std::ostream& out, const PriceFile& prices, const Analysis& analysis, const ChartOptions& options) {
    WriteChart(out, prices, AnalyzeFile(prices, ApiOptions(analysis.options)), options);
}

}  // namespace qorb::tool
