/*
 * Follows a price file on disk, or standard input, and hands out only the complete lines that are
 * new since the last look. FileSource remembers the start offset and text of the last known line,
 * the end of the known lines, and a running hash of every byte before that last line. Look skips a
 * file whose device, inode, size and modification time are unchanged. When the same file has
 * grown, it reads only from the known last line on; otherwise a matching hash of the earlier bytes
 * tells a continuation from a truncation or replacement. Continue computes the next state into
 * pending fields, and Take commits them after the caller accepts a kLines change. InputSource
 * keeps any unfinished line for its next read.
 */
#include "tools/qorb/watch/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qorb::tool::watch {
namespace {

// Closes a descriptor on every way out.
struct Descriptor {
    // Holds -1 when open fails, and the destructor then closes nothing.
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Xors each byte in and then multiplies, so hashing a prefix and then the rest gives the same
// value as hashing the whole; Continue relies on this to extend hash_.
std::uint64_t Hashed(std::uint64_t hash, std::string_view bytes) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Drops one trailing carriage return from each line and returns the offset just after the last
// newline. For example, "a\r\nb\nc" yields "a" and "b" and returns 5, leaving "c" unread.
std::size_t CompleteLines(std::string_view bytes, std::vector<std::string>& lines) {
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n', start)) {
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return start;
}

bool FileSource::ReadRange(int fd, std::uint64_t from, std::uint64_t size, std::string& out) const {
    // Covers the bytes from `from` up to `size`, and none when `from` is at or past `size`.
    out.resize(size > from ? size - from : 0);
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(from + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error(path_ + ": cannot read: " + std::strerror(errno));
        if (got == 0) break;  // shorter than its size said: it is being rewritten; the rest comes next look
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return true;
}

Change FileSource::Look() {
    Descriptor file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
        const int error = errno;
        // A file that stays missing is reported as gone only once; later failed looks return an
        // empty change.
        if (gone_) return {};
        gone_ = true;
        Change change{Change::Kind::kGone};
        change.reason = std::strerror(error);
        return change;
    }
    if (S_ISDIR(status.st_mode)) throw std::runtime_error(path_ + ": is a folder, not a price file");
    if (gone_) {
        // Whatever its inode (a new file may be given the old one's), it is another file.
        gone_ = false;
        looked_ = false;
        returned_ = true;
        return Change{Change::Kind::kBack};
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::int64_t modified = status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
    // Requires a taken reading, no kBack since it, and the same device and inode.
    const bool sameFile = known_ && !returned_ && status.st_dev == device_ && status.st_ino == inode_;
    returned_ = false;
    if (looked_ && status.st_dev == device_ && status.st_ino == inode_ && size == size_ && modified == modified_) return {};
    looked_ = true;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    size_ = size;
    modified_ = modified;

    std::string bytes;
    // The end of the known lines still lies within the file.
    if (sameFile && size >= end_) {
        // Grown or rewritten at its end in place: the bytes from the last known line on.
        ReadRange(file.fd, lastStart_, size, bytes);
        return Continue(bytes);
    }
    // Another file under the name, or a shorter one: it continues the known
    // bytes only if everything before the known last line is unchanged.
    ReadRange(file.fd, 0, size, bytes);
    if (!known_) {
        lastStart_ = end_ = 0;
        lastLine_.clear();
        hash_ = kHashStart;
        lines_ = 0;
        return Continue(bytes);
    }
    // The earlier bytes are unchanged when the file still reaches the last known line and the hash
    // of everything before it matches.
    if (bytes.size() >= lastStart_ && Hashed(kHashStart, std::string_view(bytes).substr(0, lastStart_)) == hash_) {
        return Continue(std::string_view(bytes).substr(lastStart_));
    }
    return Reset(sameFile ? "truncated" : "replaced");
}

Change FileSource::Continue(std::string_view fromLastLine) {
    Change change{Change::Kind::kLines};
    std::string_view rest = fromLastLine;
    std::uint64_t base = lastStart_;
    // lastLine_ keeps its newline. A rewritten last line is sent again as the first line and marks
    // the change as revised.
    if (rest.starts_with(lastLine_)) {
        rest.remove_prefix(lastLine_.size());
        base = end_;
    } else {
        change.revised = true;
    }
    const std::size_t taken = CompleteLines(rest, change.lines);
    // The pending fields are left as they were.
    if (change.lines.empty()) return {};  // a line still without its newline
    // Where the new last line starts: after the one before it.
    std::size_t lastAt = 0;
    // Searching from taken - 2 skips the final newline. For rest "x\ny\n", taken is 4, rfind finds
    // 1, lastAt is 2, and the last line is "y\n".
    if (taken >= 2) {
        const std::size_t end = rest.rfind('\n', taken - 2);
        if (end != std::string_view::npos) lastAt = end + 1;
    }
    pendingLastStart_ = base + lastAt;
    pendingEnd_ = base + taken;
    pendingLastLine_.assign(rest.substr(lastAt, taken - lastAt));
    // Hashes only the bytes between the old and the new last-line starts.
    pendingHash_ = Hashed(hash_, fromLastLine.substr(0, pendingLastStart_ - lastStart_));
    // A revised first line replaces the known last line, so it adds no count.
    pendingLines_ = lines_ + change.lines.size() - (change.revised ? 1 : 0);
    return change;
}

Change FileSource::Reset(const char* reason) {
    Forget();
    Change change{Change::Kind::kReset};
    change.reason = reason;
    return change;
}

void FileSource::Take(const Change& change) {
    if (change.kind != Change::Kind::kLines) return;
    known_ = true;
    lastStart_ = pendingLastStart_;
    end_ = pendingEnd_;
    lastLine_ = pendingLastLine_;
    hash_ = pendingHash_;
    lines_ = pendingLines_;
}

void FileSource::Forget(bool now) {
    // Forget(true) also clears looked_, so the next Look reads the file even if it is unchanged.
    looked_ = looked_ && !now;
    known_ = false;
    lastStart_ = end_ = 0;
    lastLine_.clear();
    hash_ = kHashStart;
    lines_ = 0;
}

std::string FileSource::KnownText() const {
    Descriptor file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw std::runtime_error(path_ + ": cannot open: " + std::strerror(errno));
    std::string bytes;
    // pendingEnd_ is the end of the lines of the latest Continue, whether Take has run or not.
    ReadRange(file.fd, 0, pendingEnd_, bytes);
    return bytes;
}

bool InputSource::Read(Change& change) {
    change = Change{};
    pendingText_.clear();
    char buffer[1 << 16];
    ssize_t got = 0;
    for (;;) {
        got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    if (got < 0) {
        // Non-blocking input with nothing ready returns true with an empty change.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        throw std::runtime_error(std::string("standard input: cannot read: ") + std::strerror(errno));
    }
    // End of input returns false.
    if (got == 0) return false;
    partial_.append(buffer, static_cast<std::size_t>(got));
    const std::size_t taken = CompleteLines(partial_, change.lines);
    if (change.lines.empty()) return true;
    change.kind = Change::Kind::kLines;
    // Keeps the raw bytes of the complete lines, line ends included.
    pendingText_.assign(partial_, 0, taken);
    partial_.erase(0, taken);
    return true;
}

}  // namespace qorb::tool::watch
