// Table functions that build strokes: 2 on the loaded bars, 94 after loading
// bars and marking fractals in the same call.
#pragma once

#include "context/analysis_context.h"
#include "plugin/host_call.h"

namespace qorb {

void MarkStrokeEnds(AnalysisContext& context, const HostCall& call);  // 2
void LoadStrokeEnds(AnalysisContext& context, const HostCall& call);  // 94

}  // namespace qorb
