#include "tools/qorb/analysis.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

#include "api/column_plan.h"
#include "plugin/function_registry.h"

namespace qorb::tool {
namespace {

// One call of the standard formula, and the column it shows in `qorb analyze`
// (none for the calls that only build).
struct Step {
    const FunctionInfo* function;
    const ColumnPlan* plan;
};

// The standard formula, derived from the column plan of the analysis API and
// the function registry: each stage through the call that runs it, each zone
// fill right after the call that built the zones it reads, the readers of the
// bars last. Functions the table lacks are left out.
std::vector<Step> StandardSteps() {
    std::vector<Step> steps;
    const auto plans = ColumnPlans();
    auto planOf = [&](Output output, Read read) -> const ColumnPlan* {
        for (const ColumnPlan& plan : plans) {
            if (plan.output == output && plan.read == read) return &plan;
        }
        return nullptr;
    };
    auto stage = [&](Stage s) {
        if (const FunctionInfo* f = FunctionRunning(s)) steps.push_back({f, planOf(f->output, Read::kAtEnd)});
    };
    auto fills = [&](Read read) {
        for (const ColumnPlan& plan : plans) {
            if (plan.read != read) continue;
            if (const FunctionInfo* f = FunctionWriting(plan.output)) steps.push_back({f, &plan});
        }
    };
    stage(Stage::kMarkFractals);
    stage(Stage::kMarkStrokes);
    stage(Stage::kMarkSegments);
    stage(Stage::kFindZones);
    fills(Read::kAfterSegmentZones);
    stage(Stage::kMarkSegmentCandidates);
    stage(Stage::kMarkMajorSegments);
    stage(Stage::kFindMajorZones);
    fills(Read::kAfterMajorZones);
    for (const ColumnPlan& plan : plans) {
        if (plan.read != Read::kAtEnd) continue;
        const bool shown = std::any_of(steps.begin(), steps.end(), [&](const Step& s) { return s.plan == &plan; });
        if (const FunctionInfo* f = FunctionWriting(plan.output); f != nullptr && !shown) steps.push_back({f, &plan});
    }
    return steps;
}

float ParameterValue(const AnalysisOptions& options, Parameter parameter) {
    switch (parameter) {
        case Parameter::kStrokeRule: return static_cast<float>(options.strokeRule);
        case Parameter::kSeparationTest: return static_cast<float>(options.separation);
        case Parameter::kZoneMode: return static_cast<float>(options.zoneMode);
        default: return 0.0F;
    }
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
    for (const Step& step : StandardSteps()) {
        FormulaCall call{step.function->number, {}, step.plan != nullptr ? std::string(step.plan->name) : step.function->name, 0};
        // A formula passes the first parameter in the third series, the second in the second.
        if (step.function->series == Series::kParameters && step.function->third != Parameter::kSegmentVariant &&
            step.function->third != Parameter::kNone) {
            call.parameters.push_back(ParameterValue(options, step.function->third));
            if (step.function->second != Parameter::kNone) {
                call.parameters.push_back(ParameterValue(options, step.function->second));
            }
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

Analysis Analyze(const PriceFile& prices, const AnalysisOptions& options) {
    Analysis analysis;
    analysis.options = options;
    AnalysisContext context;
    const auto steps = StandardSteps();
    const auto calls = StandardFormula(options);
    const auto buildsZones = [](const FormulaCall& call, Stage stage) {
        const FunctionInfo* f = FindFunction(call.number);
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
    for (const ColumnPlan& plan : ColumnPlans()) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].plan != &plan) continue;
            analysis.columns.push_back(std::move(columns[i]));
            analysis.sources.push_back({steps[i].function->number, plan.read == Read::kAfterMajorZones});
        }
    }
    return analysis;
}

qorb::Options ApiOptions(const AnalysisOptions& options) {
    return qorb::Options{static_cast<qorb::StrokeRule>(options.strokeRule),
                         static_cast<qorb::SeparationTest>(options.separation),
                         options.zoneMode == 1 ? qorb::ZoneMode::kWholeRange : qorb::ZoneMode::kPerSegment};
}

qorb::Analysis AnalyzeFile(const PriceFile& prices, const qorb::Options& options) {
    return qorb::Analyze(prices.high, prices.low, prices.close, options);
}

std::vector<Column> AnalysisColumns(const qorb::Analysis& analysis) {
    std::vector<Column> columns;
    columns.reserve(analysis.columns.size());
    for (const qorb::BarColumn& bar : analysis.columns) {
        columns.push_back(Column::BorrowedNumbers(std::string(bar.name), bar.values, bar.written));
    }
    return columns;
}

std::string BarLabel(const PriceFile& prices, std::size_t position) {
    if (position < prices.dates.size()) return prices.dates[position];
    return std::to_string(position);
}

std::vector<Column> PriceColumns(const PriceFile& prices) {
    std::vector<Column> columns;
    if (!prices.dates.empty()) columns.push_back(Column::BorrowedDates("date", prices.dates));
    if (!prices.open.empty()) columns.push_back(Column::BorrowedNumbers("open", prices.open));
    columns.push_back(Column::BorrowedNumbers("high", prices.high));
    columns.push_back(Column::BorrowedNumbers("low", prices.low));
    columns.push_back(Column::BorrowedNumbers("close", prices.close));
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
