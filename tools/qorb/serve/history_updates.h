// The history a served page replays, kept as the file grows: the event log
// from the bar before the page's history begins (the records standing there,
// each as set at that bar, then every event as it came), and, for each
// change, what it does to the versions the page holds, as plain JSON the
// page splices into its history (docs/serve.md, "history" in an update).
//
// A version is one state of one record with the bars it stood after (since ..
// until - 1), as the payload's history lists them; a version still standing
// has no end yet. The operations of a record group, in order:
//   {"end":MATCH,"until":U}          the standing version MATCH names ends at bar U
//   {"replace":MATCH,"put":RECORD}    the standing version MATCH names is now RECORD (changed at the bar it began)
//   {"put":RECORD,"since":S}          a new standing version from bar S
// and of the gone points: {"put":RECORD,"shown_bar":S,"gone_bar":G}. RECORD is
// every field of the record's field table (words as their codes, a missing
// value as null, -1 for whole numbers); MATCH the fields that name a record
// across bars (qorb/history.h, "Identities"), with "withdrawn" saying whether
// it is the record of a withdrawn end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qorb/history.h"

namespace qorb::tool::serve {

class HistoryUpdates {
public:
    // Starts again: the history begins after bar `at` with the records `before` standing there.
    void Start(const qorb::Records& before, std::size_t at);
    // The events of a change, taken into the log; their operations kept until Take.
    void Add(std::span<const qorb::Event> events);
    // {"strokes":[...],...} of the groups with operations since the last Take; "" when none.
    [[nodiscard]] std::string Take();
    [[nodiscard]] const std::vector<qorb::Event>& Log() const noexcept { return log_; }
    // The first bar the page may replay to.
    [[nodiscard]] std::size_t From() const noexcept { return from_; }

private:
    using Identity = qorb::RecordIdentity;
    struct Standing {
        std::size_t since = 0;
        qorb::Move move{};  // a move's record, for the stroke a withdrawn end replaces
    };
    struct Group {
        std::map<Identity, Standing> standing;
        std::string ops;
    };
    void Apply(const qorb::Event& e);
    template <class Record>
    void Put(Group& group, const Identity& id, const Record& record, std::size_t at);
    void End(Group& group, const Identity& id, std::size_t at, const std::string& match);

    std::vector<qorb::Event> log_;
    std::size_t from_ = 0;
    // strokes, segments, segmentZones, majorSegments, majorZones, points, gonePoints
    std::array<Group, 7> groups_;
    std::map<Identity, std::pair<qorb::Point, std::size_t>> shown_;  // the points shown now, as first shown, and when
};

}  // namespace qorb::tool::serve
