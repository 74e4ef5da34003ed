// Resuming the bar stages on a growing series: where the bar loading and the
// fractal marking may start again when bars are appended or the last bar is
// revised, and the working state they start again with. A resume point lies
// where nothing before it can change, whatever the later bars turn out to be;
// a run from it rewrites what follows exactly as a run from the first bar would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "context/records.h"

namespace qorb::detail {

// The merge state at the top of a bar that is not inside a merge group.
// Bar 0 starts from its own reference prices and needs none.
struct LoadResume {
    std::size_t bar = 0;
    std::int32_t direction = 0;
    float referenceHigh = 0.0F;
    float referenceLow = 0.0F;
};

// Truncates `bars` to `from.bar` records and loads the bars from there on, as
// LoadBars does. Returns the latest resume point that the last bar cannot move:
// a bar at or before dataLen - 2 that no merge group reaching past it covers
// (its group's extent was decided by a bar before the last).
LoadResume LoadBarsFrom(std::vector<BarRecord>& bars, const LoadResume& from, std::int32_t dataLen,
                        const float* inA, const float* inB, const float* inC);

// The fractal marking's state at the top of bar `bar`: where each run of equal
// merged prices that ends just left of it starts, and the last accepted mark
// (which a later candidate of its kind may still drop).
struct FractalResume {
    std::size_t bar = 1;
    std::size_t highRunStart = 0;
    std::size_t lowRunStart = 0;
    bool anyAccepted = false;
    std::size_t lastMark = 0;
    std::int32_t lastKind = 0;
};

// Marks the fractals from `from.bar` on, as MarkFractals does. The fractal
// fields of the bars from `from.bar` on must be zero (fresh from the load) and
// the last accepted mark as it stood at `from`. Returns the latest resume point
// whose bars before it read (through their neighbour walks) only bars before
// `settledBefore`; `from` when there is none later.
FractalResume MarkFractalsFrom(std::vector<BarRecord>& bars, const FractalResume& from, std::size_t settledBefore);

// Puts back what MarkFractalsFrom expects: the fractal fields of the bars from
// `from.bar` to `end` cleared and the last accepted mark restored.
void ClearFractalsFrom(std::vector<BarRecord>& bars, const FractalResume& from, std::size_t end);

// The bar list of a growing series with its fractals, brought up to date
// after each change by resuming both stages. After Update the bars equal
// those LoadBars and MarkFractals give for the same prices, field by field.
class ResumableBars {
public:
    // The prices now hold dataLen bars: the earlier ones as before, then new
    // ones, and the last of the earlier ones possibly revised.
    void Update(std::vector<BarRecord>& bars, std::int32_t dataLen, const float* inA, const float* inB,
                const float* inC);
    // The first bar the last Update rewrote.
    [[nodiscard]] std::size_t Reloaded() const noexcept { return reloaded_; }
    // The bars before this one keep their merged prices, fractal marks and
    // edges whatever the later bars are: none is rewritten by a later load,
    // marked again, or the last accepted fractal that a later one may drop.
    [[nodiscard]] std::size_t SettledBefore() const noexcept;
    // No field of the bars before this one changed in the last Update.
    [[nodiscard]] std::size_t ChangedFrom() const noexcept { return changedFrom_; }

private:
    LoadResume load_;
    FractalResume fractals_;
    std::size_t reloaded_ = 0;
    std::size_t changedFrom_ = 0;
};

}  // namespace qorb::detail
