#include "strokes/stroke_functions.h"

namespace qorb {
namespace {

struct StrokeParameters {
    std::int32_t strokeRule;
    std::int32_t zoneRule;
};

// The rule set comes in the third series, the separation rule in the second.
StrokeParameters ParametersOf(const HostCall& call) {
    return {ParameterOf(call.inC), ParameterOf(call.inB)};
}

void WriteStrokeMarks(const AnalysisContext& context, const HostCall& call) {
    WriteEachBar(context, call, [](const BarRecord& b) { return b.strokeMark; });
}

}  // namespace

void MarkStrokeEnds(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    const StrokeParameters parameters = ParametersOf(call);
    context.MarkStrokes(parameters.strokeRule, parameters.zoneRule);
    WriteStrokeMarks(context, call);
}

// The second and third series are both prices and parameters here: the lows
// are the separation rule, the closes the rule set.
void LoadStrokeEnds(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    const StrokeParameters parameters = ParametersOf(call);
    context.LoadBars(call.dataLen, call.inA, call.inB, call.inC);
    context.MarkFractals();
    context.MarkStrokes(parameters.strokeRule, parameters.zoneRule);
    WriteStrokeMarks(context, call);
}

}  // namespace qorb
