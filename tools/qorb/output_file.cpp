#include "tools/qorb/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <thread>
#include <utility>

namespace qorb::tool {
namespace {

std::string Cause(int error) { return std::strerror(error); }

[[noreturn]] void Fail(const std::string& path, const std::string& what, int error) {
    throw std::runtime_error(path + ": " + what + ": " + Cause(error));
}

// The umask, read once before main (no thread runs yet): reading it the
// portable way sets it for a moment, and two threads doing that at once
// could leave the process on the wrong mask for good.
mode_t ReadUmask() {
    // Linux says it without changing it (since 4.7).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            char* end = nullptr;
            const unsigned long mask = std::strtoul(line.c_str() + 6, &end, 8);
            if (end != line.c_str() + 6 && mask <= 0777) return static_cast<mode_t>(mask);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}
const mode_t gUmask = ReadUmask();

// Tests only: how long each temporary file is held empty before it is
// filled, so that a signal or a renamed folder meets it for certain.
std::chrono::milliseconds HoldForTests() {
    const char* text = std::getenv("QORB_TEST_HOLD_TEMPORARY_MS");
    return std::chrono::milliseconds(text == nullptr ? 0 : std::atoi(text));
}
const std::chrono::milliseconds gHold = HoldForTests();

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

// The temporary files that exist, each by its folder's descriptor and its
// name there, so that a signal handler on any thread removes every one of
// them with unlinkat, wherever the folder has been moved since. A fixed table,
// since a handler may not allocate or lock; it changes only inside a
// Registry::Section, which the handler waits out and then shuts for good.
struct Slot {
    static constexpr std::size_t kNameSize = 32;
    std::atomic<bool> live{false};  // folder and name may name a file
    int folder = -1;                // -1: free; -2: taken, not live yet
    char name[kNameSize] = {};
};

class Registry {
public:
    static constexpr std::size_t kSlots = 256;  // outputs written at once; more wait for a free slot

    // While one exists, the calling thread takes no SIGINT, SIGTERM or SIGHUP
    // and the handler on any other thread waits before it reads the table.
    class Section {
    public:
        Section() {
            const sigset_t interrupts = Interrupts();
            ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
            changing_.fetch_add(1);
            if (ending_.load()) {
                // A handler on another thread is removing the files and ends
                // the process; nothing may change under it.
                changing_.fetch_sub(1);
                for (;;) ::pause();
            }
        }
        ~Section() {
            changing_.fetch_sub(1);
            ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        }
        Section(const Section&) = delete;
        Section& operator=(const Section&) = delete;

    private:
        sigset_t previous_{};
    };

    static sigset_t Interrupts() {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (const int signal : kSignals) sigaddset(&interrupts, signal);
        return interrupts;
    }

    // A free slot, or null when all are taken. Inside a Section.
    static Slot* Claim() {
        const std::lock_guard lock(claiming_);
        for (Slot& slot : slots_) {
            if (slot.folder == -1) {
                slot.folder = -2;  // taken, not yet live
                return &slot;
            }
        }
        return nullptr;
    }
    static void Free(Slot& slot) {  // inside a Section
        slot.live.store(false);
        const std::lock_guard lock(claiming_);
        slot.folder = -1;
    }

