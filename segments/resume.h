// The leg lists of a growing series, kept between changes. A leg runs between
// two consecutive opposite stroke ends; once both its ends lie before the
// first bar whose stroke mark or merged prices may have changed, nothing later
// can change it, so an update keeps those legs and scans on from the end of
// the last one kept. The segment end searches write into the records they
// return, so the segment marking works on a copy of these lists.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <tuple>
#include <utility>
#include <optional>
#include <span>
#include <vector>

#include "context/analysis_context.h"
#include "context/records.h"
#include "segments/position_set.h"
#include "segments/segment_end_search.h"
#include "segments/turning_point_scan.h"

namespace qorb::detail {

// Room for `more` records at the end of a list a growing series keeps. When
// the list must grow it grows to twice what it will hold: a list a chunk of
// bars filled exactly would otherwise be copied whole, into fresh memory, by
// one of the very next bars.
template <class T>
void MakeRoom(std::vector<T>& list, std::size_t more) {
    const std::size_t needed = list.size() + more;
    if (needed > list.capacity()) list.reserve(2 * needed);
}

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

// Where a marking stands before one of its steps (one pair of searches and
// the decision on them): the segment marking and the major segment marking
// keep the same state.
struct SegmentMarkerState {
    std::int32_t start = 0;     // the bar the searches start from
    std::int32_t accepted = 0;  // ends accepted so far
    Position current = kNone;   // the leg of the end accepted last
    bool currentIsTop = false;
};

// A marking of two leg lists, kept so that it can be taken back step by step.
// The searches write into the leg records they return and the marking writes
// its marks into them, so the marked lists are kept with a log of every write
// (the record as it was) and, before every step, the marker's state, the
// log's length and how far into each list the steps before it read. The
// segment marking and the major segment marking of a growing series each
// keep one.
class MarkingJournal {
public:
    struct Undo {
        bool top;  // in the falling legs (whose tops end rising moves)
        Position at;
        LegRecord before;
    };
    struct Checkpoint {
        SegmentMarkerState state;
        std::size_t log;       // the log's length before the step
        std::size_t readUp;    // one past the last rising leg the earlier steps read; kNone: all and the bar count
        std::size_t readDown;  // the same in the falling legs
    };

    // Takes the log back, newest first, to the last step whose earlier steps
    // read only the first `keptUp` and `keptDown` legs, and puts the legs after
    // those back as `up` and `down` hold them now (no step before that one
    // wrote into them). `restored(undo)` is told of every record put back.
    // Returns the step to take again, from whose state the marker steps on
    // with a Journal; none when no leg changed and none was added: the
    // marking reads the bar count only as the key of a missing candidate and
    // as the bound of the searches, and every leg's bars lie before the last
    // bar of either count, so every comparison comes out as before and the
    // marking writes what it wrote. (Its last steps may have started from
    // the old bar count, after a search that found nothing: their
    // checkpoints follow a read of every leg, and no update resumes there.)
    template <class Restored>
    std::optional<Checkpoint> Rewind(const std::vector<LegRecord>& up, const std::vector<LegRecord>& down,
                                     std::size_t keptUp, std::size_t keptDown, Restored restored) {
        keptUp = std::min(keptUp, up_.size());
        keptDown = std::min(keptDown, down_.size());
        const bool noNewLeg = keptUp == up.size() && keptDown == down.size();
        if (keptUp == up_.size() && keptDown == down_.size() && noNewLeg) {
            marksFrom_ = kNone;
            changedUp_ = keptUp;
            changedDown_ = keptDown;
            stepsRun_ = 0;
            return std::nullopt;
        }
        while (!checkpoints_.empty() &&
               (checkpoints_.back().readUp > keptUp || checkpoints_.back().readDown > keptDown)) {
            checkpoints_.pop_back();
        }
        Checkpoint from{SegmentMarkerState{}, 0, 0, 0};
        if (!checkpoints_.empty()) {
            from = checkpoints_.back();
            checkpoints_.pop_back();  // the step runs again and records it again
        }
        // A leg's mark may change when the legs after the kept ones change,
        // and when a step taken back or taken again writes into it.
        marksFrom_ = kNone;
        changedUp_ = keptUp;
        changedDown_ = keptDown;
        if (keptUp < up_.size()) MayChange(up_[keptUp], false);
        if (keptUp < up.size()) MayChange(up[keptUp], false);
        if (keptDown < down_.size()) MayChange(down_[keptDown], true);
        if (keptDown < down.size()) MayChange(down[keptDown], true);
        // Each record put back, as the last run left it (the first one seen
        // of a leg, newest first, is how that run left it).
        touched_.clear();
        while (log_.size() > from.log) {
            const Undo& u = log_.back();
            LegRecord& record = (u.top ? down_ : up_)[u.at];
            touched_.push_back({u.top, u.at, record});
            record = u.before;
            restored(u);
            log_.pop_back();
        }
        keptUp_ = keptUp;
        keptDown_ = keptDown;
        up_.resize(keptUp);
        MakeRoom(up_, up.size() - keptUp);
        up_.insert(up_.end(), up.begin() + static_cast<std::ptrdiff_t>(keptUp), up.end());
        down_.resize(keptDown);
        MakeRoom(down_, down.size() - keptDown);
        down_.insert(down_.end(), down.begin() + static_cast<std::ptrdiff_t>(keptDown), down.end());
        return from;
    }

