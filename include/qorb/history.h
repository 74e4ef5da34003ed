// The history of what was known: for every bar of a growing series, what
// changed between the analysis of the bars up to the one before and the
// analysis of the bars up to it, as one flat event per change of a record
// (strokes, segments, zones, major segments, major zones, trading points).
// Applied from the start, the events rebuild the records as they stood after
// every bar; read together, they list every sighting of a trading point.
//
//   qorb::History history(options, pointOptions);
//   for (each new bar) {
//       for (const qorb::Event& e : history.Append(high, low, close, time)) ...  // what this bar changed
//   }
//   const std::vector<qorb::Event> log = qorb::EventLog(highs, lows, closes, {}, options, pointOptions);
//   const std::vector<qorb::Sighting> seen = qorb::Sightings(log);
//
// Identities. A record keeps its identity across bars while the fields that
// name it stay; every other field may change under it:
//   a stroke, segment or major segment: its start bar and direction. A stroke
//     record of a withdrawn end (status kWithdrawn, kept in Analysis::strokes):
//     its start bar, direction and end bar; it is a record of its own beside
//     the live stroke of that start and direction.
//   a zone or major zone: its kind and start bar (its group and number are
//     not part of it: the zones of the unfinished stretch are renumbered when
//     that stretch becomes a segment).
//   a trading point: its level, kind and bar (a point never moves: one on
//     another bar is another point).
//
// Events. Each compares a record of one identity before and after the change:
//   kSet        a move or zone of an identity that was not there.
//   kMoved      a move whose end changed (bar or price): from (fromBar,
//               fromPrice) to the record's (endBar, endPrice).
//   kConfirmed  a move or point whose status went from provisional to
//               confirmed; for a move, nothing else changed.
//   kWithdrawn  a move or zone no longer in the analysis. For a stroke whose
//               end the analysis withdrew (its status became kWithdrawn: the
//               record of the withdrawn end now stands where the live stroke
//               stood, same start bar, direction and end bar), one event
//               carries that record, status kWithdrawn. A record of a
//               withdrawn end that appears without a live stroke ending on
//               its bar before also comes as kWithdrawn, status kWithdrawn.
//               Otherwise the event carries the record as it last stood.
//   kDropped    a record of a withdrawn end that the analysis no longer keeps.
//   kExtended   a zone whose end bar or leg count changed: it took in another
//               leg, or the end of its last leg moved.
//   kClosed     a zone whose stretch is now finished: its `move` names a
//               confirmed segment (major segment for a major zone) and did
//               not before. A closed zone takes no further leg. Whole-range
//               zones belong to no segment and never close.
//   kChanged    any other change of a record of one identity: a zone
//               renumbered or given its segment, a band that followed a
//               merged price, a point's zone index, legs or strengths, a
//               B1/S1 voided (its voidedBar set).
//   kShown      a trading point of an identity that was not there.
//   kGone       a trading point no longer there.
// A zone that both extended and closed gives both events. Events of one
// change come in the order of the record kinds above; within a kind, the
// records of the list after the change in list order, then the ones no longer
// there in their old order.
//
// Points are those of FindPoints on the bars so far, with the PointOptions
// given (levels, strength, divergence ratio, minimum zones, momentum), the
// minimum zones counted in the groups as they stood when each B1/S1's leaving
// leg ended (points.h, "Zones as they stood").
//
// Reentrant, no global state. Nothing here throws except std::bad_alloc,
// std::invalid_argument for chunks of unequal length and std::logic_error for
// a revision before any bar.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qorb/analysis.h"
#include "qorb/points.h"
#include "qorb/stream.h"

namespace qorb {

enum class RecordKind : std::int8_t { kStroke, kSegment, kZone, kMajorSegment, kMajorZone, kPoint };

enum class EventKind : std::int8_t {
    kSet,
    kMoved,
    kConfirmed,
    kWithdrawn,
    kDropped,
    kExtended,
    kClosed,
    kChanged,
    kShown,
    kGone,
};

// "stroke", "segment", "zone", "major_segment", "major_zone", "point";
// "set", "moved", "confirmed", "withdrawn", "dropped", "extended", "closed",
// "changed", "shown", "gone".
[[nodiscard]] std::string_view NameOf(RecordKind record) noexcept;
[[nodiscard]] std::string_view NameOf(EventKind event) noexcept;

// One change of one record. Of `move`, `zone` and `point` only the one of
// `record`'s kind holds the record (as it stands after the change; for
// kWithdrawn, kDropped and kGone, as it last stood unless said otherwise
// above); the level of a point is point.level.
struct Event {
    std::size_t atBar = 0;               // the last bar of the prefix whose analysis shows the change
    std::optional<std::int64_t> atTime;  // that bar's time, when the series has times
    bool revision = false;               // the change came from a revision of that bar, not its arrival
    RecordKind record = RecordKind::kStroke;
    EventKind event = EventKind::kSet;
    // kMoved: the end before the move (the end after is the record's). The
    // price sits beside the one-byte fields above, where the bar would leave a gap.
    float fromPrice = 0.0F;
    std::size_t fromBar = 0;
    Move move{};
    Zone zone{};
    Point point{};
    friend bool operator==(const Event&, const Event&) = default;
};

// A growing series and its events: Append or ReviseLast, then read what the
// change did. The events of a change stay readable until the next one.
class History {
public:
    explicit History(const Options& options = {}, const PointOptions& points = {});
    ~History();
    History(History&&) noexcept;
    History& operator=(History&&) noexcept;

