// The bytes of a followed price file as they change: complete lines appended,
// a rewritten last line, a file truncated, replaced or gone. Only the new
// bytes are read while the file grows; what it held before is known by a
// running hash of the bytes before its last line, so a file replaced by
// rename (an editor's save, a feed that rewrites its last bar) is told from
// a different file (log rotation) without keeping its text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorb::tool::watch {

// What one look at the file found.
struct Change {
    enum class Kind : std::uint8_t {
        kNone,      // nothing new (a line without its newline waits for it)
        kLines,     // complete lines after the known ones; `revised` when the last known line changed
        kReset,     // the file no longer begins with the known bytes: read it again from its start
        kGone,      // the file is not there (said once)
        kBack,      // it is there again (then read as kLines or kReset on the next look)
    };
    Kind kind = Kind::kNone;
    bool revised = false;             // lines.front() replaces the last known line
    std::vector<std::string> lines;   // without their line ends
    std::string reason;               // kReset: "truncated" or "replaced"
};

// Follows one path. The first look returns every complete line of the file.
class FileSource {
public:
    explicit FileSource(std::string path) : path_(std::move(path)) {}

    // Looks at the file once.
    Change Look();
    // Takes the lines of the last kLines look as read (the next look starts
    // after them). A look whose lines are not taken (a row the reader refused)
    // is returned again by the next look that finds the file changed.
    void Take(const Change& change);
    // Forgets every known byte: the next look reads the file from its start,
    // at once or (`now` false) once the file has changed.
    void Forget(bool now = true);
    // Every complete line of the file as known now (one read of the whole
    // file; for the rare re-reading of the whole file).
    [[nodiscard]] std::string KnownText() const;

    [[nodiscard]] const std::string& Path() const { return path_; }
    // The 1-based line number of the first line a kLines change holds.
    [[nodiscard]] std::size_t FirstLineOf(const Change& change) const {
        return change.revised ? lines_ : lines_ + 1;
    }

private:
    // Reads [from, size) of the open file `fd`.
    bool ReadRange(int fd, std::uint64_t from, std::uint64_t size, std::string& out) const;
    Change Continue(std::string_view fromLastLine);
    Change Reset(const char* reason);

    std::string path_;
    bool gone_ = false;
    bool returned_ = false;  // back after being gone
    // The file as last looked at.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint64_t size_ = 0;
    std::int64_t modified_ = 0;
    bool looked_ = false;  // the fields above are set
    bool known_ = false;   // some bytes are known
    // The known complete lines: where the last one starts, where they end,
    // the last line itself, the hash of every byte before it, their count.
    std::uint64_t lastStart_ = 0;
    std::uint64_t end_ = 0;
    std::string lastLine_;  // with its line end
    std::uint64_t hash_ = 0;
    std::size_t lines_ = 0;
    // What the last Look found, for Take.
    std::uint64_t pendingLastStart_ = 0, pendingEnd_ = 0, pendingHash_ = 0;
    std::string pendingLastLine_;
    std::size_t pendingLines_ = 0;
};

// Standard input: lines appended, never revised (a pipe cannot be rewritten).
class InputSource {
public:
    // Reads what is there without waiting; false at end of input.
    bool Read(Change& change);
    [[nodiscard]] std::size_t FirstLineOf(const Change&) const { return lines_ + 1; }
    void Take(const Change& change) { lines_ += change.lines.size(); taken_.append(pendingText_); pendingText_.clear(); }
    // Every line read so far, the last Read's included.
    [[nodiscard]] std::string KnownText() const { return taken_ + pendingText_; }

private:
    std::string partial_;
    std::string taken_;        // every complete line taken (standard input cannot be read again)
    std::string pendingText_;  // the lines of the last Read, until taken
    std::size_t lines_ = 0;
};

// FNV-1a over `bytes`, continuing from `hash` (start from kHashStart).
inline constexpr std::uint64_t kHashStart = 14695981039346656037ULL;
std::uint64_t Hashed(std::uint64_t hash, std::string_view bytes);

// Splits `bytes` into complete lines (LF or CRLF ends, dropped); returns the
// bytes taken (up to the end of the last complete line).
std::size_t CompleteLines(std::string_view bytes, std::vector<std::string>& lines);

}  // namespace qorb::tool::watch
