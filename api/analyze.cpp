// Analyze and AnalyzeState: the stages in the order of the host's standard
// formula, the per-bar columns written by the same writers as the table
// functions, and the structure decoded from the marks the stages leave.
#include <algorithm>
#include <stdexcept>

#include "api/column_plan.h"
#include "api/decode.h"
#include "context/analysis_context.h"
#include "outputs/outputs.h"
#include "qorb/analysis.h"

namespace qorb {
namespace {

void CheckLengths(std::span<const float> high, std::span<const float> low, std::span<const float> close) {
    if (high.size() != low.size() || high.size() != close.size()) {
        throw std::invalid_argument("qorb::Analyze: high, low and close must have the same length (" +
                                    std::to_string(high.size()) + ", " + std::to_string(low.size()) + ", " +
                                    std::to_string(close.size()) + ")");
    }
    if (high.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::invalid_argument("qorb::Analyze: more than 2^31 - 1 bars");
    }
}

BarColumn WriteColumn(const ColumnPlan& plan, const AnalysisContext& context, std::size_t n) {
    BarColumn column{plan.name, std::vector<float>(n, 0.0F), std::vector<std::uint8_t>(n, 0)};
    WriteOutput(plan.output, context, SeriesOut{column.values.data(), column.written.data(), static_cast<std::int32_t>(n)});
    // A column written everywhere needs no mask.
    if (std::all_of(column.written.begin(), column.written.end(), [](std::uint8_t w) { return w != 0; })) {
        column.written.clear();
        column.written.shrink_to_fit();
    }
    return column;
}

// The stages up to the segment zones, as functions 1, 2, 3 and 4 of the
// standard formula run them.
void BuildToSegmentZones(AnalysisContext& context, std::span<const float> high, std::span<const float> low,
                         std::span<const float> close, const Options& options, bool findZones) {
    const auto n = static_cast<std::int32_t>(high.size());
    context.LoadBars(n, high.data(), low.data(), close.data());
    context.MarkFractals();
    if (n < kOneBar) return;
    context.MarkStrokes(static_cast<std::int32_t>(options.strokeRule), static_cast<std::int32_t>(options.separation));
    context.MarkSegments(0);
    if (findZones && n >= kZoneMinimumBars) context.FindZones(static_cast<std::int32_t>(options.zoneMode));
}

}  // namespace

Analysis Analyze(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                 const Options& options) {
    CheckLengths(high, low, close);
    const std::size_t n = high.size();
    const auto length = static_cast<std::int32_t>(n);
    Analysis analysis;
    analysis.options = options;
    analysis.bars = n;

    AnalysisContext context;
    BuildToSegmentZones(context, high, low, close, options, true);
    std::vector<BarColumn> zoneColumns, majorZoneColumns;
    for (const ColumnPlan& plan : ColumnPlans()) {
        if (plan.read == Read::kAfterSegmentZones) zoneColumns.push_back(WriteColumn(plan, context, n));
    }
    const bool perSegment = options.zoneMode != ZoneMode::kWholeRange;
    const std::size_t segmentZoneCount = context.zones.size();
    std::vector<SegmentRecord> segmentList = context.segments;
    std::vector<ZoneRecord> segmentZones = context.zones;

    if (length >= kOneBar) context.MarkSegmentCandidates();
    context.MarkMajorSegments();
    const bool majorZones = length >= kMajorZoneMinimumBars;
    if (majorZones) context.FindMajorZones();
    for (const ColumnPlan& plan : ColumnPlans()) {
        if (plan.read == Read::kAfterMajorZones) majorZoneColumns.push_back(WriteColumn(plan, context, n));
    }
    (void)segmentZoneCount;

    // The bar fields are final once their stage has run, so they are read last.
    for (const ColumnPlan& plan : ColumnPlans()) {
        if (plan.read == Read::kAtEnd) analysis.columns.push_back(WriteColumn(plan, context, n));
    }
    for (BarColumn& column : zoneColumns) analysis.columns.push_back(std::move(column));
    for (BarColumn& column : majorZoneColumns) analysis.columns.push_back(std::move(column));

    analysis.fractals = DecodeFractals(context.bars);
    analysis.strokes = DecodeStrokes(context.bars);
    analysis.segments = DecodeSegments(context.bars);
    analysis.zones = DecodeZones(segmentZones, segmentList, analysis.segments, perSegment);
    analysis.majorSegments = DecodeMajorSegments(context.bars);
    if (majorZones) analysis.majorZones = DecodeZones(context.zones, context.segments, analysis.majorSegments, true);
    analysis.state = StateAtLastBar(context.bars, close, analysis.strokes, analysis.segments, analysis.majorSegments,
                                    analysis.zones, perSegment);
    return analysis;
}

State AnalyzeState(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                   const Options& options) {
    CheckLengths(high, low, close);
    AnalysisContext context;
    // Whole-range zones belong to no segment, so the state has no use for them;
    // nor for segment candidates or major zones, which change no mark the
    // state reads.
    const bool perSegment = options.zoneMode != ZoneMode::kWholeRange;
    BuildToSegmentZones(context, high, low, close, options, perSegment);
    const auto strokes = DecodeStrokes(context.bars, /*withdrawn=*/false);
    const auto segments = DecodeSegments(context.bars);
    const auto zones = perSegment ? DecodeZones(context.zones, context.segments, segments, true) : std::vector<Zone>{};
    context.MarkMajorSegments();
    const auto majorSegments = DecodeMajorSegments(context.bars);
    return StateAtLastBar(context.bars, close, strokes, segments, majorSegments, zones, perSegment);
}

const BarColumn* Analysis::Column(std::string_view name) const noexcept {
    for (const BarColumn& column : columns) {
        if (column.name == name) return &column;
    }
    return nullptr;
}

Place PlaceAgainst(float price, const Zone& zone) noexcept {
    if (price > zone.bandTop) return Place::kAbove;
    if (price < zone.bandBottom) return Place::kBelow;
    return Place::kInside;
}

}  // namespace qorb
