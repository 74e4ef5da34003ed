// The segment zones of a growing series, kept between changes. The zones of
// one segment (one group) are made from its bars and from the legs their
// builder walk reads, from where the walk begins to the leg that ends it;
// while the segment stays and no leg the walk read changed, its zones stay.
// An update keeps the zones of the groups before the first one whose segment
// or read legs changed and builds the rest again, the unfinished stretch
// after the last segment always.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "context/analysis_context.h"
#include "context/records.h"
#include "segments/resume.h"

namespace qorb::detail {

// The running maxima of both leg lists that the zone walks start from
// (zones/zone_builder.cpp), kept between updates.
struct LegWalkEntries;

class ResumableSegmentZones {
public:
    ResumableSegmentZones();
    ~ResumableSegmentZones();
    ResumableSegmentZones(ResumableSegmentZones&&) noexcept;
    ResumableSegmentZones& operator=(ResumableSegmentZones&&) noexcept;

    // `context` holds the marked leg lists and the segment list (those
    // ResumableSegments lends), of which the first `keptSegments` segments
    // and the legs before `changedUp` and `changedDown` are as at the last
    // call. Afterwards Zones() holds what BuildSegmentZones gives for them.
    void Update(AnalysisContext& context, std::size_t keptSegments, std::size_t changedUp, std::size_t changedDown);

    [[nodiscard]] const std::vector<ZoneRecord>& Zones() const noexcept { return zones_; }
    // How many zones at the head of the list the last update kept as they were.
    [[nodiscard]] std::size_t KeptZones() const noexcept { return keptZones_; }
    // How many groups the last update built again, the unfinished stretch's included (for the tests).
    [[nodiscard]] std::size_t GroupsBuilt() const noexcept { return groupsBuilt_; }

private:
    // One per segment: the zone count once its zones are made, and how far
    // into each list the walks of this group and every one before it read
    // (one past the last leg; kNone: to the end of the list).
    struct Group {
        std::size_t zonesEnd;
        std::size_t readUp;
        std::size_t readDown;
    };
    // The lengths of the lists at the last update.
    struct Sizes {
        std::size_t up = 0, down = 0, segments = 0;
        bool operator==(const Sizes&) const = default;
    };
    Sizes sizes_;
    bool built_ = false;
    std::vector<ZoneRecord> zones_;
    std::vector<Group> groups_;
    std::unique_ptr<LegWalkEntries> entries_;
    std::size_t groupsBuilt_ = 0;
    std::size_t keptZones_ = 0;
};

// Where whole-range zone mode cuts the chart: the highest merged high and
// the lowest merged low among the inner bars (never the first or the last),
// ties keeping the earliest bar; a bar whose price is not a number is passed
// over. Take the inner bars in order.
struct WholeRangeCut {
    float highest = 0.0F;
    float lowest = 1000000000.0F;
    std::int32_t pHigh = 0;
    std::int32_t pLow = 0;

