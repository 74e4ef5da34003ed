#include "tools/qorb/serve/live_chart.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "tools/qorb/chart/bar_times.h"
#include "tools/qorb/chart/page.h"
#include "tools/qorb/text_out.h"

namespace qorb::tool::serve {
namespace {

template <class T>
std::string Encoded(const std::vector<T>& values) {
    return '"' + Base64(values.data(), values.size() * sizeof(T)) + '"';
}

// How the page counts its bars' times, as the payload decides it.
std::string TimeKindOf(const PriceFile& prices, bool withSeconds) {
    if (!withSeconds) return "index";
    return prices.dates.hasTimeOfDay() ? "datetime" : "date";
}

// Whether bars from..n-1 keep the page's times: whole seconds, rising, no
// step beyond what the payload's runs hold (the rule of BarSeconds).
bool TimesContinue(const PriceFile& prices, std::size_t from) {
    constexpr prices::Timestamp kSecond = 1000;
    const auto& times = prices.dates.times;
    for (std::size_t i = from; i < times.size(); ++i) {
        if (times[i] % kSecond != 0) return false;
        if (i > 0) {
            const prices::Timestamp step = times[i] / kSecond - times[i - 1] / kSecond;
            if (step <= 0 || step > std::numeric_limits<std::int32_t>::max()) return false;
        }
    }
    return true;
}

// The group's records from the first that differs from `before`, as the
// update's JSON member (the payload's group of those records, with "from");
// "" when nothing changed. A group whose columns changed type (a price column
// that now holds a value no float holds) is sent whole.
std::string GroupChange(const PayloadGroup& before, const PayloadGroup& now) {
    std::size_t first = std::min(before.count, now.count);
    if (before.columns.size() != now.columns.size() || before.words != now.words) first = 0;
    for (std::size_t c = 0; c < now.columns.size() && first > 0; ++c) {
        const PayloadGroup::Column& a = before.columns[c];
        const PayloadGroup::Column& b = now.columns[c];
        if (a.name != b.name || a.type != b.type) {
            first = 0;
            break;
        }
        const std::size_t bytes = first * b.Size();
        const auto differ = std::mismatch(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(bytes),
                                          b.bytes.begin());
        first = std::min(first, static_cast<std::size_t>(differ.first - a.bytes.begin()) / b.Size());
    }
    if (first == before.count && first == now.count) return "";
    return ScriptJsonQuoted(now.name) + ":" + PayloadGroupJson(now, first);
}

}  // namespace

namespace {

// The follower of a served page: with the opens and volumes, and the events of the bars its replay holds.
watch::LiveOptions Followed(watch::LiveOptions live, const PageOptions& page) {
    live.openAndVolume = true;
    if (page.replayBars > 0) live.fromLast = page.replayBars;
    return live;
}

}  // namespace

LiveChart::LiveChart(std::string path, const watch::LiveOptions& live, PageOptions page)
    : file_(std::move(path), Followed(live, page)), page_(std::move(page)) {}

void LiveChart::Visit(const std::function<void(const std::string&)>& say) {
    std::lock_guard lock(mutex_);
    bool changed = false, reset = false;
    const watch::FollowSink sink{[&](std::vector<qorb::Event>& events) {
                                     changed = true;
                                     if (page_.replayBars == 0) return;
                                     // A new reading of the file: its history starts again.
                                     const watch::LiveFile& live = file_.Live();
                                     if (live.GetHistory() != historyOf_) {
                                         historyOf_ = live.GetHistory();
                                         const std::size_t from = live.FirstWritten();
                                         qorb::Records before = live.Before();
                                         if (!page_.withPoints) before.points.clear();
                                         history_.Start(before, from > 0 ? from - 1 : 0);
                                     }
                                     // A page without points replays none. With --timeframe the
                                     // history is that of closed bars: the revisions of the bar
                                     // still forming come from another history than the events
                                     // of a bar that closed, which restate them.
                                     const bool coarse = !page_.timeframe.empty();
                                     std::erase_if(events, [&](const qorb::Event& e) {
                                         return (!page_.withPoints && e.record == qorb::RecordKind::kPoint) ||
                                                (coarse && e.revision);
                                     });
                                     history_.Add(events);
                                 },
                                 [&](std::string_view) {
                                     reset = true;
                                     historyOf_ = nullptr;  // the next reading's history may take the same address
                                 },
                                 say};
    const bool based = !sentTimeKind_.empty();
    file_.Visit(sink);
    if (!file_.Live().Started()) {
        if (reset && based) {
            // Gone back to no rows: the pages load what there is again.
            sentTimeKind_.clear();
            Remember("reload", fmt::format(R"({{"seq":{}}})", seq_ + 1));
        }
        return;
    }
    if (!based || reset) {
        Update(true);
    } else if (changed) {
        Update(false);
    }
}

qorb::Analysis LiveChart::Analysis() const { return file_.Live().GetHistory()->GetStream().Read(); }

std::vector<qorb::Point> LiveChart::Points() const {
    if (!page_.withPoints) return {};
    const auto points = file_.Live().GetHistory()->Points();
    return {points.begin(), points.end()};
}

ChartOptions LiveChart::Chart() const {
    ChartOptions options;
    options.points = Points();
    options.momentum = page_.momentum;
    options.timeframe = page_.timeframe;
    options.lastIncomplete = file_.Live().Bars().lastIncomplete;
    if (page_.replayBars > 0) {
        options.history = &history_.Log();
        options.historyLimit = page_.replayBars;
        options.historyFrom = history_.From();
    }
    return options;
}

std::string LiveChart::BarsJson(std::size_t from) const {
    const PriceFile& prices = file_.Live().Bars().prices;
    const std::size_t n = prices.size();
    const auto tail = [&](const std::vector<float>& column) {
        return Encoded(std::vector<float>(column.begin() + static_cast<std::ptrdiff_t>(from), column.end()));
    };
    std::string time = "null";
    if (sentTimeKind_ != "index") {
        std::vector<double> seconds;
        for (std::size_t i = from; i < n; ++i) seconds.push_back(static_cast<double>(prices.dates.times[i] / 1000));
        time = Encoded(seconds);
    }
    // The momentum of a bar depends on the closes up to it: those before `from` stand.
    const std::vector<double> momentum = qorb::Momentum(prices.close, page_.momentum);
    std::vector<float> momentumTail(momentum.begin() + static_cast<std::ptrdiff_t>(from), momentum.end());
    const std::string open = prices.open.empty() ? "null" : tail(prices.open);
    const std::string volume =
        prices.volume.empty()
            ? "null"
            : Encoded(std::vector<double>(prices.volume.begin() + static_cast<std::ptrdiff_t>(from), prices.volume.end()));
    return fmt::format(R"("time":{},"open":{},"high":{},"low":{},"close":{},"volume":{},"momentum":{})", time, open,
                       tail(prices.high), tail(prices.low), tail(prices.close), volume, Encoded(momentumTail));
}

void LiveChart::Update(bool reload) {
    const PriceFile& prices = file_.Live().Bars().prices;
    const std::size_t n = prices.size();
    const std::size_t from = std::min(n, sentBars_ > 0 ? sentBars_ - 1 : 0);
    if (!reload) {
        // Bars counted rather than timed stay so: the bars before them keep it so in the whole payload.
        const std::string kind = sentTimeKind_ == "index"
                                     ? sentTimeKind_
                                     : TimeKindOf(prices, prices.dates.understood() && TimesContinue(prices, from));
        // A page draws candles and volume or not from its first data on.
        reload = n < sentBars_ || kind != sentTimeKind_ || prices.open.empty() == sentOpen_ ||
                 prices.volume.empty() == sentVolume_;
    }
    const qorb::Analysis analysis = Analysis();
    std::vector<PayloadGroup> groups = PayloadGroups(analysis, Points());
    if (reload) {
        sentTimeKind_ = TimeKindOf(prices, BarSeconds(prices).has_value());
        sentBars_ = n;
        sentGroups_ = std::move(groups);
        sentOpen_ = !prices.open.empty();
        sentVolume_ = !prices.volume.empty();
        (void)history_.Take();  // the pages load the history whole
        Remember("reload", fmt::format(R"({{"seq":{}}})", seq_ + 1));
        return;
    }
    std::string changes;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::string change = GroupChange(sentGroups_[g], groups[g]);
        if (!change.empty()) changes += (changes.empty() ? "" : ",") + change;
    }
    std::string data = fmt::format(R"({{"seq":{},"bars":{},"from":{},"firstDate":{},"lastDate":{},"state":{},{},)"
                                   R"("groups":{{{}}},"history":{}}})",
                                   seq_ + 1, n, from, ScriptJsonQuoted(n > 0 ? prices.dates.front() : ""),
                                   ScriptJsonQuoted(n > 0 ? prices.dates.back() : ""),
                                   PayloadStateJson(analysis.state), BarsJson(from), changes, HistoryChange());
    sentBars_ = n;
    sentGroups_ = std::move(groups);
    Remember("update", data);
}

