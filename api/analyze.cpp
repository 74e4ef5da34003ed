// Analyze and AnalyzeState: the stages in the order of the host's standard
// formula, the per-bar columns written by the same writers as the table
// functions, and the structure decoded from the marks the stages leave.
#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "api/column_plan.h"
#include "api/decode.h"
#include "api/record_walks.h"
#include "context/analysis_context.h"
#include "context/limits.h"
#include "outputs/bar_walks.h"
#include "outputs/outputs.h"
#include "qorb/analysis.h"

namespace qorb {
using namespace detail;  // the core this file puts behind the public API
namespace {

void CheckLengths(std::span<const float> high, std::span<const float> low, std::span<const float> close) {
    if (high.size() != low.size() || high.size() != close.size()) {
        throw std::invalid_argument("qorb::Analyze: high, low and close must have the same length (" +
                                    std::to_string(high.size()) + ", " + std::to_string(low.size()) + ", " +
                                    std::to_string(close.size()) + ")");
    }
    if (high.size() > kMaxBars) {
        throw std::invalid_argument("qorb::Analyze: more than 2^31 - 1 bars");
    }
}

// A column written everywhere needs no mask.
void DropFullMask(BarColumn& column) {
    if (std::ranges::all_of(column.written, [](std::uint8_t w) { return w != 0; })) column.written.clear();
}

// Writes a zone fill's column, reusing its storage. A fill that writes its
// fill value first reaches every position: no mask to keep.
void WriteZoneColumn(const ColumnPlan& plan, const AnalysisContext& context, std::size_t n, BarColumn& column) {
    column.name = plan.name;
    const auto length = static_cast<std::int32_t>(n);
    const ZoneFill* fill = ZoneFillOf(plan.output);
    column.values.resize(n);
    if (fill->fill.has_value() && length >= fill->minimumBars && length > 0) {
        column.written.clear();
        WriteOutput(plan.output, context, SeriesOut{column.values.data(), nullptr, length});
        return;
    }
    column.written.resize(n);
    PaintKeptFill(plan.output, context, column.values.data(), column.written.data(), length);
    DropFullMask(column);
}

// The columns read from the bar list (the bar fields and what is walked from
// them) are written together, in one pass over the bars instead of one pass
// per column. The bar list holds one record per input bar.
constexpr std::size_t kWalkedCount =
    std::ranges::count(kColumnPlans, Read::kAtEnd, &ColumnPlan::read);

constexpr std::array<std::size_t, kWalkedCount> WalkedPlans() {
    std::array<std::size_t, kWalkedCount> walked{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < std::size(kColumnPlans); ++i) {
        if (kColumnPlans[i].read == Read::kAtEnd) walked[next++] = i;
    }
    return walked;
}
constexpr auto kWalked = WalkedPlans();
static_assert(std::ranges::all_of(kWalked, [](std::size_t i) {
    return KindOf(kColumnPlans[i].output) == OutputKind::kEachBar && kColumnPlans[i].output != Output::kLocalHour;
}), "a column read at the end is walked from the bars");
static_assert(std::ranges::all_of(kColumnPlans, [](const ColumnPlan& plan) {
    return plan.read == Read::kAtEnd || ZoneFillOf(plan.output) != nullptr;
}), "every other column is a zone fill");

// The position of the column that shows `output`.
constexpr std::size_t ColumnOf(Output output) {
    for (std::size_t i = 0; i < std::size(kColumnPlans); ++i) {
        if (kColumnPlans[i].output == output) return i;
    }
    throw std::logic_error("no column shows this output");  // at compile time: not a constant expression
}
constexpr std::size_t kMergedHighColumn = ColumnOf(Output::kMergedHigh);
constexpr std::size_t kMergedLowColumn = ColumnOf(Output::kMergedLow);
constexpr std::size_t kSegmentCandidateColumn = ColumnOf(Output::kSegmentCandidate);

// The column at a plan's position, or nullptr when the analysis has no columns.
const BarColumn* ColumnAt(const Analysis& analysis, std::size_t column) noexcept {
    return column < analysis.columns.size() ? &analysis.columns[column] : nullptr;
}

// The stretch of positions a stroke line wrote.
struct Stretch {
    std::size_t first = SIZE_MAX;
    std::size_t last = SIZE_MAX;
};

// Prepares a column for its walk: a walk that writes every position needs
// neither zeros first nor a mask; a stroke line writes one unbroken stretch,
// whose ends are recorded instead of a mask.
template <Output O>
auto WalkTarget(const ColumnPlan& plan, std::size_t n, BarColumn& column, Stretch& stretch) {
    column.name = plan.name;
    column.values.resize(n);
    column.written.clear();
    const auto length = static_cast<std::int32_t>(n);
    if constexpr (kWritesEveryPosition<O>) {
        return ValuesOut{column.values.data(), length};
    } else {
        return StretchOut{column.values.data(), length, &stretch.first, &stretch.last};
    }
}

// Zeros outside a stroke line's stretch, and the mask of it (none when it
// covers the whole column).
template <Output O>
void FinishWalked(BarColumn& column, const Stretch& stretch) {
    if constexpr (!kWritesEveryPosition<O>) {
        auto& values = column.values;
        const std::size_t n = values.size();
        if (stretch.first == SIZE_MAX) {
            std::ranges::fill(values, 0.0F);
            column.written.assign(n, 0);
            return;
        }
        std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(stretch.first), 0.0F);
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(stretch.last + 1), values.end(), 0.0F);
        if (stretch.first == 0 && stretch.last + 1 == n) return;
        column.written.assign(n, 0);
        std::fill(column.written.begin() + static_cast<std::ptrdiff_t>(stretch.first),
                  column.written.begin() + static_cast<std::ptrdiff_t>(stretch.last + 1), 1);
    }
}

