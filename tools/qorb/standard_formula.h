// The standard formula: the calls a chart of the whole structure makes, each
// stage through the call that runs it and each output it shows, derived from
// the function registry and the analysis API's column plan. The market
// benchmark runs it with `qorb run`; the tool's tests hold the analysis API to
// what it computes through the table functions.
#pragma once

#include <cstdint>
#include <vector>

#include "api/column_plan.h"
#include "plugin/function_registry.h"
#include "tools/qorb/formula.h"

namespace qorb::tool {

struct AnalysisOptions {
    std::int32_t strokeRule = 0;      // rule set of function 2, 0 to 8
    std::int32_t separation = 0;      // separation test of function 2 (the host's zoneRule), 0 to 3
    std::int32_t zoneMode = 0;        // function 4: 1 whole range, otherwise per segment
};

// The standard formula in call order: load and fractals (1), strokes (2),
// segments (3), zones (4) and the range fills that read them right away,
// segment candidates (98), major segments (22), major zones (23) and the range
// fills that read those, then the readers of the bar marks. Function 4 and
// function 23 each rebuild the zone list, so each group of fills comes right
// after the call that built its zones. Functions the table lacks are left out.
std::vector<FormulaCall> StandardFormula(const AnalysisOptions& options);

// One call of the standard formula, and the column it shows in `qorb analyze`
// (none for the calls that only build).
struct StandardStep {
    const detail::FunctionInfo* function;
    const detail::ColumnPlan* plan;
};

// The calls in order: each stage through the call that runs it, each zone
// fill right after the call that built the zones it reads, the readers of the
// bars last. Functions the table lacks are left out.
std::vector<StandardStep> StandardSteps();

}  // namespace qorb::tool
