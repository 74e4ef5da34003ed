// The analysis of a growing series. The bar stages resume: the bar loading
// from the last bar no merge group still open covers, the fractal marking from
// the last bar whose neighbour walks read only settled bars; so does the
// stroke marking, from its checkpoint, and the leg lists are kept up to the
// first leg that may have changed; the stages after them resume too
// (stream/structure.h). The record lists are compared with the ones before
// from where they were written again to find where they first differ. Read
// analyses the stored prices in one batch run.
#include "qorb/stream.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "api/record_walks.h"
#include "bars/resume.h"
#include "segments/resume.h"
#include "stream/structure.h"
#include "strokes/resume.h"
#include "context/analysis_context.h"

namespace qorb {
using namespace detail;  // the core this file puts behind the public API
namespace {

constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// Where a list first differs from what it was, when its records from `cut`
// on were taken out (into `tail`) and written again.
template <class T>
std::size_t FirstDifferenceAfter(std::size_t cut, const std::vector<T>& tail, const std::vector<T>& after) {
    const auto [a, b] = std::ranges::mismatch(tail, std::span(after).subspan(cut));
    return cut + static_cast<std::size_t>(a - tail.begin());
}

// Where the stroke walk stood once it had taken every bar before `next`.
struct StrokeWalkPoint {
    std::size_t next = 0;
    std::size_t records = 0;
    StrokeWalk::Resume walk;
};

}  // namespace

struct Stream::Impl {
    explicit Impl(const Options& chosen)
        : options(chosen),
          strokes(static_cast<std::int32_t>(chosen.strokeRule), static_cast<std::int32_t>(chosen.separation)) {}

    Options options;
    std::vector<float> high, low, close;
    std::vector<std::int64_t> time;
    AnalysisContext context;  // the bar list, kept from one change to the next
    ResumableBars barStages;  // the bar loading and the fractal marking, resumed
    ResumableStrokes strokes;  // the stroke marking, resumed
    ResumableLegs legs;  // the leg lists, kept up to the first leg that may have changed
    ResumableStructure structure;  // the stages after the strokes
    Analysis analysis;  // records and state of the bars so far; no columns
    // The fractal and stroke records are decoded again only from the first
    // bar whose marks or prices changed; the stroke walk resumes from the
    // last point it passed before it (one after every marked bar).
    std::vector<StrokeWalkPoint> strokeWalk{StrokeWalkPoint{}};
    std::vector<Fractal> fractalTail;
    std::vector<Move> strokeTail;
    StreamChange change;
    Analyzer analyzer;  // for Read

    // Room for `more` new bars in the prices and the bar list, which grow by
    // exactly the bars appended.
    void MakeRoomFor(std::size_t more) {
        MakeRoom(high, more);
        MakeRoom(low, more);
        MakeRoom(close, more);
        MakeRoom(time, more);
        MakeRoom(context.bars, more);
    }

    void Reanalyse() {
        barStages.Update(context.bars, static_cast<std::int32_t>(high.size()), high.data(), low.data(),
                         close.data());
        strokes.Update(context.bars, barStages.SettledBefore());
        DecodeFractals(barStages.ChangedFrom());
        const std::size_t changedFrom = std::min(barStages.ChangedFrom(), strokes.ChangedFrom());
        DecodeStrokes(changedFrom);
        legs.Update(context.bars, context.endBars, changedFrom);
        // The bars the load wrote again carry no mark of the later stages;
        // the bars before them keep their merged prices.
        structure.Update(context, close, options, legs, std::min(changedFrom, barStages.Reloaded()),
                         barStages.Reloaded(), analysis);
        change.segments = structure.SegmentsChanged();
        change.zones = structure.ZonesChanged();
        change.majorSegments = structure.MajorSegmentsChanged();
        change.majorZones = structure.MajorZonesChanged();
    }

    // The fractals of the bars from `from` on, decoded again.
    void DecodeFractals(std::size_t from) {
        std::vector<Fractal>& list = analysis.fractals;
        const auto cut = std::ranges::lower_bound(list, from, {}, &Fractal::bar);
        const auto kept = static_cast<std::size_t>(cut - list.begin());
        fractalTail.assign(cut, list.end());
        list.erase(cut, list.end());
        FractalWalk walk(list, FractalWalk::Continue{});
        for (std::size_t k = from; k < context.bars.size(); ++k) walk.Step(context.bars[k], k);
        change.fractals = FirstDifferenceAfter(kept, fractalTail, list);
    }

