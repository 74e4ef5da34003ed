// Zone builders and the segment zone pass.
//
// A zone is a price band in which consecutive legs of one leg list overlap,
// looked for inside a window of bars whose direction is known: the down legs
// inside a rising stretch (BuildUpZones), the up legs inside a falling one
// (BuildDownZones). Both builders are one walk; the side describes where they
// differ.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "context/analysis_context.h"
#include "zones/resume.h"

namespace qorb::detail {
namespace {

// Down legs inside a rising stretch.
struct UpZoneSide {
    static constexpr std::int32_t kKind = +1;
    static const std::vector<LegRecord>& Legs(const AnalysisContext& context) { return context.downLegs; }
    static std::int32_t Start(const LegRecord& leg) { return leg.topIndex; }
    static std::int32_t End(const LegRecord& leg) { return leg.bottomIndex; }
    // Only the side facing the previous leg is compared: the up leg between
    // the two joins the other side already.
    static bool Founds(const LegRecord& leg, const LegRecord& previous) {
        return leg.bottomPrice < previous.topPrice;
    }
};

// Up legs inside a falling stretch.
struct DownZoneSide {
    static constexpr std::int32_t kKind = -1;
    static const std::vector<LegRecord>& Legs(const AnalysisContext& context) { return context.upLegs; }
    static std::int32_t Start(const LegRecord& leg) { return leg.bottomIndex; }
    static std::int32_t End(const LegRecord& leg) { return leg.topIndex; }
    static bool Founds(const LegRecord& leg, const LegRecord& previous) {
        return leg.topPrice > previous.bottomPrice;
    }
};

ZoneRecord FoundZone(std::int32_t number, std::int32_t group, std::int32_t kind, const LegRecord& previous,
                     std::int32_t startIndex, const LegRecord& leg, std::int32_t endIndex) {
    const float bandTop = std::min(previous.topPrice, leg.topPrice);
    const float bandBottom = std::max(previous.bottomPrice, leg.bottomPrice);
    // The middle is formed in double exactly as written and rounded once.
    const double bottom = bandBottom;
    const double top = bandTop;
    return ZoneRecord{
        .number = number,
        .group = group,
        .kind = kind,
        .startIndex = startIndex,
        .endIndex = endIndex,
        .legCount = 2,
        .bandTop = bandTop,
        .bandBottom = bandBottom,
        .rangeHigh = std::max(previous.topPrice, leg.topPrice),
        .rangeLow = std::min(previous.bottomPrice, leg.bottomPrice),
        .bandMid = static_cast<float>(bottom + (top - bottom) / 2),
    };
}

// The walk of one builder call, begun where `from` stands: at list position
// `from.next`, with what the walk made before it. A walk begun at a position
// `first` with nothing made gives the same zones as one from the head when
// every leg before `first` is one the walk from the head would pass over
// (outside the window, top below windowEnd).
//
// A leg belongs to the window by where it starts; the walk ends at the first
// leg outside the window whose top reaches windowEnd, on both sides. In up
// legs that top may have been moved forward by a segment end search, so an
// early leg can end the walk before the window is reached.
//
// `readEnd`, when given, receives one past the last leg the walk read, or
// kNone when it read to the end of the list (or gave up on a short list):
// the zones depend on nothing else of the list. `atLeg` is shown where the
// walk stands before each leg it reads.
template <class Side, class AtLeg>
void WalkZones(AnalysisContext& context, std::int32_t group, std::int32_t windowStart, std::int32_t windowEnd,
               const ZoneWalkPoint& from, Position* readEnd, AtLeg&& atLeg) {
    const std::vector<LegRecord>& legs = Side::Legs(context);
    if (readEnd != nullptr) *readEnd = kNone;
    if (legs.size() < 2) return;

    std::int32_t made = from.made;
    Position previous = from.previous;
    bool open = from.open;
    Position zone = from.zone;

    for (Position p = from.next; p < legs.size(); ++p) {
        atLeg(p, made, previous, open, zone);
        const LegRecord& leg = legs[p];
        const std::int32_t start = Side::Start(leg);
        if (!(windowStart < start && start < windowEnd)) {
            if (leg.topIndex >= windowEnd) {
                if (readEnd != nullptr) *readEnd = p + 1;
                return;
            }
            continue;
        }
        if (previous == kNone) {
            previous = p;
            continue;
        }
        if (!open) {
            const LegRecord& before = legs[previous];
            if (Side::Founds(leg, before)) {
                ++made;
                context.zones.push_back(
                    FoundZone(made, group, Side::kKind, before, Side::Start(before), leg, Side::End(leg)));
                zone = context.zones.size() - 1;
                open = true;
            } else {
                previous = p;
            }
            continue;
        }
        ZoneRecord& z = context.zones[zone];
        if (leg.bottomPrice > z.bandTop || leg.topPrice < z.bandBottom) {
            open = false;  // touching the band edge still counts as touching
            previous = p;
            continue;
        }
        z.endIndex = Side::End(leg);
        ++z.legCount;
        if (leg.topPrice > z.rangeHigh) z.rangeHigh = leg.topPrice;
        if (leg.bottomPrice < z.rangeLow) z.rangeLow = leg.bottomPrice;
    }
}

// One builder call's walk begun at list position `first` with nothing made.
template <class Side>
void BuildZones(AnalysisContext& context, std::int32_t group, std::int32_t windowStart,
                std::int32_t windowEnd, Position first, Position* readEnd = nullptr) {
    WalkZones<Side>(context, group, windowStart, windowEnd, ZoneWalkPoint{.next = first}, readEnd,
                    [](Position, std::int32_t, Position, bool, Position) {});
}

// Where a builder walk over one leg list may begin for a given window.
//
// The walk passes over a leg, changing nothing, exactly when the leg lies
// outside the window and its top stays below windowEnd. Every leg that starts
// at or before windowStart with its top below windowEnd is such a leg, so the
// walk may begin at the first leg that starts after windowStart or whose top
// reaches windowEnd. Running maxima of the two fields make that a binary
// search on any list, sorted or not, and whatever the searches have moved.
class WalkEntry {
public:
    template <class Side>
    static WalkEntry Of(const AnalysisContext& context) {
        WalkEntry entry;
        entry.Update<Side>(context, 0);
        return entry;
    }

