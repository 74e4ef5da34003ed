// The records of each level decoded by a walk over the bars in order:
// Step(bar, k) for the k-th bar. The analysis decodes every level and writes
// its per-bar columns in one pass over the bars; the state alone walks the
// levels it needs. A walk replaces the contents of its output vector when it
// is made, keeping the vector's storage.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "context/records.h"
#include "qorb/analysis.h"

namespace qorb::detail {

namespace record_walk {

inline float PriceAt(const BarRecord& bar, Side side) { return side == Side::kTop ? bar.mergedHigh : bar.mergedLow; }

// The side of an end marked +-`confirmed`, or none.
inline std::optional<Side> SideOfMark(float value, float confirmed) {
    if (value == confirmed) return Side::kTop;
    if (value == -confirmed) return Side::kBottom;
    return std::nullopt;
}

}  // namespace record_walk

// An end of a move: its bar, side and merged price.
struct MoveEnd {
    std::size_t bar = 0;
    Side side = Side::kTop;
    bool provisional = false;
    float price = 0.0F;  // merged high of a top, merged low of a bottom

    static MoveEnd At(const BarRecord& b, std::size_t k, Side side, bool provisional = false) {
        return MoveEnd{k, side, provisional, record_walk::PriceAt(b, side)};
    }
};

inline Move MoveBetween(const MoveEnd& from, const MoveEnd& to, Status status) {
    return Move{from.bar, to.bar, from.price, to.price, to.side == Side::kTop ? Direction::kUp : Direction::kDown,
                status};
}

// Moves between consecutive ends of opposite sides; an end of the same side
// as the one kept last is passed over (the first of two is kept).
class MoveChain {
public:
    explicit MoveChain(std::vector<Move>& moves) : moves_(moves) { moves_.clear(); }
    // Where a walk stood after some bar, for a walk that goes on from there
    // over moves that hold what it had written up to that bar.
    struct Resume {
        MoveEnd last;
        bool hasLast = false;
    };
    MoveChain(std::vector<Move>& moves, const Resume& from) : moves_(moves), last_(from.last), hasLast_(from.hasLast) {}
    [[nodiscard]] Resume Saved() const { return {last_, hasLast_}; }
    // Whether the end was kept.
    bool Add(const MoveEnd& end) {
        if (hasLast_ && last_.side == end.side) return false;
        if (hasLast_) moves_.push_back(MoveBetween(last_, end, end.provisional ? Status::kProvisional : Status::kConfirmed));
        last_ = end;
        hasLast_ = true;
        return true;
    }

private:
    std::vector<Move>& moves_;
    MoveEnd last_;
    bool hasLast_ = false;
};

// Bars whose fractal mark is +-1.
class FractalWalk {
public:
    explicit FractalWalk(std::vector<Fractal>& fractals) : fractals_(fractals) { fractals_.clear(); }
    // Goes on after the fractals already in the list.
    struct Continue {};
    FractalWalk(std::vector<Fractal>& fractals, Continue) : fractals_(fractals) {}
    void Step(const BarRecord& b, std::size_t k) {
        if (b.fractalMark != 1 && b.fractalMark != -1) return;
        const Side side = b.fractalMark == 1 ? Side::kTop : Side::kBottom;
        fractals_.push_back({k, side, record_walk::PriceAt(b, side), b.fractalEdge});
    }

private:
    std::vector<Fractal>& fractals_;
};

// The strokes: from one end (a stroke mark of +-1) to the next end of the other
// side, confirmed; the last one to the provisional end (+-10) when there is
// one. With `withdrawn`, also one record per withdrawn end (+-2), running from
// the nearest earlier bar marked as an end of the other side (+-1 or +-2).
// In order of their end bar (a bar carries one mark, so no two end together).
class StrokeWalk {
public:
    StrokeWalk(std::vector<Move>& strokes, bool withdrawn) : chain_(strokes), strokes_(strokes), withdrawn_(withdrawn) {}

