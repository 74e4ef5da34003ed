// Table functions of the segment stages.
#pragma once

#include "context/analysis_context.h"
#include "plugin/host_call.h"

namespace qorb {

void ShowSegmentMarks(AnalysisContext& context, const HostCall& call);       // 3
void ShowSegmentCandidates(AnalysisContext& context, const HostCall& call);  // 98

}  // namespace qorb