    void Take(const BarRecord& bar, std::size_t i) noexcept {
        if (bar.mergedHigh > highest) {
            highest = bar.mergedHigh;
            pHigh = static_cast<std::int32_t>(i);
        }
        if (bar.mergedLow < lowest) {
            lowest = bar.mergedLow;
            pLow = static_cast<std::int32_t>(i);
        }
    }
};

// The three stretches around a cut: the direction of each (rising ones are
// made of the falling legs) and its window of bars.
struct WholeRangeStretch {
    bool rising;
    std::int32_t from, to;
};
std::array<WholeRangeStretch, 3> WholeRangeStretchesOf(const WholeRangeCut& cut, std::int32_t last);

// The whole-range zones of the three stretches around a cut, appended to `context.zones`.
void BuildWholeRangeZonesAt(AnalysisContext& context, const WholeRangeCut& cut);

// Where a builder walk stood before it read the leg at `next`: what it
// made so far, and the last zone it appended as that zone stood then (the
// walk may still widen it).
struct ZoneWalkPoint {
    Position next = 0;
    std::int32_t made = 0;      // zones this walk appended
    Position previous = kNone;  // the leg a new zone would start from
    bool open = false;          // whether the zone appended last can still grow
    Position zone = kNone;      // where in the zone list that zone is
    std::size_t zones = 0;      // the length of the zone list
    ZoneRecord last{};          // the zone at `zone`, while open
    // The latest bar index, start or top, of any leg before `next`: a walk
    // with a later window end reads those legs as this one did.
    std::int32_t reach = 0;
};

// The whole-range zones of a growing series, kept between changes. A
// stretch's zones stay while its window stays and no leg its walk read
// changed. Otherwise its walk resumes from the last point it kept before the
// first changed leg, when the stretch still starts where it did with the same
// direction and every leg before that point lies before the window's new end
// (the window of the last stretch ends at the last bar, so it moves with every
// new bar); the stretches after it are built again.
class ResumableWholeRangeZones {
public:
    ResumableWholeRangeZones();
    ~ResumableWholeRangeZones();
    ResumableWholeRangeZones(ResumableWholeRangeZones&&) noexcept;
    ResumableWholeRangeZones& operator=(ResumableWholeRangeZones&&) noexcept;

    // `context` holds the marked leg lists, of which the legs before
    // `changedUp` and `changedDown` are as at the last call. Afterwards
    // Zones() holds what FindZones gives in whole-range mode.
    void Update(AnalysisContext& context, const WholeRangeCut& cut, std::size_t changedUp, std::size_t changedDown);

    [[nodiscard]] const std::vector<ZoneRecord>& Zones() const noexcept { return zones_; }
    // How many zones at the head of the list the last update kept as they were.
    [[nodiscard]] std::size_t KeptZones() const noexcept { return keptZones_; }
    // How many legs the walks of the last update read (for the tests and the benchmarks).
    [[nodiscard]] std::size_t LegsRead() const noexcept { return legsRead_; }

    // How many legs a walk reads between the points it keeps.
    static constexpr std::size_t kPointEvery = 32;

private:
    struct Stretch {
        bool built = false;
        WholeRangeStretch window{};
        std::size_t zonesEnd = 0;   // one past its last zone in the list
        Position readEnd = kNone;   // one past the last leg its walk read (kNone: to the end of the list)
        std::vector<ZoneWalkPoint> points;  // where its walk stood every kPointEvery legs, in order
    };
    std::array<Stretch, 3> stretches_;
    std::unique_ptr<LegWalkEntries> entries_;
    std::vector<ZoneRecord> zones_;
    std::size_t keptZones_ = 0;
    std::size_t legsRead_ = 0;
};

// The cut of a growing series: the cut after every whole block of inner bars
// is kept; a change keeps the blocks that end before the first bar whose
// merged prices may have changed and takes the bars on from there.
class ResumableWholeRangeCut {
public:
    // No bar before `changedFrom` has merged prices other than at the last
    // call, and no bar was taken away since.
    WholeRangeCut Find(std::span<const BarRecord> bars, std::size_t changedFrom) {
        const std::size_t end = bars.size() >= 2 ? bars.size() - 1 : 1;  // the inner bars: 1 to end - 1
        const std::size_t keep = changedFrom > 1 ? (changedFrom - 1) / kBlock : 0;
        if (blocks_.size() > keep) blocks_.resize(keep);
        WholeRangeCut cut = blocks_.empty() ? WholeRangeCut{} : blocks_.back();
        const std::size_t whole = (end - 1) / kBlock;
        while (blocks_.size() < whole) {
            const std::size_t from = 1 + blocks_.size() * kBlock;
            for (std::size_t i = from; i < from + kBlock; ++i) cut.Take(bars[i], i);
            blocks_.push_back(cut);
        }
        for (std::size_t i = 1 + whole * kBlock; i < end; ++i) cut.Take(bars[i], i);
        return cut;
    }

private:
    static constexpr std::size_t kBlock = 64;
    std::vector<WholeRangeCut> blocks_;  // the cut once every inner bar through each whole block is taken
};

// The major segment marking of a growing series, resumed. The legs made of
// the segment list are kept up to the first segment that changed (the last
// two segments never become legs); the marking over them keeps a
// MarkingJournal, as the segment marking does, and resumes at the last step
// whose earlier steps read only kept legs. The major marks on the bars and
// the major segment list are brought up to date from the first bar whose
// mark may have changed.
class ResumableMajorSegments {
public:
    // Once the series has enough bars for major segments, after the segment
    // stages of every update: `bars` carry their segment marks, `segments` is
    // the segment list, of which the first `keptSegments` are as at the last
    // call, and `segmentEnds` lists every bar with a segment mark, in order.
    // No bar before `changedFrom` was rewritten or changed its segment mark
    // since the last call. Afterwards the major marks on `bars`, the marked
    // major legs and the major segment list are those a fresh analysis of
    // these bars leaves.
    void Update(std::vector<BarRecord>& bars, std::span<const SegmentRecord> segments, std::size_t keptSegments,
                std::span<const std::size_t> segmentEnds, std::size_t changedFrom);

