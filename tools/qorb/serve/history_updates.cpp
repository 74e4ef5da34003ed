/*
 * Turns qorb history events into the JSON operations a served page splices into its history, while
 * keeping the event log itself. Start seeds the log with the records standing at a bar and applies
 * them to build each group's standing versions. It then drops their operations, since the page
 * already has those records. Add appends events, and Apply maps each one to end, put or replace
 * operations in its record group. Take hands out the pending operations and clears them. Each
 * Group maps a record identity to the bar its standing version began. shown_ keeps each point as
 * first shown, so that a gone point can be reported with the bar it was shown at.
 */
#include "tools/qorb/serve/history_updates.h"

#include <fmt/format.h>

#include "qorb/fields.h"
#include "tools/qorb/text_out.h"

namespace qorb::tool::serve {
namespace {

namespace fields = qorb::fields;

// The order here must match kGroupNames and the comment on groups_, because Take names each group
// by its index.
enum GroupIndex : std::size_t { kStrokes, kSegments, kZones, kMajorSegments, kMajorZones, kPoints, kGonePoints };
constexpr std::array<const char*, 7> kGroupNames = {"strokes",     "segments",   "segmentZones", "majorSegments",
                                                    "majorZones",  "points",     "gonePoints"};

// A record as the page's columns hold it: every field, words as codes.
template <class Record>
std::string RecordJson(const Record& record) {
    // A price field becomes its number, or null when absent; every other field becomes its whole
    // value, or -1 when absent. For example, a present price of 10.5 and an absent code give 10.5
    // and -1.
    std::string out;
    for (const auto& field : fields::Of<Record>()) {
        const fields::Value v = field.get(record);
        std::string value;
        if (field.kind == fields::Kind::kPrice) {
            value = v.present ? fmt::format("{}", v.number) : "null";
        } else {
            value = std::to_string(v.present ? v.whole : -1);
        }
        out += (out.empty() ? "" : ",") + ScriptJsonQuoted(field.name) + ":" + value;
    }
    return "{" + out + "}";
}

// Looks up a field by name in the record's field table and returns its whole value, or -1 when no
// field has that name; the field's `present` flag is not consulted.
template <class Record>
std::int64_t Code(const Record& record, std::string_view name) {
    for (const auto& field : fields::Of<Record>()) {
        if (field.name == name) return field.get(record).whole;
    }
    return -1;
}

// The fields that name the record across bars.
std::string MatchJson(const qorb::Move& m, bool withdrawn) {
    // A move is matched by its start bar and direction. A withdrawn end also carries its end bar,
    // which the live record it replaces would not name.
    std::string out = fmt::format(R"({{"start_bar":{},"direction":{},"withdrawn":{})", m.startBar,
                                  Code(m, "direction"), withdrawn ? "true" : "false");
    if (withdrawn) out += fmt::format(R"(,"end_bar":{})", m.endBar);
    return out + "}";
}
std::string MatchJson(const qorb::Zone& z) { return fmt::format(R"({{"kind":{},"start_bar":{}}})", z.kind, z.startBar); }
std::string MatchJson(const qorb::Point& p) {
    return fmt::format(R"({{"level":{},"kind":{},"bar":{}}})", Code(p, "level"), Code(p, "kind"), p.bar);
}

using Identity = qorb::RecordIdentity;
using qorb::IdentityOf;

// Whether the match says "withdrawn" follows the move's own status, not the kind of event that
// carried it.
std::string MatchOf(const qorb::Move& m) { return MatchJson(m, m.status == qorb::Status::kWithdrawn); }
std::string MatchOf(const qorb::Zone& z) { return MatchJson(z); }
std::string MatchOf(const qorb::Point& p) { return MatchJson(p); }

// Comma-joins operations: starting from "", adding A and then B gives "A,B".
void AddOp(std::string& ops, const std::string& op) { ops += (ops.empty() ? "" : ",") + op; }

}  // namespace

void HistoryUpdates::Start(const qorb::Records& before, std::size_t at) {
    // Everything is reset, shown points included, so a new reading of the file starts a fresh
    // history.
    log_.clear();
    groups_ = {};
    shown_.clear();
    from_ = at;
    // The records standing after bar `at`, each as set there (a point as shown there).
    const auto set = [&](qorb::RecordKind kind, qorb::EventKind event) {
        qorb::Event e;
        e.atBar = at;
        e.record = kind;
        e.event = event;
        return e;
    };
    for (const auto& [kind, moves] : {std::pair{qorb::RecordKind::kStroke, &before.strokes},
                                      std::pair{qorb::RecordKind::kSegment, &before.segments},
                                      std::pair{qorb::RecordKind::kMajorSegment, &before.majorSegments}}) {
        // The comma expression appends the event first and then fills in its move, so `back()` is
        // the event just pushed.
        for (const qorb::Move& m : *moves) (log_.push_back(set(kind, qorb::EventKind::kSet)), log_.back().move = m);
    }
    for (const auto& [kind, zones] : {std::pair{qorb::RecordKind::kZone, &before.zones},
                                      std::pair{qorb::RecordKind::kMajorZone, &before.majorZones}}) {
        for (const qorb::Zone& z : *zones) (log_.push_back(set(kind, qorb::EventKind::kSet)), log_.back().zone = z);
    }
    for (const qorb::Point& p : before.points) {
        // Points are seeded as kShown so that Apply also enters them in shown_ with bar `at`,
        // letting a later kGone report them among the gone points.
        log_.push_back(set(qorb::RecordKind::kPoint, qorb::EventKind::kShown));
        log_.back().point = p;
    }
    // Applying the seed builds the standing maps, so that later events can end or replace these
    // versions.
    for (const qorb::Event& e : log_) Apply(e);
    // Only the pending operations are dropped; the standing versions and shown_ stay.
    for (Group& group : groups_) group.ops.clear();  // the page has these from its data
}

void HistoryUpdates::Add(std::span<const qorb::Event> events) {
    log_.insert(log_.end(), events.begin(), events.end());
    // Events are applied in the order they came, which the end-then-put sequence of Put relies on.
    for (const qorb::Event& e : events) Apply(e);
}

std::string HistoryUpdates::Take() {
    std::string out;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        // Groups with nothing pending are left out, and each group's operations are cleared once
        // taken. If only strokes changed, the result is {"strokes":[...]}.
        if (groups_[g].ops.empty()) continue;
        out += fmt::format(R"({}"{}":[{}])", out.empty() ? "" : ",", kGroupNames[g], groups_[g].ops);
        groups_[g].ops.clear();
    }
    return out.empty() ? "" : "{" + out + "}";
}

