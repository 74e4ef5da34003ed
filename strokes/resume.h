// The stroke marking of a growing series, resumed instead of run from the
// first bar: the run's working state is kept at the last cursor position
// whose bars can no longer change (a checkpoint), every mark written after it
// is logged, and an update takes the log back, restores the checkpoint and
// runs on over the new bars. Withdrawals and clean-ups reach back before the
// checkpoint through the log like any other write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "context/records.h"

namespace qorb::detail {

class ResumableStrokes {
public:
    ResumableStrokes(std::int32_t strokeRule, std::int32_t zoneRule);
    ~ResumableStrokes();
    ResumableStrokes(ResumableStrokes&&) noexcept;
    ResumableStrokes& operator=(ResumableStrokes&&) noexcept;

    // Marks the strokes of `bars` as MarkStrokes does. The bars are the ones
    // of the last update with later bars appended, and those from the previous
    // update's `settledBefore` on possibly rewritten (their stroke marks zero
    // when the load rewrote them, as the last update left them otherwise).
    // The bars before `settledBefore` will never change again.
    void Update(std::vector<BarRecord>& bars, std::size_t settledBefore);
    // No stroke mark before this bar was written in the last Update (a mark
    // the load cleared counts as a change of the bar, not of the marking).
    [[nodiscard]] std::size_t ChangedFrom() const noexcept;

private:
    struct Run;
    std::unique_ptr<Run> run_;
};

}  // namespace qorb::detail