    // The maxima brought up to date for a list whose legs before `from` are
    // those they were taken from.
    template <class Side>
    void Update(const AnalysisContext& context, std::size_t from) {
        const std::vector<LegRecord>& legs = Side::Legs(context);
        from = std::min({from, maxStart_.size(), legs.size()});
        maxStart_.resize(from);
        maxTop_.resize(from);
        for (std::size_t i = from; i < legs.size(); ++i) {
            const LegRecord& leg = legs[i];
            const bool firstLeg = maxStart_.empty();
            maxStart_.push_back(firstLeg ? Side::Start(leg) : std::max(maxStart_.back(), Side::Start(leg)));
            maxTop_.push_back(firstLeg ? leg.topIndex : std::max(maxTop_.back(), leg.topIndex));
        }
    }

    // The latest start or top of the legs before list position `p`.
    [[nodiscard]] std::int32_t Reach(Position p) const {
        if (p == 0) return std::numeric_limits<std::int32_t>::min();
        return std::max(maxStart_[p - 1], maxTop_[p - 1]);
    }

    [[nodiscard]] Position For(std::int32_t windowStart, std::int32_t windowEnd) const {
        const auto startsAfter = std::upper_bound(maxStart_.begin(), maxStart_.end(), windowStart);
        const auto reachesEnd = std::lower_bound(maxTop_.begin(), maxTop_.end(), windowEnd);
        return static_cast<Position>(
            std::min(startsAfter - maxStart_.begin(), reachesEnd - maxTop_.begin()));
    }

private:
    std::vector<std::int32_t> maxStart_;  // running maximum of the leg start along the list
    std::vector<std::int32_t> maxTop_;    // running maximum of topIndex along the list
};

}  // namespace

void AnalysisContext::BuildUpZones(std::int32_t group, std::int32_t windowStart, std::int32_t windowEnd) {
    BuildZones<UpZoneSide>(*this, group, windowStart, windowEnd, 0);
}

void AnalysisContext::BuildDownZones(std::int32_t group, std::int32_t windowStart, std::int32_t windowEnd) {
    BuildZones<DownZoneSide>(*this, group, windowStart, windowEnd, 0);
}

void AnalysisContext::BuildSegmentZones() {
    std::int32_t count = 0;

    if (!segments.empty()) {
        // One builder call per segment: each begins at its window instead of
        // walking the list from the head again.
        const WalkEntry downEntry = WalkEntry::Of<UpZoneSide>(*this);
        const WalkEntry upEntry = WalkEntry::Of<DownZoneSide>(*this);
        auto buildUp = [&](std::int32_t group, std::int32_t from, std::int32_t to) {
            BuildZones<UpZoneSide>(*this, group, from, to, downEntry.For(from, to));
        };
        auto buildDown = [&](std::int32_t group, std::int32_t from, std::int32_t to) {
            BuildZones<DownZoneSide>(*this, group, from, to, upEntry.For(from, to));
        };

        for (const SegmentRecord& s : segments) {
            ++count;
            if (s.direction == +1) {
                buildUp(count, s.bottomIndex, s.topIndex);
            } else if (s.direction == -1) {
                buildDown(count, s.topIndex, s.bottomIndex);
            }
        }

        // The tail, the stretch after the last segment, runs to the bottom of
        // the last down leg; without down legs there is no such bottom.
        if (downLegs.empty()) return;
        const SegmentRecord& last = segments.back();
        const std::int32_t tailEnd = downLegs.back().bottomIndex;
        if (last.direction == -1) {
            buildUp(count + 1, last.bottomIndex, tailEnd);
        } else {
            buildDown(count + 1, last.topIndex, tailEnd);
        }
        return;
    }

    // No segments: the whole run of legs is one stretch, its direction read
    // from the first and last legs. Lists built from marks alternate, so when
    // either holds three legs the other holds two; lists without a first leg
    // on one side give no stretch.
    if (downLegs.size() <= 2 && upLegs.size() <= 2) return;
    if (downLegs.empty() || upLegs.empty()) return;
    const LegRecord& firstDown = downLegs.front();
    const LegRecord& firstUp = upLegs.front();
    if (firstDown.topIndex < firstUp.bottomIndex) {
        const LegRecord& lastDown = downLegs.back();
        if (lastDown.topPrice > firstDown.topPrice) {
            BuildUpZones(1, firstDown.topIndex, lastDown.bottomIndex);
        } else {
            BuildDownZones(1, firstDown.topIndex, lastDown.bottomIndex);
        }
    } else {
        const LegRecord& lastUp = upLegs.back();
        if (lastUp.topPrice > firstUp.bottomPrice) {
            BuildUpZones(1, firstUp.bottomIndex, lastUp.topIndex);
        } else {
            BuildDownZones(1, firstUp.bottomIndex, lastUp.topIndex);
        }
    }
}

// The running maxima of both leg lists, kept with the zones of either mode.
struct LegWalkEntries {
    WalkEntry down;  // of the falling legs, which the zones of a rising stretch are made of
    WalkEntry up;
};

ResumableSegmentZones::ResumableSegmentZones() : entries_(std::make_unique<LegWalkEntries>()) {}
ResumableSegmentZones::~ResumableSegmentZones() = default;
ResumableSegmentZones::ResumableSegmentZones(ResumableSegmentZones&&) noexcept = default;
ResumableSegmentZones& ResumableSegmentZones::operator=(ResumableSegmentZones&&) noexcept = default;

void ResumableSegmentZones::Update(AnalysisContext& context, std::size_t keptSegments, std::size_t changedUp,
                                   std::size_t changedDown) {
    const std::vector<SegmentRecord>& segments = context.segments;
    // Nothing the walks read changed: no leg, no segment, neither list's length
    // (the stretch after the last segment runs to the last falling leg).
    const Sizes sizes{context.upLegs.size(), context.downLegs.size(), segments.size()};
    if (sizes == sizes_ && changedUp >= sizes.up && changedDown >= sizes.down && keptSegments >= sizes.segments &&
        built_) {
        keptZones_ = zones_.size();
        groupsBuilt_ = 0;
        return;
    }
    sizes_ = sizes;
    built_ = true;
    entries_->down.Update<UpZoneSide>(context, changedDown);
    entries_->up.Update<DownZoneSide>(context, changedUp);
    // The first group whose segment changed or whose walk read a changed leg
    // (the read ends are running maxima over the groups).
    const auto kept = groups_.begin() + static_cast<std::ptrdiff_t>(std::min(keptSegments, groups_.size()));
    const auto first = std::partition_point(groups_.begin(), kept, [&](const Group& g) {
        return g.readUp <= changedUp && g.readDown <= changedDown;
    });
    groups_.erase(first, groups_.end());
    zones_.resize(groups_.empty() ? 0 : groups_.back().zonesEnd);
    keptZones_ = zones_.size();
    groupsBuilt_ = 0;
    context.zones.swap(zones_);
    if (segments.empty()) {
        // One stretch over every leg: built whole, like the batch pass.
        context.zones.clear();
        keptZones_ = 0;
        context.BuildSegmentZones();
        context.zones.swap(zones_);
        groupsBuilt_ = 1;
        return;
    }
    std::size_t readUp = groups_.empty() ? 0 : groups_.back().readUp;
    std::size_t readDown = groups_.empty() ? 0 : groups_.back().readDown;
    auto buildUp = [&](std::int32_t group, std::int32_t from, std::int32_t to) {
        Position read = 0;
        BuildZones<UpZoneSide>(context, group, from, to, entries_->down.For(from, to), &read);
        readDown = std::max(readDown, read);
    };
    auto buildDown = [&](std::int32_t group, std::int32_t from, std::int32_t to) {
        Position read = 0;
        BuildZones<DownZoneSide>(context, group, from, to, entries_->up.For(from, to), &read);
        readUp = std::max(readUp, read);
    };
    for (std::size_t i = groups_.size(); i < segments.size(); ++i) {
        const SegmentRecord& s = segments[i];
        const auto group = static_cast<std::int32_t>(i + 1);
        if (s.direction == +1) {
            buildUp(group, s.bottomIndex, s.topIndex);
        } else if (s.direction == -1) {
            buildDown(group, s.topIndex, s.bottomIndex);
        }
        groups_.push_back({context.zones.size(), readUp, readDown});
        ++groupsBuilt_;
    }
    // The tail, the stretch after the last segment, as BuildSegmentZones builds it.
    if (!context.downLegs.empty()) {
        const SegmentRecord& last = segments.back();
        const auto group = static_cast<std::int32_t>(segments.size() + 1);
        const std::int32_t tailEnd = context.downLegs.back().bottomIndex;
        if (last.direction == -1) {
            buildUp(group, last.bottomIndex, tailEnd);
        } else {
            buildDown(group, last.topIndex, tailEnd);
        }
        ++groupsBuilt_;
    }
    context.zones.swap(zones_);
}

ResumableWholeRangeZones::ResumableWholeRangeZones() : entries_(std::make_unique<LegWalkEntries>()) {}
ResumableWholeRangeZones::~ResumableWholeRangeZones() = default;
ResumableWholeRangeZones::ResumableWholeRangeZones(ResumableWholeRangeZones&&) noexcept = default;
ResumableWholeRangeZones& ResumableWholeRangeZones::operator=(ResumableWholeRangeZones&&) noexcept = default;

void ResumableWholeRangeZones::Update(AnalysisContext& context, const WholeRangeCut& cut, std::size_t changedUp,
                                      std::size_t changedDown) {
    const auto windows = WholeRangeStretchesOf(cut, static_cast<std::int32_t>(context.bars.size()) - 1);
    entries_->down.Update<UpZoneSide>(context, changedDown);
    entries_->up.Update<DownZoneSide>(context, changedUp);
    legsRead_ = 0;
    keptZones_ = zones_.size();
    context.zones.swap(zones_);
    bool keptWhole = true;  // every stretch before this one kept its zones
    for (std::size_t group = 0; group < 3; ++group) {
        Stretch& s = stretches_[group];
        const WholeRangeStretch& w = windows[group];
        // Rising stretches are made of the falling legs.
        const std::vector<LegRecord>& legs = w.rising ? context.downLegs : context.upLegs;
        const WalkEntry& entry = w.rising ? entries_->down : entries_->up;
        const std::size_t changed = std::min(w.rising ? changedDown : changedUp, legs.size());
        const bool sameStart = s.built && s.window.rising == w.rising && s.window.from == w.from;
        if (keptWhole && sameStart && s.window.to == w.to && s.readEnd <= changed) continue;
        // The walk resumes from the last point before the first changed leg
        // whose legs all lie before the window's end (only while every
        // stretch before it kept its zones: the point's zones stand where
        // they stood); without one it begins where the window's first leg may be.
        const std::size_t base = group == 0 ? 0 : stretches_[group - 1].zonesEnd;
        ZoneWalkPoint from{.next = entry.For(w.from, w.to), .zones = base};
        bool resumed = false;
        if (keptWhole && sameStart && legs.size() >= 2) {
            while (!s.points.empty() && !(s.points.back().next <= changed && s.points.back().reach < w.to)) {
                s.points.pop_back();
            }
            resumed = !s.points.empty();
            if (resumed) from = s.points.back();
        }
        if (!resumed) s.points.clear();
        keptWhole = false;
        context.zones.resize(from.zones);
        if (from.open) context.zones[from.zone] = from.last;
        keptZones_ = std::min(keptZones_, from.zones - (from.open ? 1 : 0));
        // A point is kept only where every leg before it lies before the
        // window's end: a walk to any end after them reads them alike.
        auto keepPoint = [&](Position p, std::int32_t made, Position previous, bool open, Position zone) {
            if (p % kPointEvery != 0 || p == from.next) return;
            const std::int32_t reach = entry.Reach(p);
            if (reach >= w.to) return;
            s.points.push_back({p, made, previous, open, zone, context.zones.size(),
                                open ? context.zones[zone] : ZoneRecord{}, reach});
        };
        Position read = kNone;
        const auto group32 = static_cast<std::int32_t>(group);
        if (w.rising) {
            WalkZones<UpZoneSide>(context, group32, w.from, w.to, from, &read, keepPoint);
        } else {
            WalkZones<DownZoneSide>(context, group32, w.from, w.to, from, &read, keepPoint);
        }
        if (legs.size() >= 2) legsRead_ += (read == kNone ? legs.size() : read) - from.next;
        s.built = true;
        s.window = w;
        s.readEnd = read;
        s.zonesEnd = context.zones.size();
    }
    context.zones.swap(zones_);
}

}  // namespace qorb::detail