    // After the marker stepped on from `from` for `steps` steps: a kept leg
    // changed when a step taken back or taken again wrote into it and left
    // it other than the last run did.
    void Finish(const Checkpoint& from, std::size_t steps) {
        stepsRun_ = steps;
        // As the last run left it: put back, or else as it was before this run's first write.
        for (std::size_t i = from.log; i < log_.size(); ++i) touched_.push_back(log_[i]);
        // The first record of each leg in that order: the records' positions
        // sorted by leg, and by position within a leg (an in-place sort on
        // kept memory, where a stable sort would take a buffer on every run).
        order_.resize(touched_.size());
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::ranges::sort(order_, [this](std::size_t a, std::size_t b) {
            const Undo& x = touched_[a];
            const Undo& y = touched_[b];
            return std::tuple(x.top, x.at, a) < std::tuple(y.top, y.at, b);
        });
        for (std::size_t i = 0; i < order_.size(); ++i) {
            const Undo& u = touched_[order_[i]];
            if (i > 0) {
                const Undo& previous = touched_[order_[i - 1]];
                if (previous.top == u.top && previous.at == u.at) continue;
            }
            if (u.at >= (u.top ? keptDown_ : keptUp_)) continue;  // after the kept legs: changed already
            if (!SameLeg((u.top ? down_ : up_)[u.at], u.before)) Written(u);
        }
    }

    std::vector<LegRecord>& Up() noexcept { return up_; }
    std::vector<LegRecord>& Down() noexcept { return down_; }
    [[nodiscard]] const std::vector<LegRecord>& Up() const noexcept { return up_; }
    [[nodiscard]] const std::vector<LegRecord>& Down() const noexcept { return down_; }
    std::vector<Undo>& Log() noexcept { return log_; }
    std::vector<Checkpoint>& Checkpoints() noexcept { return checkpoints_; }
    // After Finish: where the marked lists first differ from those of the
    // call before, and the first bar whose mark a changed leg carries (the
    // bottom of a rising leg, the top of a falling one; kNone: none).
    [[nodiscard]] std::size_t ChangedUp() const noexcept { return changedUp_; }
    [[nodiscard]] std::size_t ChangedDown() const noexcept { return changedDown_; }
    [[nodiscard]] std::size_t MarksFrom() const noexcept { return marksFrom_; }
    [[nodiscard]] std::size_t StepsRun() const noexcept { return stepsRun_; }

    void SwapLegs(std::vector<LegRecord>& up, std::vector<LegRecord>& down) noexcept {
        up_.swap(up);
        down_.swap(down);
    }

    // The bar that carries the mark a leg's mark gives: the bottom of a
    // rising leg, the top of a falling one (the searches never move these ends).
    static std::size_t MarkBarOf(const LegRecord& leg, bool top) noexcept {
        const std::int32_t index = top ? leg.topIndex : leg.bottomIndex;
        return index >= 1 ? static_cast<std::size_t>(index) - 1 : 0;
    }

private:
    static bool SameLeg(const LegRecord& a, const LegRecord& b) noexcept {
        return a.seq == b.seq && a.topIndex == b.topIndex && a.bottomIndex == b.bottomIndex &&
               std::bit_cast<std::uint32_t>(a.topPrice) == std::bit_cast<std::uint32_t>(b.topPrice) &&
               std::bit_cast<std::uint32_t>(a.bottomPrice) == std::bit_cast<std::uint32_t>(b.bottomPrice) &&
               a.direction == b.direction &&
               std::bit_cast<std::uint32_t>(a.mark) == std::bit_cast<std::uint32_t>(b.mark) && a.gap == b.gap;
    }
    void MayChange(const LegRecord& leg, bool top) noexcept { marksFrom_ = std::min(marksFrom_, MarkBarOf(leg, top)); }
    void Written(const Undo& u) noexcept {
        std::size_t& changed = u.top ? changedDown_ : changedUp_;
        changed = std::min(changed, u.at);
        MayChange(u.before, u.top);
    }

