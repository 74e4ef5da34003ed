#include "tools/qorb/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <streambuf>

namespace qorb::tool {
namespace {

std::string Cause(int error) { return std::strerror(error); }

[[noreturn]] void Fail(const std::string& path, const std::string& what, int error) {
    throw std::runtime_error(path + ": " + what + ": " + Cause(error));
}

// An output stream buffer over a file descriptor that keeps the errno of the
// first failed write, so that the message can say why (a full disk, a file
// size limit) rather than only that it failed.
class DescriptorBuffer final : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    ~DescriptorBuffer() override = default;

    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!Drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        if (error_ != 0) return false;
        const char* data = pbase();
        std::size_t left = static_cast<std::size_t>(pptr() - pbase());
        while (left > 0) {
            const ssize_t written = ::write(fd_, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return false;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return true;
    }

    int fd_;
    int error_ = 0;
    char buffer_[1 << 16];
};

// Writes through write into fd; throws with the cause when any write fails.
void Fill(int fd, const std::string& path, const std::function<void(std::ostream&)>& write) {
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    write(out);
    out.flush();
    if (!out) Fail(path, "cannot write", buffer.error() != 0 ? buffer.error() : EIO);
}

// The temporary file the signal handler removes: a fixed buffer, since a
// handler may not allocate, published by the flag once complete.
char gTemporary[PATH_MAX];
std::atomic<bool> gHasTemporary{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void RemoveTemporaryAndExit(int signal) {
    if (gHasTemporary.load()) ::unlink(gTemporary);
    ::_exit(128 + signal);
}

// Installed once, on the first output: from then on SIGINT, SIGTERM
// and SIGHUP end the process with the conventional status, without leaving a
// temporary file behind. A file size limit (ulimit -f) makes the write fail
// with "File too large" instead of killing the process.
void InstallSignalHandlers() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = RemoveTemporaryAndExit;
        sigemptyset(&action.sa_mask);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction previous {};
            // A signal ignored by whoever started the process (nohup) stays ignored.
            if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
            ::sigaction(signal, &action, nullptr);
        }
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)installed;
}

class TemporaryFile {
public:
    // Creates the file, readable and writable by the owner only for now, in
    // the target's folder, so that the rename stays on one file system.
    explicit TemporaryFile(const std::string& folder, const std::string& target) {
        std::string name = folder + "/" + std::string(kTemporaryPrefix) + "XXXXXX";
        if (name.size() >= sizeof gTemporary) Fail(target, "cannot create the output file", ENAMETOOLONG);
        // The signals wait while the file is created and its name published,
        // so that the handler never misses a file that exists.
        sigset_t interrupts, previous;
        sigemptyset(&interrupts);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
        ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        const int error = errno;
        if (fd_ >= 0) {
            std::memcpy(gTemporary, name.c_str(), name.size() + 1);
            gHasTemporary.store(true);
            path_ = name;
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (fd_ < 0) Fail(target, "cannot create a temporary file in " + folder, error);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) {
            ::unlink(path_.c_str());  // before the handler forgets it
            gHasTemporary.store(false);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    // After the rename the name belongs to the target.
    void Released() {
        gHasTemporary.store(false);
        path_.clear();
    }

private:
    int fd_ = -1;
    std::string path_;
};

// The file a path names once symbolic links are followed, even when that file
// does not exist yet (a dangling link is followed as the shell's > does).
std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) Fail(path, "cannot follow the symbolic link", errno);
        target.resize(static_cast<std::size_t>(length));
        if (target.empty() || target.front() != '/') {
            const auto slash = current.rfind('/');
            if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
        }
        current = target;
    }
    Fail(path, "cannot follow the symbolic link", ELOOP);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t NewFileMode() {
    // The only portable way to read the umask sets it; the tool's workers
    // have finished by the time output is written.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

void SyncFolder(const std::string& folder, const std::string& target) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail(target, "cannot flush the folder to the disk", errno);
    // Some file systems cannot sync a folder (EINVAL); the rename is then as
    // durable as they make it.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        const int error = errno;
        ::close(fd);
        Fail(target, "cannot flush the folder to the disk", error);
    }
    ::close(fd);
}