// As the payload's history takes the log (tools/qorb/chart/payload.cpp): a
// record changed again at the bar it began stays one version.
template <class Record>
void HistoryUpdates::Put(Group& group, const Identity& id, const Record& record, std::size_t at) {
    const auto it = group.standing.find(id);
    // If the version standing since bar 40 changes again at bar 40, it is replaced in place; a
    // change at bar 42 instead ends it with until 42 and puts a new version since 42.
    if (it != group.standing.end() && it->second.since == at) {
        AddOp(group.ops, fmt::format(R"({{"replace":{},"put":{}}})", MatchOf(record), RecordJson(record)));
    } else {
        if (it != group.standing.end()) End(group, id, at, MatchOf(record));
        AddOp(group.ops, fmt::format(R"({{"put":{},"since":{}}})", RecordJson(record), at));
    }
    // operator[] creates the entry for an identity seen for the first time.
    Standing& standing = group.standing[id];
    standing.since = at;
    // Only moves keep their record, because only the stroke a withdrawn end replaces needs its end
    // bar later.
    if constexpr (std::is_same_v<Record, qorb::Move>) standing.move = record;
}

void HistoryUpdates::End(Group& group, const Identity& id, std::size_t at, const std::string& match) {
    const auto it = group.standing.find(id);
    // Ending an identity with no standing version writes nothing, so repeated or unmatched ends
    // are harmless.
    if (it == group.standing.end()) return;
    AddOp(group.ops, fmt::format(R"({{"end":{},"until":{}}})", match, at));
    group.standing.erase(it);
}

void HistoryUpdates::Apply(const qorb::Event& e) {
    switch (e.record) {
        case qorb::RecordKind::kStroke:
        case qorb::RecordKind::kSegment:
        case qorb::RecordKind::kMajorSegment: {
            Group& group = groups_[e.record == qorb::RecordKind::kStroke    ? kStrokes
                                   : e.record == qorb::RecordKind::kSegment ? kSegments
                                                                             : kMajorSegments];
            const Identity id = IdentityOf(e.move);
            // A dropped move, or a withdrawn event whose move is not itself in withdrawn status,
            // ends the version without putting a new one.
            if (e.event == qorb::EventKind::kDropped ||
                (e.event == qorb::EventKind::kWithdrawn && e.move.status != qorb::Status::kWithdrawn)) {
                End(group, id, e.atBar, MatchOf(e.move));
                return;
            }
            if (e.event == qorb::EventKind::kWithdrawn) {
                // The live stroke whose end this was, if it still ends there, gives way to the record.
                const Identity live = qorb::LiveIdentityOf(e.move);
                const auto was = group.standing.find(live);
                // The live version is ended only if it still ends at the withdrawn record's end
                // bar. Its match says withdrawn false, because it is the live record, not the
                // withdrawn one.
                if (was != group.standing.end() && was->second.move.endBar == e.move.endBar) {
                    End(group, live, e.atBar, MatchJson(e.move, false));
                }
            }
            // The withdrawn record is then put under its own identity.
            Put(group, id, e.move, e.atBar);
            return;
        }
        case qorb::RecordKind::kZone:
        case qorb::RecordKind::kMajorZone: {
            Group& group = groups_[e.record == qorb::RecordKind::kZone ? kZones : kMajorZones];
            // Zones have only two outcomes: a withdrawn event ends the zone's version, and any
            // other event puts one.
            if (e.event == qorb::EventKind::kWithdrawn) {
                End(group, IdentityOf(e.zone), e.atBar, MatchOf(e.zone));
            } else {
                Put(group, IdentityOf(e.zone), e.zone, e.atBar);
            }
            return;
        }
        case qorb::RecordKind::kPoint: {
            const Identity id = IdentityOf(e.point);
            if (e.event == qorb::EventKind::kGone) {
                // A gone point ends its standing version. If it was shown, a gonePoints operation
                // records it as first shown, with the bar it was shown at and the bar it went.
                End(groups_[kPoints], id, e.atBar, MatchOf(e.point));
                const auto shown = shown_.find(id);
                if (shown != shown_.end()) {
                    AddOp(groups_[kGonePoints].ops,
                          fmt::format(R"({{"put":{},"shown_bar":{},"gone_bar":{}}})", RecordJson(shown->second.first),
                                      shown->second.second, e.atBar));
                    shown_.erase(shown);
                }
            } else {
                Put(groups_[kPoints], id, e.point, e.atBar);
                // try_emplace keeps the first showing, so a point shown again keeps its original
                // record and bar.
                if (e.event == qorb::EventKind::kShown) shown_.try_emplace(id, e.point, e.atBar);
            }
            return;
        }
    }
}

}  // namespace qorb::tool::serve