    std::vector<LegRecord> up_, down_;
    std::vector<Undo> log_;
    std::vector<Checkpoint> checkpoints_;
    std::vector<Undo> touched_;  // the legs the last update wrote into, as the run before left them
    std::vector<std::size_t> order_;  // the positions in touched_, by leg
    std::size_t keptUp_ = 0, keptDown_ = 0;
    std::size_t marksFrom_ = 0;
    std::size_t changedUp_ = 0, changedDown_ = 0;
    std::size_t stepsRun_ = 0;
};

// A run from the first leg keeps no journal.
struct NoJournal {
    static void BeforeStep(const SegmentMarkerState& /*state*/) noexcept {}
    static SearchTrace* Trace() noexcept { return nullptr; }
    static void Searched(bool /*top*/, Position /*found*/) noexcept {}
    static void BeforeWrite(bool /*top*/, Position /*at*/, const LegRecord& /*record*/) noexcept {}
};

// A resumed run records into a MarkingJournal, before every step, where it
// stands, and every write into a leg record with the record as it was.
class Journal {
public:
    Journal(MarkingJournal& marking, const MarkingJournal::Checkpoint& from)
        : log_(marking.Log()), checkpoints_(marking.Checkpoints()), readUp_(from.readUp), readDown_(from.readDown) {}

    void BeforeStep(const SegmentMarkerState& state) {
        checkpoints_.push_back({state, log_.size(), readUp_, readDown_});
        ++steps_;
    }
    SearchTrace* Trace() noexcept { return &trace_; }
    void Searched(bool top, Position found) {
        std::size_t& read = top ? readDown_ : readUp_;
        read = std::max(read, trace_.readEnd);  // kNone, the largest value, stays
        if (found != kNone) log_.push_back({top, found, trace_.before});
    }
    void BeforeWrite(bool top, Position at, const LegRecord& record) { log_.push_back({top, at, record}); }
    [[nodiscard]] std::size_t Steps() const noexcept { return steps_; }

private:
    std::vector<MarkingJournal::Undo>& log_;
    std::vector<MarkingJournal::Checkpoint>& checkpoints_;
    std::size_t readUp_, readDown_;
    SearchTrace trace_;
    std::size_t steps_ = 0;
};


// The segment marking of a growing series, resumed: an update takes the
// marking back to the last step whose earlier steps read only legs the leg
// lists kept, and steps on from there. A step in which a search found nothing
// read every leg and the bar count: no later step is a resume point until the
// leg lists change before it.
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

    [[nodiscard]] const std::vector<LegRecord>& Up() const noexcept { return marking_.Up(); }
    [[nodiscard]] const std::vector<LegRecord>& Down() const noexcept { return marking_.Down(); }
    [[nodiscard]] const std::vector<SegmentRecord>& List() const noexcept { return list_; }
    // Every bar whose segment mark is not zero, in bar order.
    [[nodiscard]] const std::vector<std::size_t>& MarkedBars() const noexcept { return markedBars_; }
    // Where the marked lists and the segment list first differ from those of
    // the call before: the records before these positions are the same.
    [[nodiscard]] std::size_t ChangedUp() const noexcept { return marking_.ChangedUp(); }
    [[nodiscard]] std::size_t ChangedDown() const noexcept { return marking_.ChangedDown(); }
    [[nodiscard]] std::size_t KeptSegments() const noexcept { return keptSegments_; }
    // After MarkBars: the first bar whose segment mark may differ from the call before.
    [[nodiscard]] std::size_t MarksFrom() const noexcept { return barsFrom_; }
    // How many marking steps the last update took again (for the tests).
    [[nodiscard]] std::size_t StepsRun() const noexcept { return marking_.StepsRun(); }

    // Lend the marked lists and the segment list (the zone stages read them
    // from the context) and take them back by the same call.
    void SwapLegs(std::vector<LegRecord>& up, std::vector<LegRecord>& down) noexcept { marking_.SwapLegs(up, down); }
    void SwapList(std::vector<SegmentRecord>& list) noexcept { list_.swap(list); }

private:
    MarkingJournal marking_;
    PositionSet bottoms_{0}, tops_{0};  // the legs whose mark holds an accepted bottom, top
    std::size_t keptSegments_ = 0;
    std::size_t barsFrom_ = 0;
    std::vector<std::size_t> markedBars_;
    std::size_t provisional_ = kNone;  // the bar of the provisional end's mark
    std::size_t bars_ = 0;             // the bar count at the last MarkBars
    std::vector<SegmentRecord> list_;
    ResumedSegmentScan listScan_;
};

}  // namespace qorb::detail
