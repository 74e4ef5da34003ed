// The segment zones of a growing series, kept between changes. The zones of
// one segment (one group) are made from its bars and from the legs their
// builder walk reads, from where the walk begins to the leg that ends it;
// while the segment stays and no leg the walk read changed, its zones stay.
// An update keeps the zones of the groups before the first one whose segment
// or read legs changed and builds the rest again, the unfinished stretch
// after the last segment always.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "context/analysis_context.h"
#include "context/records.h"

namespace qorb::detail {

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
    struct Entries;
    std::vector<ZoneRecord> zones_;
    std::vector<Group> groups_;
    std::unique_ptr<Entries> entries_;
    std::size_t groupsBuilt_ = 0;
    std::size_t keptZones_ = 0;
};

}  // namespace qorb::detail