void LiveChart::Remember(const std::string& event, const std::string& data) {
    ++seq_;
    kept_.emplace_back(seq_, std::make_shared<const std::string>(
                                 fmt::format("event: {}\nid: {}\ndata: {}\n\n", event, seq_, data)));
    keptBytes_ += kept_.back().second->size();
    while (kept_.size() > 1 && (kept_.size() > kKeptUpdates || keptBytes_ > kKeptBytes)) {
        keptBytes_ -= kept_.front().second->size();
        kept_.pop_front();
    }
    changed_.notify_all();
}

bool LiveChart::Page(const std::string& events, std::string& page, std::string& why) {
    std::lock_guard lock(mutex_);
    if (!file_.Live().Started() || sentTimeKind_.empty()) {
        why = file_.Path() + " is not read as a price file yet";
        return false;
    }
    std::ostringstream out;
    const std::string stream = events + "?since=" + std::to_string(seq_);
    WriteData(out, &stream);
    page = std::move(out).str();
    return true;
}

bool LiveChart::Data(std::string& data, std::string& why) {
    std::lock_guard lock(mutex_);
    if (!file_.Live().Started() || sentTimeKind_.empty()) {
        why = file_.Path() + " is not read as a price file yet";
        return false;
    }
    std::ostringstream out;
    out << "{\"seq\":" << seq_ << ",\"payload\":";
    WriteData(out, nullptr);
    out << "}";
    data = std::move(out).str();
    return true;
}

void LiveChart::WriteData(std::ostream& out, const std::string* events) {
    if (events != nullptr) {
        WriteServedChart(out, file_.Live().Bars().prices, Analysis(), Chart(), *events);
    } else {
        WritePayload(out, file_.Live().Bars().prices, Analysis(), Chart());
    }
}

std::string LiveChart::HistoryChange() {
    if (page_.replayBars == 0) return "null";
    const std::string change = history_.Take();
    return change.empty() ? "{}" : change;
}

bool LiveChart::After(std::uint64_t since, std::vector<EventText>& out, std::uint64_t& last,
                      std::chrono::milliseconds wait, const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return stop.load() || seq_ != since; });
    last = seq_;
    if (stop.load() || seq_ == since) return true;
    if (since > seq_ || kept_.empty() || kept_.front().first > since + 1) {
        out.push_back(std::make_shared<const std::string>(
            fmt::format("event: reload\nid: {}\ndata: {{\"seq\":{}}}\n\n", seq_, seq_)));
        return false;
    }
    for (const auto& [seq, text] : kept_) {
        if (seq > since) out.push_back(text);
    }
    return true;
}

void LiveChart::Wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

}  // namespace qorb::tool::serve