    [[nodiscard]] const std::vector<LegRecord>& Up() const noexcept { return marking_.Up(); }
    [[nodiscard]] const std::vector<LegRecord>& Down() const noexcept { return marking_.Down(); }
    [[nodiscard]] const std::vector<SegmentRecord>& List() const noexcept { return list_; }
    // The bars the marking wrote a major mark on (every leg's mark bar), in order.
    [[nodiscard]] const std::vector<std::size_t>& MarkedBars() const noexcept { return markedBars_; }
    // Where the marked legs and the major segment list first differ from
    // those of the call before.
    [[nodiscard]] std::size_t ChangedUp() const noexcept { return marking_.ChangedUp(); }
    [[nodiscard]] std::size_t ChangedDown() const noexcept { return marking_.ChangedDown(); }
    [[nodiscard]] std::size_t KeptSegments() const noexcept { return keptSegments_; }
    // The last bar with a confirmed major end (a major mark of exactly +-1).
    [[nodiscard]] std::optional<std::size_t> LastEnd() const noexcept { return lastEnd_; }
    // The first bar whose major mark may differ from the call before.
    [[nodiscard]] std::size_t MarksFrom() const noexcept { return marksFrom_; }
    // How many marking steps the last update took again (for the tests).
    [[nodiscard]] std::size_t StepsRun() const noexcept { return marking_.StepsRun(); }

    // Lend the marked legs and the major segment list (the zone builder reads
    // them from the context) and take them back by the same call.
    void SwapLegs(std::vector<LegRecord>& up, std::vector<LegRecord>& down) noexcept { marking_.SwapLegs(up, down); }
    void SwapList(std::vector<SegmentRecord>& list) noexcept { list_.swap(list); }

private:
    void UpdateLegs(std::span<const SegmentRecord> segments, std::size_t keptSegments);
    void MarkBars(std::vector<BarRecord>& bars, std::size_t changedFrom);

    std::vector<LegRecord> up_, down_;  // the legs made of the segments, as made
    std::vector<Position> upFrom_, downFrom_;  // the segment each of them was made of
    std::size_t keptUp_ = 0, keptDown_ = 0;
    MarkingJournal marking_;
    std::vector<std::size_t> markedBars_;
    std::vector<SegmentRecord> list_;
    ResumedSegmentScan listScan_;
    std::size_t keptSegments_ = 0;
    std::size_t marksFrom_ = 0;
    std::optional<std::size_t> lastEnd_;
    std::size_t bars_ = 0;  // the bar count at the last call
};

}  // namespace qorb::detail
