#include "tests/tool/host_path.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

#include "api/column_plan.h"
#include "plugin/function_registry.h"

namespace qorb::tool {
namespace {

std::string EndDirection(const std::vector<BarRecord>& bars, auto isTop, auto isBottom) {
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
    AnalysisContext context;
    const std::vector<StandardStep> steps = StandardSteps();
    const auto calls = StandardFormula(options);
    const auto buildsZones = [](const FormulaCall& call, Stage stage) {
        const detail::FunctionInfo* f = detail::FindFunction(call.number);
        return f != nullptr && !f->stages.Empty() && f->stages.Last() == stage;
    };
    auto columns = RunFormula(context, prices, calls, [&](const FormulaCall& call, const AnalysisContext& after) {
        if (buildsZones(call, Stage::kFindZones)) analysis.segmentZones = after.CopyZones();
        if (buildsZones(call, Stage::kFindMajorZones) &&
            prices.size() >= static_cast<std::size_t>(kMajorZoneMinimumBars)) {
            analysis.majorZones = after.CopyZones();
        }
    });
    analysis.bars = context.CopyBars();

    // Columns in the order of the column plan.
    for (const detail::ColumnPlan& plan : detail::ColumnPlans()) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].plan != &plan) continue;
            analysis.columns.push_back(std::move(columns[i]));
            analysis.sources.push_back({steps[i].function->number, plan.read == detail::Read::kAfterMajorZones});
        }
    }
    return analysis;
}

qorb::Options ApiOptions(const AnalysisOptions& options) {
    return qorb::Options{static_cast<qorb::StrokeRule>(options.strokeRule),
                         static_cast<qorb::SeparationTest>(options.separation),
                         options.zoneMode == 1 ? qorb::ZoneMode::kWholeRange : qorb::ZoneMode::kPerSegment};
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

void WriteChart(std::ostream& out, const PriceFile& prices, const Analysis& analysis, const ChartOptions& options) {
    WriteChart(out, prices, AnalyzeFile(prices, ApiOptions(analysis.options)), options);
}

}  // namespace qorb::tool
