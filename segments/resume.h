// The leg lists of a growing series, kept between changes. A leg runs between
// two consecutive opposite stroke ends; once both its ends lie before the
// first bar whose stroke mark or merged prices may have changed, nothing later
// can change it, so an update keeps those legs and scans on from the end of
// the last one kept. The segment end searches write into the records they
// return, so the segment marking works on a copy of these lists.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "context/analysis_context.h"
#include "context/records.h"
#include "segments/position_set.h"

namespace qorb::detail {

class ResumableLegs {
public:
    // Brings the lists up to date: `bars` are those of the last update with
    // later bars appended, and no bar before `changedFrom` has a stroke mark
    // or merged price other than at the last update. `endBars` lists, in bar
    // order, every bar with a stroke mark. After it the lists equal those
    // BuildLegLists gives for the same bars.
    void Update(std::span<const BarRecord> bars, std::span<const std::size_t> endBars, std::size_t changedFrom);

    [[nodiscard]] const std::vector<LegRecord>& Up() const noexcept { return up_; }
    [[nodiscard]] const std::vector<LegRecord>& Down() const noexcept { return down_; }
    // How many legs at the head of each list the last update kept as they were.
    [[nodiscard]] std::size_t KeptUp() const noexcept { return keptUp_; }
    [[nodiscard]] std::size_t KeptDown() const noexcept { return keptDown_; }

private:
    std::vector<LegRecord> up_, down_;
    std::size_t bars_ = 0;  // the bar count at the last update
    std::size_t keptUp_ = 0, keptDown_ = 0;
};

// Where the segment marking stands before one of its steps (one pair of
// searches and the decision on them).
struct SegmentMarkerState {
    std::int32_t start = 0;     // the bar the searches start from
    std::int32_t accepted = 0;  // segment ends accepted so far
    Position current = kNone;   // the leg of the end accepted last
    bool currentIsTop = false;
};

// The segment marking of a growing series, resumed. The searches write into
// the leg records they return and the marking writes its marks into them, so
// the marked lists are kept with a log of every write (the record as it was)
// and, before every step, the marker's state, the log's length and how far
// into each list the steps before it read. An update takes the log back to
// the last step whose earlier steps read only legs the leg lists kept, puts
// the legs after those back as the leg lists now hold them, and steps on from
// there. A step in which a search found nothing read every leg and the bar
// count: no later step is a resume point until the leg lists change before it.
class ResumableSegments {
public:
    // Called after every update of `legs` once the series has enough bars
    // for segments: leaves the lists marked as the segment marking of a
    // fresh analysis of `barCount` bars marks them.
    void Update(std::size_t barCount, const ResumableLegs& legs);

    // After Update: the segment marks on `bars` and the segment list as a
    // fresh analysis leaves them. `bars` are those of the last call with no
    // bar before `changedFrom` rewritten and later bars appended (their
    // segment marks zero).
    void MarkBars(std::vector<BarRecord>& bars, std::size_t changedFrom);

    [[nodiscard]] const std::vector<LegRecord>& Up() const noexcept { return up_; }
    [[nodiscard]] const std::vector<LegRecord>& Down() const noexcept { return down_; }
    [[nodiscard]] const std::vector<SegmentRecord>& List() const noexcept { return list_; }
    // Every bar whose segment mark is not zero, in bar order.
    [[nodiscard]] const std::vector<std::size_t>& MarkedBars() const noexcept { return markedBars_; }
    // Where the marked lists and the segment list first differ from those of
    // the call before: the records before these positions are the same.
    [[nodiscard]] std::size_t ChangedUp() const noexcept { return changedUp_; }
    [[nodiscard]] std::size_t ChangedDown() const noexcept { return changedDown_; }
    [[nodiscard]] std::size_t KeptSegments() const noexcept { return keptSegments_; }
    // How many marking steps the last update took again (for the tests).
    [[nodiscard]] std::size_t StepsRun() const noexcept { return stepsRun_; }

    // Lend the marked lists and the segment list (the zone stages read them
    // from the context) and take them back by the same call.
    void SwapLegs(std::vector<LegRecord>& up, std::vector<LegRecord>& down) noexcept {
        up_.swap(up);
        down_.swap(down);
    }
    void SwapList(std::vector<SegmentRecord>& list) noexcept { list_.swap(list); }

    struct Undo {
        bool top;        // in the falling legs (whose tops end rising segments)
        Position at;
        LegRecord before;
    };
    struct Checkpoint {
        SegmentMarkerState state;
        std::size_t log;       // the log's length before the step
        std::size_t readUp;    // one past the last rising leg the earlier steps read; kNone: all and the bar count
        std::size_t readDown;  // the same in the falling legs
    };

private:
    std::vector<LegRecord> up_, down_;
    PositionSet bottoms_{0}, tops_{0};  // the legs whose mark holds an accepted bottom, top
    std::vector<Undo> log_;
    std::vector<Checkpoint> checkpoints_;
    std::size_t stepsRun_ = 0;
    // The first bar whose segment mark the last Update may have changed.
    std::size_t marksFrom_ = 0;
    std::size_t changedUp_ = 0, changedDown_ = 0, keptSegments_ = 0;
    std::vector<std::size_t> markedBars_;
    std::size_t provisional_ = kNone;  // the bar of the provisional end's mark
    std::size_t bars_ = 0;             // the bar count at the last MarkBars
    std::vector<SegmentRecord> list_;
};

}  // namespace qorb::detail
