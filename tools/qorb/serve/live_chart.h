// One price file a served page follows: its bars and analysis as the watch
// follower keeps them (a qorb::History fed row by row), the page of them, and
// the updates that bring an open page from what it was last sent to what the
// file holds now: the new bars (and the last one, which may have been
// revised) and, of each record group of the page's data, the records from the
// first one that differs from what was last sent.
//
// An update is one Server-Sent Event (docs/serve.md describes the message):
//   event: update   id: SEQ   data: {"seq":SEQ,"bars":N,"from":F, the bars F..N-1, "groups":{...},
//                                      "history":{...}}
//   event: reload   id: SEQ   data: {"seq":SEQ}  (the file was read again from its start: fetch it whole)
// The last kKeptUpdates are kept (at most kKeptBytes of them), so a page that
// fell behind or reconnected catches up from the one it last had; one further
// behind is told to reload.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/qorb/chart/payload.h"
#include "tools/qorb/chart/svg.h"
#include "tools/qorb/serve/history_updates.h"
#include "tools/qorb/watch/follow.h"

namespace qorb::tool::serve {

inline constexpr std::size_t kKeptUpdates = 256;
inline constexpr std::size_t kKeptBytes = 8 << 20;

// What a served page draws beside the analysis.
struct PageOptions {
    bool withPoints = true;           // the trading points at the levels of live.points
    qorb::MomentumOptions momentum;   // the momentum pane
    std::string timeframe;            // the name of --timeframe, or ""
    // The page's replay: the history of the last replayBars bars of the file
    // as first read, and of every bar after (0: none).
    std::size_t replayBars = 0;
};

// The events of one file, each a complete Server-Sent Event.
using EventText = std::shared_ptr<const std::string>;

class LiveChart {
public:
    LiveChart(std::string path, const watch::LiveOptions& live, PageOptions page);

    // Looks at the file once (the first time, reads it whole) and, when it
    // changed, makes the update that says so. Lines for standard error go to `say`.
    void Visit(const std::function<void(const std::string&)>& say);

    // The page of the file as it stands, its stream at `events` + "?since=" the
    // last update; false (and `why`) while the file is not yet a price file.
    bool Page(const std::string& events, std::string& page, std::string& why);
    // {"seq":SEQ,"payload":{...}}: the page's data as it stands.
    bool Data(std::string& data, std::string& why);

    // The updates after `since`, waiting up to `wait` for one, or until
    // `stop` is set (Wake). False when `since` is older than the updates kept
    // (or newer than any): then `out` holds a reload event.
    bool After(std::uint64_t since, std::vector<EventText>& out, std::uint64_t& last, std::chrono::milliseconds wait,
               const std::atomic<bool>& stop);
    // Wakes every stream waiting in After.
    void Wake();

private:
    void Update(bool reload);
    void Remember(const std::string& event, const std::string& data);
    std::string BarsJson(std::size_t from) const;
    [[nodiscard]] qorb::Analysis Analysis() const;
    [[nodiscard]] std::vector<qorb::Point> Points() const;
    [[nodiscard]] ChartOptions Chart() const;
    // The page's data, its history beginning where the history kept here does.
    void WriteData(std::ostream& out, const std::string* events);
    // The update's "history": the operations on the page's history since the last update (null: no replay).
    std::string HistoryChange();

    std::mutex mutex_;
    std::condition_variable changed_;
    watch::FollowedFile file_;
    PageOptions page_;
    std::uint64_t seq_ = 0;
    std::deque<std::pair<std::uint64_t, EventText>> kept_;
    std::size_t keptBytes_ = 0;
    // What the pages were last sent.
    std::size_t sentBars_ = 0;
    std::string sentTimeKind_;
    std::vector<PayloadGroup> sentGroups_;
    bool sentOpen_ = false, sentVolume_ = false;
    // The history of the replay, and the reading of the file it was started for.
    HistoryUpdates history_;
    const qorb::History* historyOf_ = nullptr;
};

}  // namespace qorb::tool::serve
