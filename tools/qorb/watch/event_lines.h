// The events of followed files written as they happen: one line each, the
// columns of `qorb replay` with the file's path first, to standard output or
// appended to a file. Every write holds whole lines only, so a reader of the
// output (or a process stopped between two writes) never sees half a line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "qorb/history.h"
#include "tools/qorb/table.h"
#include "tools/qorb/timeframes.h"

namespace qorb::tool::watch {

class EventLines {
public:
    // `path` "" or "-": standard output; otherwise the file, created when
    // missing and appended to. CSV writes its header row first unless the
    // file already holds lines. `resampled`: the events carry known_at.
    EventLines(const std::string& path, Format format, bool resampled);
    ~EventLines();
    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;

    // The events of `file`, every one (the caller has left out those not to be written).
    void Write(const std::string& file, const TimeframeBars& bars, const PriceFile& fine,
               std::span<const qorb::Event> events);
    // A `reset` record: the file is read again from its start; `why` goes in
    // the event column (truncated, replaced, reread).
    void Reset(const std::string& file, std::string_view why);

private:
    void Put(std::vector<Column> columns, const std::string& file);
    void Send(std::string_view text);

    int fd_ = 1;
    bool own_ = false;
    Format format_;
    bool resampled_;
};

// The record kind of the line that says a file is read again from its start.
inline constexpr std::string_view kResetRecord = "reset";

}  // namespace qorb::tool::watch
