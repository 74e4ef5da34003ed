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

#include "context/records.h"

namespace qorb {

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

private:
    std::vector<LegRecord> up_, down_;
    std::size_t bars_ = 0;  // the bar count at the last update
};

}  // namespace qorb