    // The signal handler's part: async-signal-safe throughout.
    static void RemoveAll() {
        if (ending_.exchange(true)) {
            for (;;) ::pause();  // another thread's handler ends the process
        }
        while (changing_.load() != 0) {
            const timespec moment{0, 100'000};  // a section is a few system calls long
            ::nanosleep(&moment, nullptr);
        }
        for (Slot& slot : slots_) {
            if (slot.live.load()) ::unlinkat(slot.folder, slot.name, 0);
        }
    }

    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

private:
    static inline Slot slots_[kSlots];
    static inline std::atomic<int> changing_{0};
    static inline std::atomic<bool> ending_{false};
    static inline std::mutex claiming_;
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
};

extern "C" void RemoveTemporariesAndExit(int signal) {
    Registry::RemoveAll();
    ::_exit(128 + signal);
}

// Installed once, on the first output: from then on SIGINT, SIGTERM
// and SIGHUP end the process with the conventional status, without leaving a
// temporary file behind, whichever thread takes them. A file size limit
// (ulimit -f) makes the write fail with "File too large" instead of killing
// the process.
void InstallSignalHandlers() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = RemoveTemporariesAndExit;
        action.sa_mask = Registry::Interrupts();  // one handler at a time per thread
        for (const int signal : Registry::kSignals) {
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

// Six random characters after the prefix.
void RandomName(char (&name)[Slot::kNameSize]) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy to be had: the clock and the thread differ enough, and O_EXCL catches the rest.
        const auto mixed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           (std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ULL);
        for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
    }
    std::size_t at = kTemporaryPrefix.size();
    std::memcpy(name, kTemporaryPrefix.data(), at);
    for (const unsigned char byte : bytes) name[at++] = kLetters[byte % (sizeof kLetters - 1)];
    name[at] = '\0';
}
static_assert(kTemporaryPrefix.size() + 7 <= Slot::kNameSize);

// A folder opened once: every later step names files relative to it, so
// that they stay in that folder even when it is renamed meanwhile.
class Folder {
public:
    Folder(const std::string& path, const std::string& target) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A folder the user may search and write but not list.
        if (fd_ < 0 && errno == EACCES) fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) Fail(target, "cannot create a temporary file in " + path, errno);
    }
    ~Folder() { ::close(fd_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

class TemporaryFile {
public:
    // Creates the file, readable and writable by the owner only for now, in
    // the target's folder, so that the rename stays on one file system. The
    // name is in the registry before the file exists and until it is gone.
    explicit TemporaryFile(const Folder& folder) : folder_(folder) {
        for (int attempt = 0; fd_ < 0 && error_ == 0; ++attempt) {
            if (!TryCreate(attempt)) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // every slot busy
        }
        if (fd_ >= 0 && gHold.count() > 0) std::this_thread::sleep_for(gHold);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (slot_ != nullptr) {
            Registry::Section section;
            ::unlinkat(folder_.fd(), slot_->name, 0);  // before the handler forgets it
            Registry::Free(*slot_);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    // Why the file could not be created (fd() < 0).
    int error() const { return error_; }
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    // Renames the file over `name` in the folder: the handler sees it either
    // before (and removes it) or after (the name belongs to the target).
    int RenameTo(const std::string& name) {
        Registry::Section section;
        if (::renameat(folder_.fd(), slot_->name, folder_.fd(), name.c_str()) != 0) return errno;
        Registry::Free(*slot_);
        slot_ = nullptr;
        return 0;
    }

private:
    // One attempt in one section: false when every slot is taken.
    bool TryCreate(int attempt) {
        Registry::Section section;
        if ((slot_ = Registry::Claim()) == nullptr) return false;
        RandomName(slot_->name);
        slot_->folder = folder_.fd();
        slot_->live.store(true);
        fd_ = ::openat(folder_.fd(), slot_->name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0) return true;
        const int error = errno;
        Registry::Free(*slot_);
        slot_ = nullptr;
        if (error != EEXIST || attempt >= 100) error_ = error;  // else another name
        return true;
    }

    const Folder& folder_;
    Slot* slot_ = nullptr;
    int fd_ = -1;
    int error_ = 0;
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

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SyncFolder(const Folder& folder, const std::string& target) {
    // Some file systems cannot sync a folder (EINVAL); the rename is then as
    // durable as they make it. A folder the user may not list was opened
    // without reading (EBADF) and cannot be flushed either.
    if (::fsync(folder.fd()) != 0 && errno != EINVAL && errno != EROFS && errno != EBADF) {
        Fail(target, "cannot flush the folder to the disk", errno);
    }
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
    const Folder folder(FolderOf(file), path);
    TemporaryFile temporary(folder);
    if (temporary.fd() < 0) {
        const int error = temporary.error();
        if (existing != nullptr && (error == EACCES || error == EPERM)) {
            // A file the user may write in a folder that takes no new file:
            // written where it stands, as the shell's > writes it.
            std::fprintf(stderr,
                         "qorb: note: %s: written in place, not replaced whole: its folder takes no new file (%s); "
                         "an interruption or a failure leaves it partly written\n",
                         path.c_str(), Cause(error).c_str());
            WriteInPlace(file, write);
            return;
        }
        Fail(path, "cannot create a temporary file in " + folder.path(), error);
    }
    if (existing != nullptr) {
        // Owner and group first: changing them may clear set-id bits that
        // the mode then restores. Only root may give the file away; a member
        // of the group may still keep the group.
        if (::fchown(temporary.fd(), existing->st_uid, existing->st_gid) != 0 &&
            ::fchown(temporary.fd(), static_cast<uid_t>(-1), existing->st_gid) != 0) {
            // Neither: the new file is the user's own, as any file the user creates.
        }
        if (::fchmod(temporary.fd(), existing->st_mode & 07777) != 0) Fail(path, "cannot set the mode", errno);
    } else if (::fchmod(temporary.fd(), 0666 & ~gUmask) != 0) {
        Fail(path, "cannot set the mode", errno);
    }
    Fill(temporary.fd(), path, write);
    if (::fsync(temporary.fd()) != 0) Fail(path, "cannot flush the output to the disk", errno);
    if (temporary.Close() != 0) Fail(path, "cannot write", errno);
    if (const int error = temporary.RenameTo(NameOf(file)); error != 0) Fail(path, "cannot replace the file", error);
    SyncFolder(folder, path);
}

// The file an output goes to, when it is a regular file that exists.
bool ExistingOutput(const std::string& output, struct stat& status) {
    const int own = output.empty() || output == "-" ? STDOUT_FILENO : OwnDescriptor(output);
    const int result = own >= 0 ? ::fstat(own, &status) : ::stat(output.c_str(), &status);
    // A device such as /dev/null may well be read and written at once.
    return result == 0 && S_ISREG(status.st_mode);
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

void RefuseOutputsOverInputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
    std::vector<std::pair<const std::string*, struct stat>> targets;
    for (const std::string& output : outputs) {
        struct stat status {};
        if (ExistingOutput(output, status)) targets.emplace_back(&output, status);
    }
    if (targets.empty()) return;  // nothing there yet: no input either
    std::set<std::pair<dev_t, ino_t>> written;
    for (const auto& [output, status] : targets) written.emplace(status.st_dev, status.st_ino);
    for (const std::string& input : inputs) {
        struct stat in {};
        const int result = input == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(input.c_str(), &in);
        if (result != 0 || written.count({in.st_dev, in.st_ino}) == 0) continue;
        for (const auto& [output, status] : targets) {
            if (status.st_dev != in.st_dev || status.st_ino != in.st_ino) continue;
            const std::string source = input == "-" ? "read from standard input" : input;
            if (output->empty() || *output == "-") {
                throw std::runtime_error("standard output is the price file " + source +
                                         "; writing to it would destroy the prices (write to another file)");
            }
            throw std::runtime_error(*output + ": the output is the input file " + source +
                                     "; writing it would destroy the prices (choose another output)");
        }
    }
}

void RefuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs) {
    RefuseOutputsOverInputs({output}, inputs);
}

}  // namespace qorb::tool