    struct Latest {
        MoveEnd end;
        bool seen = false;
    };
    // Where the walk stood after some bar (see MoveChain::Resume).
    struct Resume {
        MoveChain::Resume chain;
        Latest lastTop, lastBottom;
    };
    StrokeWalk(std::vector<Move>& strokes, bool withdrawn, const Resume& from)
        : chain_(strokes, from.chain),
          strokes_(strokes),
          withdrawn_(withdrawn),
          lastTop_(from.lastTop),
          lastBottom_(from.lastBottom) {}
    [[nodiscard]] Resume Saved() const { return {chain_.Saved(), lastTop_, lastBottom_}; }
    void Step(const BarRecord& b, std::size_t k) {
        const float m = b.strokeMark;
        if (m == 0.0F) return;  // most bars end nothing
        if (const auto side = record_walk::SideOfMark(m, mark::kTop)) {
            chain_.Add(MoveEnd::At(b, k, *side));
        } else if (const auto provisional = record_walk::SideOfMark(m, mark::kProvisionalTop)) {
            chain_.Add(MoveEnd::At(b, k, *provisional, true));
        }
        if (!withdrawn_) return;
        // The stroke each withdrawn end closed before it was withdrawn.
        if (m == mark::kWithdrawnTop && lastBottom_.seen) {
            strokes_.push_back(MoveBetween(lastBottom_.end, MoveEnd::At(b, k, Side::kTop), Status::kWithdrawn));
        } else if (m == mark::kWithdrawnBottom && lastTop_.seen) {
            strokes_.push_back(MoveBetween(lastTop_.end, MoveEnd::At(b, k, Side::kBottom), Status::kWithdrawn));
        }
        if (m == mark::kTop || m == mark::kWithdrawnTop) lastTop_ = {MoveEnd::At(b, k, Side::kTop), true};
        if (m == mark::kBottom || m == mark::kWithdrawnBottom) lastBottom_ = {MoveEnd::At(b, k, Side::kBottom), true};
    }

private:
    MoveChain chain_;
    std::vector<Move>& strokes_;
    bool withdrawn_;
    Latest lastTop_, lastBottom_;  // latest bar marked +-1 or +-2 of each side
};

// The segments, the same way from the segment marks (+-1 confirmed, +-100 provisional).
class SegmentWalk {
public:
    explicit SegmentWalk(std::vector<Move>& segments) : chain_(segments) {}
    // Where the walk stood after some bar (see MoveChain::Resume).
    using Resume = MoveChain::Resume;
    SegmentWalk(std::vector<Move>& segments, const Resume& from) : chain_(segments, from) {}
    [[nodiscard]] Resume Saved() const { return chain_.Saved(); }
    void Step(const BarRecord& b, std::size_t k) {
        switch (b.segmentMark) {
            case segment_mark::kTop: chain_.Add(MoveEnd::At(b, k, Side::kTop)); return;
            case segment_mark::kBottom: chain_.Add(MoveEnd::At(b, k, Side::kBottom)); return;
            case segment_mark::kProvisionalTop: chain_.Add(MoveEnd::At(b, k, Side::kTop, true)); return;
            case segment_mark::kProvisionalBottom: chain_.Add(MoveEnd::At(b, k, Side::kBottom, true)); return;
            default: return;
        }
    }

private:
    MoveChain chain_;
};

// The major segments from the major segment marks (+-1). Finish adds the
// unfinished one after the last end: to the extreme merged price reached
// since (the later bar on a tie), as the provisional last stroke does.
class MajorSegmentWalk {
public:
    explicit MajorSegmentWalk(std::vector<Move>& moves) : chain_(moves), moves_(moves) {}
    // Where the walk stood after some bar, before Finish (see MoveChain::Resume).
    struct Resume {
        MoveChain::Resume chain;
        MoveEnd kept, latest;
        bool seen = false;
    };
    MajorSegmentWalk(std::vector<Move>& moves, const Resume& from)
        : chain_(moves, from.chain), moves_(moves), kept_(from.kept), latest_(from.latest), seen_(from.seen) {}
    [[nodiscard]] Resume Saved() const { return {chain_.Saved(), kept_, latest_, seen_}; }
    void Step(const BarRecord& b, std::size_t k) {
        const auto side = record_walk::SideOfMark(b.majorSegmentMark, mark::kTop);
        if (!side) return;
        latest_ = MoveEnd::At(b, k, *side);
        seen_ = true;
        if (chain_.Add(latest_)) kept_ = latest_;
    }
    // `mergedPrice(k, side)`: the merged high (top) or low (bottom) of the
    // k-th of `barCount` bars; the search reads only the bars after the last end.
    template <class MergedPrice>
    void Finish(std::size_t barCount, MergedPrice mergedPrice) {
        if (!seen_) return;
        // Without a move the chain kept its first end; the move starts at the latest.
        const MoveEnd& from = moves_.empty() ? latest_ : kept_;
        if (from.bar + 1 >= barCount) return;
        const Side toward = from.side == Side::kTop ? Side::kBottom : Side::kTop;
        std::size_t extreme = barCount - 1;
        float reached = mergedPrice(extreme, toward);
        for (std::size_t k = barCount - 1; k-- > from.bar + 1;) {
            const float price = mergedPrice(k, toward);
            if (toward == Side::kTop ? price > reached : price < reached) {
                extreme = k;
                reached = price;
            }
        }
        moves_.push_back(MoveBetween(from, MoveEnd{extreme, toward, true, reached}, Status::kProvisional));
    }

private:
    MoveChain chain_;
    std::vector<Move>& moves_;
    MoveEnd kept_;    // the end the chain kept last
    MoveEnd latest_;  // the last end seen, kept or not
    bool seen_ = false;
};

// The merged prices of the bar list, for MajorSegmentWalk::Finish.
inline auto MergedPricesOf(std::span<const BarRecord> bars) {
    return [bars](std::size_t k, Side side) { return record_walk::PriceAt(bars[k], side); };
}

// Runs the walks over every bar, in one pass.
template <class... Walks>
void WalkBars(std::span<const BarRecord> bars, Walks&... walks) {
    for (std::size_t k = 0; k < bars.size(); ++k) (walks.Step(bars[k], k), ...);
}

}  // namespace qorb::detail