    // One new bar; returns the events it caused (at its own bar).
    std::span<const Event> Append(float high, float low, float close, std::optional<std::int64_t> time = std::nullopt);
    // Several new bars, taken one at a time: the events of every one, each at its own bar.
    std::span<const Event> Append(std::span<const float> high, std::span<const float> low,
                                  std::span<const float> close, std::span<const std::int64_t> times = {});
    // Several new bars, those before bar `emitFrom` (0 is the first bar of
    // the series, not of the chunk) taken quietly: no events are written for
    // them, and afterwards the history is the one that took them one at a
    // time. Returns the events of the bars from `emitFrom` on. The quiet part
    // costs about a batch analysis of it, not one per bar (with minZones
    // above 1 the groups' sizes are followed bar by bar: it then costs per
    // bar, without the comparisons). For starting on a long series whose
    // early events nobody reads.
    std::span<const Event> Append(std::span<const float> high, std::span<const float> low,
                                  std::span<const float> close, std::span<const std::int64_t> times,
                                  std::size_t emitFrom);
    // The last bar again with new prices; its events are marked as a revision.
    std::span<const Event> ReviseLast(float high, float low, float close,
                                      std::optional<std::int64_t> time = std::nullopt);

    // The events of the last Append or ReviseLast.
    [[nodiscard]] std::span<const Event> Events() const noexcept;
    // The analysis of the bars so far.
    [[nodiscard]] const Stream& GetStream() const noexcept;
    // The trading points of the bars so far, as FindPoints(high, low, close, ...) below gives them.
    [[nodiscard]] std::span<const Point> Points() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole log of a series, bar after bar from the first (times: empty or
// one per bar); with `from`, only the events at bars from `from` on (the
// analysis still starts at the first bar; the bars before are taken quietly).
[[nodiscard]] std::vector<Event> EventLog(std::span<const float> high, std::span<const float> low,
                                          std::span<const float> close, std::span<const std::int64_t> times = {},
                                          const Options& options = {}, const PointOptions& points = {},
                                          std::size_t from = 0);

// The trading points of a whole series with a B1/S1's minimum zones counted
// in its zone's group as it stood when its leaving leg ended (points.h,
// "Zones as they stood"): the points History::Points gives after the last
// bar. The form the tool and Python use. With minZones 1 or less it is
// FindPoints(Analyze(high, low, close, options), close, points); above that
// it follows the series bar by bar.
[[nodiscard]] std::vector<Point> FindPoints(std::span<const float> high, std::span<const float> low,
                                            std::span<const float> close, const Options& options = {},
                                            const PointOptions& points = {});

// --- Rebuilding ------------------------------------------------------------------

// What names a record across bars (the identities above), for keeping a
// record's versions apart: equal for two versions of one record and for no
// two records standing at once. A move's is its start bar, 1 up or 0 down,
// and its end bar when it is the record of a withdrawn end (else SIZE_MAX).
using RecordIdentity = std::array<std::size_t, 3>;
[[nodiscard]] RecordIdentity IdentityOf(const Move& move) noexcept;
[[nodiscard]] RecordIdentity IdentityOf(const Zone& zone) noexcept;
[[nodiscard]] RecordIdentity IdentityOf(const Point& point) noexcept;
// The live stroke a record of a withdrawn end stood for: same start and direction.
[[nodiscard]] RecordIdentity LiveIdentityOf(const Move& withdrawn) noexcept;

// The records of an analysis and its points, in the analysis's own orders.
struct Records {
    std::vector<Move> strokes, segments;
    std::vector<Zone> zones;
    std::vector<Move> majorSegments;
    std::vector<Zone> majorZones;
    std::vector<Point> points;
    friend bool operator==(const Records&, const Records&) = default;
};

// Applies a log event by event: after the last event at a bar, Now() holds
// the records as they stood after that bar.
class Rebuilder {
public:
    void Apply(const Event& event);
    [[nodiscard]] const Records& Now() const noexcept { return records_; }

private:
    Records records_;
};

// The records as they stood after bar `bar`: every event at or before it applied.
[[nodiscard]] Records RecordsAfter(std::span<const Event> log, std::size_t bar);

// --- Sightings -------------------------------------------------------------------

enum class SightingStatus : std::int8_t { kConfirmed, kProvisional, kGone };
// "confirmed", "provisional", "gone".
[[nodiscard]] std::string_view NameOf(SightingStatus status) noexcept;

// One stretch of bars during which a point of one identity was shown. A point
// shown, gone and shown again is two sightings.
struct Sighting {
    Point point;                          // as first shown
    std::size_t shownBar = 0;             // the first bar at which it was listed
    std::optional<std::int64_t> shownTime;
    std::optional<std::size_t> goneBar;   // the bar at which it was no longer listed; none when it lasted
    std::optional<std::int64_t> goneTime;
    SightingStatus status = SightingStatus::kGone;  // at the end of the log
    // The zone the point was read from (point.zone in the zones of its
    // level) as the analysis stood at shownBar; none when that list had no
    // such zone.
    std::optional<Zone> zone;
    // A B1/S1 voided while shown: the voiding bar, from the first change
    // that set it (as first shown, or a later kChanged) before it was gone.
    std::optional<std::size_t> voidedBar;
    friend bool operator==(const Sighting&, const Sighting&) = default;
};

// Every sighting in a log, in the order they were first shown, with the
// zone each was read from and the bar that voided it while shown.
[[nodiscard]] std::vector<Sighting> Sightings(std::span<const Event> log);

}  // namespace qorb
