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

// Writes one column into `column`, reusing its storage.
void WriteColumn(const ColumnPlan& plan, const AnalysisContext& context, std::size_t n, BarColumn& column) {
    column.name = plan.name;
    const auto length = static_cast<std::int32_t>(n);
    // A field of every bar fills the whole column (the bar list holds n bars),
    // and so does a zone fill that writes its fill value first: no mask to
    // keep, no zeros to write first.
    const bool everyBar = KindOf(plan.output) == OutputKind::kEachBar && plan.output != Output::kStrokeTopLine &&
                          plan.output != Output::kStrokeBottomLine && context.bars.size() == n;
    const ZoneFill* fill = ZoneFillOf(plan.output);
    const bool filled = fill != nullptr && fill->fill.has_value() && length >= fill->minimumBars && length > 0;
    if (everyBar || filled) {
        column.values.resize(n);
        column.written.clear();
        WriteOutput(plan.output, context, SeriesOut{column.values.data(), nullptr, length});
        return;
    }
    column.values.assign(n, 0.0F);
    // The column's own mask is written in place (its storage reused from the
    // last call), so no copy of n bytes follows.
    std::vector<std::uint8_t>& written = column.written;
    written.assign(n, 0);
    WriteOutput(plan.output, context, SeriesOut{column.values.data(), written.data(), length});
    // A column written everywhere needs no mask.
    if (std::all_of(written.begin(), written.end(), [](std::uint8_t w) { return w != 0; })) written.clear();
}

// The stages up to the segment zones, as functions 1, 2, 3 and 4 of the
// standard formula run them.
void BuildToSegmentZones(AnalysisContext& context, std::span<const float> high, std::span<const float> low,
                         std::span<const float> close, const Options& options, bool findZones) {
    const auto n = static_cast<std::int32_t>(high.size());
    // A fresh analysis in reused memory: what an earlier call left must not reach this one.
    context.bars.clear();
    context.downLegs.clear();
    context.upLegs.clear();
    context.segments.clear();
    context.zones.clear();
    context.LoadBars(n, high.data(), low.data(), close.data());
    context.MarkFractals();
    if (n < kOneBar) return;
    context.MarkStrokes(static_cast<std::int32_t>(options.strokeRule), static_cast<std::int32_t>(options.separation));
    context.MarkSegments(0);
    if (findZones && n >= kZoneMinimumBars) context.FindZones(static_cast<std::int32_t>(options.zoneMode));
}

}  // namespace

struct Analyzer::Work {
    AnalysisContext context;
    std::vector<SegmentRecord> segmentList;
    std::vector<ZoneRecord> segmentZones;
    std::vector<Move> strokes, segments, majorSegments;  // the state alone decodes into these
    std::vector<Zone> zones;
};

Analyzer::Analyzer() : work_(std::make_unique<Work>()) {}
Analyzer::~Analyzer() = default;
Analyzer::Analyzer(Analyzer&&) noexcept = default;
Analyzer& Analyzer::operator=(Analyzer&&) noexcept = default;

Analysis Analyzer::Analyze(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                           const Options& options) {
    Analysis analysis;
    Analyze(high, low, close, options, analysis);
    return analysis;
}

void Analyzer::Analyze(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                       const Options& options, Analysis& analysis) {
    CheckLengths(high, low, close);
    if (!work_) work_ = std::make_unique<Work>();
    const std::size_t n = high.size();
    const auto length = static_cast<std::int32_t>(n);
    analysis.options = options;
    analysis.bars = n;
    const auto plans = ColumnPlans();
    analysis.columns.resize(plans.size());
    // Columns keep the plan's order; each is written when its plan says it is read.
    auto writeColumns = [&](Read read) {
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (plans[i].read == read) WriteColumn(plans[i], work_->context, n, analysis.columns[i]);
        }
    };

    AnalysisContext& context = work_->context;
    BuildToSegmentZones(context, high, low, close, options, true);
    writeColumns(Read::kAfterSegmentZones);
    const bool perSegment = options.zoneMode != ZoneMode::kWholeRange;
    work_->segmentList.assign(context.segments.begin(), context.segments.end());
    work_->segmentZones.assign(context.zones.begin(), context.zones.end());

    if (length >= kOneBar) context.MarkSegmentCandidates();
    context.MarkMajorSegments();
    const bool majorZones = length >= kMajorZoneMinimumBars;
    if (majorZones) context.FindMajorZones();
    writeColumns(Read::kAfterMajorZones);
    // The bar fields are final once their stage has run, so they are read last.
    writeColumns(Read::kAtEnd);

    DecodeFractals(context.bars, analysis.fractals);
    DecodeStrokes(context.bars, true, analysis.strokes);
    DecodeSegments(context.bars, analysis.segments);
    DecodeZones(work_->segmentZones, work_->segmentList, analysis.segments, perSegment, analysis.zones);
    DecodeMajorSegments(context.bars, analysis.majorSegments);
    analysis.majorZones.clear();
    if (majorZones) DecodeZones(context.zones, context.segments, analysis.majorSegments, true, analysis.majorZones);
    analysis.state = StateAtLastBar(context.bars, close, analysis.strokes, analysis.segments, analysis.majorSegments,
                                    analysis.zones, perSegment);
}

State Analyzer::AnalyzeState(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                             const Options& options) {
    CheckLengths(high, low, close);
    if (!work_) work_ = std::make_unique<Work>();
    AnalysisContext& context = work_->context;
    // Whole-range zones belong to no segment, so the state has no use for them;
    // nor for segment candidates or major zones, which change no mark the
    // state reads.
    const bool perSegment = options.zoneMode != ZoneMode::kWholeRange;
    BuildToSegmentZones(context, high, low, close, options, perSegment);
    Work& w = *work_;
    DecodeStrokes(context.bars, /*withdrawn=*/false, w.strokes);
    DecodeSegments(context.bars, w.segments);
    w.zones.clear();
    if (perSegment) DecodeZones(context.zones, context.segments, w.segments, true, w.zones);
    context.MarkMajorSegments();
    DecodeMajorSegments(context.bars, w.majorSegments);
    return StateAtLastBar(context.bars, close, w.strokes, w.segments, w.majorSegments, w.zones, perSegment);
}

Analysis Analyze(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                 const Options& options) {
    return Analyzer().Analyze(high, low, close, options);
}

State AnalyzeState(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                   const Options& options) {
    return Analyzer().AnalyzeState(high, low, close, options);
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
