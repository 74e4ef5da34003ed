/*
 * Builds the standard formula in two passes: StandardSteps walks the analysis stages in a fixed
 * order and pairs each registry function found with the column plan it shows, and StandardFormula
 * turns each of those steps into a FormulaCall. A step names the column plan when it has one and
 * the function otherwise. Parameters come from AnalysisOptions, and only for functions in the
 * parameter series. Stages or outputs with no registered function drop out, so the list can be
 * shorter than the stage list.
 */
#include "tools/qorb/standard_formula.h"

#include <algorithm>

namespace qorb::tool {
namespace {

// Maps a parameter kind to the matching option as a float. Any other kind gives 0.
float ParameterValue(const AnalysisOptions& options, detail::Parameter parameter) {
    switch (parameter) {
        case detail::Parameter::kStrokeRule: return static_cast<float>(options.strokeRule);
        case detail::Parameter::kSeparationTest: return static_cast<float>(options.separation);
        case detail::Parameter::kZoneMode: return static_cast<float>(options.zoneMode);
        default: return 0.0F;
    }
}

}  // namespace

std::vector<StandardStep> StandardSteps() {
    std::vector<StandardStep> steps;
    const auto plans = detail::ColumnPlans();
    // Finds the first plan that matches both the output and the read point, or null when none
    // does.
    auto planOf = [&](detail::Output output, detail::Read read) -> const detail::ColumnPlan* {
        for (const detail::ColumnPlan& plan : plans) {
            if (plan.output == output && plan.read == read) return &plan;
        }
        return nullptr;
    };
    auto stage = [&](detail::Stage s) {
        // Adds a stage only when some function runs it. The step carries that function's at-end
        // plan, which can be null for calls that only build.
        if (const detail::FunctionInfo* f = detail::FunctionRunning(s)) steps.push_back({f, planOf(f->output, detail::Read::kAtEnd)});
    };
    auto fills = [&](detail::Read read) {
        for (const detail::ColumnPlan& plan : plans) {
            if (plan.read != read) continue;
            // Adds, in plan order, each plan read at this point whose output some function writes.
            // Plans with no writer are skipped.
            if (const detail::FunctionInfo* f = detail::FunctionWriting(plan.output)) steps.push_back({f, &plan});
        }
    };
    stage(detail::Stage::kMarkFractals);
    stage(detail::Stage::kMarkStrokes);
    stage(detail::Stage::kMarkSegments);
    stage(detail::Stage::kFindZones);
    // Placed right after the zone stage, so these fills read the zones that stage just built.
    fills(detail::Read::kAfterSegmentZones);
    stage(detail::Stage::kMarkSegmentCandidates);
    stage(detail::Stage::kMarkMajorSegments);
    stage(detail::Stage::kFindMajorZones);
    fills(detail::Read::kAfterMajorZones);
    // Adds the remaining at-end plans, the readers of the bars. A plan already attached to a stage
    // step is skipped, so each at-end plan appears at most once.
    for (const detail::ColumnPlan& plan : plans) {
        if (plan.read != detail::Read::kAtEnd) continue;
        const bool shown = std::any_of(steps.begin(), steps.end(), [&](const StandardStep& s) { return s.plan == &plan; });
        if (const detail::FunctionInfo* f = detail::FunctionWriting(plan.output); f != nullptr && !shown) steps.push_back({f, &plan});
    }
    return steps;
}

std::vector<FormulaCall> StandardFormula(const AnalysisOptions& options) {
    std::vector<FormulaCall> calls;
    for (const StandardStep& step : StandardSteps()) {
        FormulaCall call{step.function->number, {}, step.plan != nullptr ? std::string(step.plan->name) : step.function->name, 0};
        // A formula passes the first parameter in the third series, the second in the second.
        if (step.function->series == detail::Series::kParameters && step.function->third != detail::Parameter::kSegmentVariant &&
            step.function->third != detail::Parameter::kNone) {
            // The third parameter is pushed first and the second only after it. For example, third
            // kZoneMode and second kNone with zoneMode 1 gives parameters {1.0}.
            call.parameters.push_back(ParameterValue(options, step.function->third));
            if (step.function->second != detail::Parameter::kNone) {
                call.parameters.push_back(ParameterValue(options, step.function->second));
            }
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace qorb::tool