void WriteInPlace(const std::string& path, const std::function<void(std::ostream&)>& write) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) Fail(path, "cannot open for writing", errno);
    try {
        Fill(fd, path, write);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0 && errno != EINTR) Fail(path, "cannot write", errno);
}

// The descriptor a path such as /dev/stdout or /dev/fd/63 (a shell's process
// substitution) names, or -1. Such a path is the process' own open file,
// written where it stands: reopening it would lose an append (>>) or, through
// the link to the file behind it, replace that file.
int OwnDescriptor(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
            const std::string digits = path.substr(prefix.size());
            if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) return -1;
            const int fd = std::atoi(digits.c_str());
            return ::fcntl(fd, F_GETFD) == -1 ? -1 : fd;
        }
    }
    return -1;
}

void Replace(const std::string& path, const std::string& file, const struct stat* existing,
             const std::function<void(std::ostream&)>& write) {
    if (existing != nullptr) {
        // Refuse what opening the file itself would refuse (a read-only
        // file, for someone other than root), without touching it.
        const int probe = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0) Fail(path, "cannot open for writing", errno);
        ::close(probe);
    }
    const std::string folder = FolderOf(file);
    TemporaryFile temporary(folder, path);
    if (existing != nullptr) {
        // Owner and group first: changing them may clear set-id bits that
        // the mode then restores. Only root may give the file away; a member
        // of the group may still keep the group.
        if (::fchown(temporary.fd(), existing->st_uid, existing->st_gid) != 0 &&
            ::fchown(temporary.fd(), static_cast<uid_t>(-1), existing->st_gid) != 0) {
            // Neither: the new file is the user's own, as any file the user creates.
        }
        if (::fchmod(temporary.fd(), existing->st_mode & 07777) != 0) Fail(path, "cannot set the mode", errno);
    } else if (::fchmod(temporary.fd(), NewFileMode()) != 0) {
        Fail(path, "cannot set the mode", errno);
    }
    Fill(temporary.fd(), path, write);
    if (::fsync(temporary.fd()) != 0) Fail(path, "cannot flush the output to the disk", errno);
    if (temporary.Close() != 0) Fail(path, "cannot write", errno);
    if (::rename(temporary.path().c_str(), file.c_str()) != 0) Fail(path, "cannot replace the file", errno);
    temporary.Released();
    SyncFolder(folder, path);
}

}  // namespace

void WriteOutput(const std::string& path, const std::function<void(std::ostream&)>& write) {
    InstallSignalHandlers();
    if (path.empty() || path == "-") {
        std::cout.flush();
        Fill(STDOUT_FILENO, "standard output", write);
        return;
    }
    if (const int fd = OwnDescriptor(path); fd >= 0) {
        Fill(fd, path, write);
        return;
    }
    const std::string file = FollowLinks(path);
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        if (errno != ENOENT) Fail(path, "cannot write", errno);
        Replace(path, file, nullptr, write);
    } else if (S_ISDIR(status.st_mode)) {
        Fail(path, "cannot write the output", EISDIR);
    } else if (!S_ISREG(status.st_mode)) {
        WriteInPlace(path, write);
    } else {
        Replace(path, file, &status, write);
    }
}

void RefuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs) {
    if (output.empty() || output == "-") return;
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return;  // nothing there yet: no input either
    // A device such as /dev/null may well be read and written at once.
    if (!S_ISREG(out.st_mode)) return;
    for (const std::string& input : inputs) {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw std::runtime_error(output + ": the output is the input file " + input +
                                     "; writing it would destroy the prices (choose another output)");
        }
    }
}

}  // namespace qorb::tool