    // The strokes, walked again from the last point before bar `from`.
    void DecodeStrokes(std::size_t from) {
        // The first point is the start, whose `next` is 0: one always qualifies.
        const auto after = std::ranges::upper_bound(strokeWalk, from, {}, &StrokeWalkPoint::next);
        strokeWalk.erase(after, strokeWalk.end());
        // The bar of each point after the first: every stroke-marked bar, which the scans visit.
        context.endBars.resize(strokeWalk.size() - 1);
        const StrokeWalkPoint start = strokeWalk.back();
        std::vector<Move>& list = analysis.strokes;
        strokeTail.assign(list.begin() + static_cast<std::ptrdiff_t>(start.records), list.end());
        list.resize(start.records);
        StrokeWalk walk(list, /*withdrawn=*/true, start.walk);
        for (std::size_t k = start.next; k < context.bars.size(); ++k) {
            const BarRecord& bar = context.bars[k];
            walk.Step(bar, k);
            if (bar.strokeMark != 0.0F) {
                strokeWalk.push_back({k + 1, list.size(), walk.Saved()});
                context.endBars.push_back(k);
            }
        }
        change.strokes = FirstDifferenceAfter(start.records, strokeTail, list);
    }
};

Stream::Stream(const Options& options) : impl_(std::make_unique<Impl>(options)) {
    impl_->Reanalyse();
}
Stream::~Stream() = default;
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;

void Stream::Append(float high, float low, float close, std::optional<std::int64_t> time) {
    Impl& s = *impl_;
    s.MakeRoomFor(1);
    s.high.push_back(high);
    s.low.push_back(low);
    s.close.push_back(close);
    s.time.push_back(time.value_or(kNoTime));
    s.Reanalyse();
}

void Stream::Append(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                    std::span<const std::int64_t> times) {
    if (high.size() != low.size() || high.size() != close.size() || (!times.empty() && times.size() != high.size())) {
        throw std::invalid_argument("qorb::Stream::Append: high, low, close (and times, when given) must have the "
                                    "same length");
    }
    if (high.empty()) return;
    Impl& s = *impl_;
    s.MakeRoomFor(high.size());
    s.high.insert(s.high.end(), high.begin(), high.end());
    s.low.insert(s.low.end(), low.begin(), low.end());
    s.close.insert(s.close.end(), close.begin(), close.end());
    if (times.empty()) {
        s.time.insert(s.time.end(), high.size(), kNoTime);
    } else {
        s.time.insert(s.time.end(), times.begin(), times.end());
    }
    s.Reanalyse();
}

void Stream::ReviseLast(float high, float low, float close, std::optional<std::int64_t> time) {
    Impl& s = *impl_;
    if (s.high.empty()) throw std::logic_error("qorb::Stream::ReviseLast: there is no bar to revise yet");
    s.high.back() = high;
    s.low.back() = low;
    s.close.back() = close;
    if (time) s.time.back() = *time;
    s.Reanalyse();
}

std::size_t Stream::Bars() const noexcept { return impl_->high.size(); }
const Options& Stream::GetOptions() const noexcept { return impl_->options; }
std::span<const float> Stream::High() const noexcept { return impl_->high; }
std::span<const float> Stream::Low() const noexcept { return impl_->low; }
std::span<const float> Stream::Close() const noexcept { return impl_->close; }
std::optional<std::int64_t> Stream::TimeOf(std::size_t bar) const noexcept {
    if (bar >= impl_->time.size() || impl_->time[bar] == kNoTime) return std::nullopt;
    return impl_->time[bar];
}

std::span<const Fractal> Stream::Fractals() const noexcept { return impl_->analysis.fractals; }
std::span<const Move> Stream::Strokes() const noexcept { return impl_->analysis.strokes; }
std::span<const Move> Stream::Segments() const noexcept { return impl_->analysis.segments; }
std::span<const Zone> Stream::Zones() const noexcept { return impl_->analysis.zones; }
std::span<const Move> Stream::MajorSegments() const noexcept { return impl_->analysis.majorSegments; }
std::span<const Zone> Stream::MajorZones() const noexcept { return impl_->analysis.majorZones; }
const qorb::State& Stream::State() const noexcept { return impl_->analysis.state; }
const StreamChange& Stream::LastChange() const noexcept { return impl_->change; }

void Stream::Read(Analysis& out) const {
    Impl& s = *impl_;
    s.analyzer.Analyze(s.high, s.low, s.close, s.options, out);
}
Analysis Stream::Read() const {
    Analysis out;
    Read(out);
    return out;
}

}  // namespace qorb