// The columns read from the bar list and the records decoded from it, in one pass.
template <std::size_t... I, class... Decoders>
void WalkColumns(const AnalysisContext& context, std::span<BarColumn> columns, std::index_sequence<I...>,
                 Decoders&... decoders) {
    const std::size_t n = context.bars.size();
    std::tuple<BarWalk<kColumnPlans[kWalked[I]].output>...> walks{};
    std::array<Stretch, sizeof...(I)> stretches{};
    const std::tuple outs{WalkTarget<kColumnPlans[kWalked[I]].output>(kColumnPlans[kWalked[I]], n,
                                                                       columns[kWalked[I]], stretches[I])...};
    const BarRecord* bars = context.bars.data();
    for (std::size_t k = 0; k < n; ++k) {
        (std::get<I>(walks).Step(bars[k], k, std::get<I>(outs)), ...);
        (decoders.Step(bars[k], k), ...);
    }
    (FinishWalked<kColumnPlans[kWalked[I]].output>(columns[kWalked[I]], stretches[I]), ...);
}

// The segment stages and the segment zones, on bars with their strokes
// marked.
void BuildFromSegments(AnalysisContext& context, const Options& options, bool findZones) {
    const auto n = static_cast<std::int32_t>(context.bars.size());
    if (n < kOneBar) return;
    context.MarkSegments(0);
    if (findZones && n >= kZoneMinimumBars) context.FindZones(static_cast<std::int32_t>(options.zoneMode));
}

// The stages from the strokes to the segment zones, on loaded bars with their fractals marked.
void BuildFromStrokes(AnalysisContext& context, const Options& options, bool findZones) {
    if (context.bars.empty()) return;
    context.MarkStrokes(static_cast<std::int32_t>(options.strokeRule), static_cast<std::int32_t>(options.separation));
    BuildFromSegments(context, options, findZones);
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
    BuildFromStrokes(context, options, findZones);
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
    // Columns keep the plan's order; each zone column is written when its plan says it is read.
    auto writeZoneColumns = [&](Read read) {
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (plans[i].read == read) WriteZoneColumn(plans[i], work_->context, n, analysis.columns[i]);
        }
    };

    AnalysisContext& context = work_->context;
    BuildToSegmentZones(context, high, low, close, options, true);
    writeZoneColumns(Read::kAfterSegmentZones);
    const bool perSegment = options.zoneMode != ZoneMode::kWholeRange;
    work_->segmentList.assign(context.segments.begin(), context.segments.end());
    work_->segmentZones.assign(context.zones.begin(), context.zones.end());

    if (length >= kOneBar) context.MarkSegmentCandidates();
    context.MarkMajorSegments();
    const bool majorZones = length >= kMajorZoneMinimumBars;
    if (majorZones) context.FindMajorZones();
    writeZoneColumns(Read::kAfterMajorZones);
    // The bar fields are final once their stage has run, so they are read last.
    FractalWalk fractals(analysis.fractals);
    StrokeWalk strokes(analysis.strokes, /*withdrawn=*/true);
    SegmentWalk segments(analysis.segments);
    MajorSegmentWalk majorSegments(analysis.majorSegments);
    WalkColumns(context, analysis.columns, std::make_index_sequence<kWalkedCount>{}, fractals, strokes, segments,
                majorSegments);
    // The merged prices as columns: the search for the unfinished major
    // segment's extreme reads 4 bytes a bar instead of a whole bar record.
    const float* mergedHigh = analysis.columns[kMergedHighColumn].values.data();
    const float* mergedLow = analysis.columns[kMergedLowColumn].values.data();
    majorSegments.Finish(n, [mergedHigh, mergedLow](std::size_t k, Side side) {
        return side == Side::kTop ? mergedHigh[k] : mergedLow[k];
    });

    detail::DecodeZones(work_->segmentZones, work_->segmentList, analysis.segments, perSegment, analysis.zones);
    analysis.majorZones.clear();
    if (majorZones) {
        detail::DecodeZones(context.zones, context.segments, analysis.majorSegments, true, analysis.majorZones);
    }
    analysis.state = detail::StateAtLastBar(context.bars, close, analysis.strokes, analysis.segments,
                                            analysis.majorSegments, analysis.zones, perSegment);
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
    // The major segment marks change neither the segment list nor its zones.
    context.MarkMajorSegments();
    StrokeWalk strokes(w.strokes, /*withdrawn=*/false);
    SegmentWalk segments(w.segments);
    MajorSegmentWalk majorSegments(w.majorSegments);
    WalkBars(context.bars, strokes, segments, majorSegments);
    majorSegments.Finish(context.bars.size(), MergedPricesOf(context.bars));
    w.zones.clear();
    if (perSegment) detail::DecodeZones(context.zones, context.segments, w.segments, true, w.zones);
    return detail::StateAtLastBar(context.bars, close, w.strokes, w.segments, w.majorSegments, w.zones, perSegment);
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

const BarColumn* Analysis::MergedHigh() const noexcept { return ColumnAt(*this, kMergedHighColumn); }
const BarColumn* Analysis::MergedLow() const noexcept { return ColumnAt(*this, kMergedLowColumn); }
const BarColumn* Analysis::SegmentCandidate() const noexcept { return ColumnAt(*this, kSegmentCandidateColumn); }

Place PlaceAgainst(float price, const Zone& zone) noexcept {
    if (price > zone.bandTop) return Place::kAbove;
    if (price < zone.bandBottom) return Place::kBelow;
    return Place::kInside;
}

}  // namespace qorb
