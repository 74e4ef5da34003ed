/*
 * Writes the events of followed files as text lines to a descriptor: standard output, or a file
 * opened for appending. The constructor opens the target and, for CSV, writes the header once,
 * taken from replay columns built for zero events. Write and Reset build the columns of one batch.
 * Put prepends the file column, renders it with WriteTable, and strips what must appear only once:
 * the CSV header, or the JSON array brackets, leaving one object a line. Send then writes that
 * text with a single loop over write().
 */
#include "tools/qorb/watch/event_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "tools/qorb/replay.h"

namespace qorb::tool::watch {
namespace {

// The columns of the replay table for no event, as the lines are written.
std::vector<Column> EmptyColumns(bool resampled) {
    TimeframeBars bars;
    // A default Timeframe is enough to make ReplayColumns give the resampled layout, with
    // known_at, so the header matches what Write produces later.
    if (resampled) bars.timeframe = Timeframe{};
    return ReplayColumns(bars, bars.prices, {}, 0);
}

}  // namespace

EventLines::EventLines(const std::string& path, Format format, bool resampled)
    : format_(format), resampled_(resampled) {
    bool empty = true;
    if (!path.empty() && path != "-") {
        // O_APPEND keeps each write at the current end even if another process appends too; mode
        // 0666 is reduced by the umask.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd_ < 0) throw std::runtime_error(path + ": cannot open for writing: " + std::strerror(errno));
        own_ = true;
        struct stat status {};
        // A header is written when fstat fails, when the file is empty, or when the target is not
        // a regular file (a pipe or terminal), so only a non-empty regular file skips it.
        empty = ::fstat(fd_, &status) != 0 || status.st_size == 0 || !S_ISREG(status.st_mode);
    }
    if (format_ == Format::Csv && empty) {
        std::vector<Column> columns = EmptyColumns(resampled_);
        // Put prepends the same file column to every batch, so the header must carry it in the
        // same place.
        columns.insert(columns.begin(), Column::Texts("file", {}));
        std::ostringstream out;
        WriteCsv(out, columns);
        Send(out.str());
    }
}

EventLines::~EventLines() {
    // Standard output (fd 1, own_ false) is left open.
    if (own_) ::close(fd_);
}

void EventLines::Write(const std::string& file, const TimeframeBars& bars, const PriceFile& fine,
                       std::span<const qorb::Event> events) {
    // An empty batch writes nothing, not even an empty line.
    if (events.empty()) return;
    Put(ReplayColumns(bars, fine, events, 0), file);
}

void EventLines::Reset(const std::string& file, std::string_view why) {
    std::vector<Column> columns = EmptyColumns(resampled_);
    for (Column& c : columns) {
        if (c.isText) {
            // A reset row has "reset" in the record column, `why` in the event column and empty
            // other texts; counts get kNoCount and numbers NaN. Each column gets exactly one cell.
            c.text.emplace_back(c.name == "record" ? std::string(kResetRecord) : c.name == "event" ? std::string(why) : "");
        } else if (c.isCount) {
            c.counts.push_back(Column::kNoCount);
        } else {
            c.values.push_back(std::numeric_limits<float>::quiet_NaN());
        }
    }
    Put(std::move(columns), file);
}

void EventLines::Put(std::vector<Column> columns, const std::string& file) {
    // Every column has the same number of cells, so the first column's size is the row count of
    // the batch.
    const std::size_t rows = columns.front().size();
    columns.insert(columns.begin(), Column::Texts("file", std::vector<std::string>(rows, file)));
    std::ostringstream out;
    WriteTable(out, columns, format_);
    std::string text = out.str();
    if (format_ == Format::Csv) {
        // If the text had no newline, find gives npos, npos + 1 wraps to 0, and nothing is erased.
        text.erase(0, text.find('\n') + 1);  // the header row, written once at the start
    } else {
        // "[\n  {...},\n  {...}\n]\n" as one object a line.
        std::string lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // Only lines that begin with a two-space indent and a brace are objects; the bracket
            // lines are dropped. For example, "  {...}," becomes "{...}".
            if (line.size() < 3 || line.compare(0, 3, "  {") != 0) continue;
            if (line.back() == ',') line.pop_back();
            lines.append(line, 2);
            lines += '\n';
        }
        text = std::move(lines);
    }
    Send(text);
}

void EventLines::Send(std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd_, text.data(), text.size());
        // A write interrupted by a signal before any byte went out is retried; the stop flag is
        // left to the caller's loop.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            throw std::runtime_error(std::string(own_ ? "output" : "standard output") + ": cannot write: " +
                                     std::strerror(errno));
        }
        // A partial write leaves the rest of the text for the next turn of the loop.
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

}  // namespace qorb::tool::watch
