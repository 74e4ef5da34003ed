#include "tools/qorb/watch/follow.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "tools/qorb/watch/event_lines.h"
#include "tools/qorb/watch/source.h"

namespace qorb::tool::watch {
namespace {

// The signals that end a run, and the pipe that wakes the wait for them.
volatile std::sig_atomic_t stopRequested = 0;
int wakeWrite = -1;

extern "C" void OnStopSignal(int) {
    stopRequested = 1;
    if (wakeWrite >= 0) {
        const char byte = 0;
        (void)!::write(wakeWrite, &byte, 1);
    }
}

// SIGINT and SIGTERM set the flag for as long as it lives; the previous handlers come back after.
class StopSignals {
public:
    StopSignals() {
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
        stopRequested = 0;
        wakeWrite = pipe_[1];
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previous_[0]);
        ::sigaction(SIGTERM, &action, &previous_[1]);
    }
    ~StopSignals() {
        ::sigaction(SIGINT, &previous_[0], nullptr);
        ::sigaction(SIGTERM, &previous_[1], nullptr);
        wakeWrite = -1;
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    [[nodiscard]] int Fd() const { return pipe_[0]; }
    void Drain() const {
        char bytes[64];
        while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
        }
    }

private:
    int pipe_[2] = {-1, -1};
    struct sigaction previous_[2] {};
};

// inotify on the folders of the files (and of what a symbolic link names),
// so that a file created, renamed over, truncated or written is seen.
class FolderWatch {
public:
    explicit FolderWatch(const std::vector<std::string>& files) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return;
        constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
        std::set<std::string> folders;
        for (const std::string& file : files) {
            if (file == "-") continue;
            namespace fs = std::filesystem;
            const fs::path path(file);
            folders.insert(path.has_parent_path() ? path.parent_path().string() : ".");
            std::error_code error;
            const fs::path target = fs::canonical(path, error);
            if (!error && target.has_parent_path()) folders.insert(target.parent_path().string());
        }
        for (const std::string& folder : folders) {
            if (::inotify_add_watch(fd_, folder.c_str(), kMask) < 0) {
                std::cerr << "qorb: note: " << folder << ": cannot watch for changes (" << std::strerror(errno)
                          << "); looking every second\n";
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int Fd() const { return fd_; }
    void Drain() const {
        alignas(inotify_event) char buffer[4096];
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
    }

private:
    int fd_ = -1;
};

struct Followed {
    std::string path;
    std::unique_ptr<FileSource> file;  // none for standard input
    LiveFile live;
    std::string said;                  // the last problem said, not said again
    std::set<std::string> notes;       // the reader's notes said
};

class Run {
public:
    explicit Run(const FollowOptions& options)
        : options_(options), out_(options.output, options.format, options.live.timeframe.has_value()) {
        options_.live.stop = &stopRequested;
    }

    int Go() {
        StopSignals signals;
        std::unique_ptr<FolderWatch> folders;
        if (!options_.pollSeconds) folders = std::make_unique<FolderWatch>(options_.files);
        const bool inotify = folders && folders->Fd() >= 0;
        const int wait = options_.pollSeconds ? static_cast<int>(*options_.pollSeconds * 1000.0) : 1000;
        bool input = false;
        for (const std::string& path : options_.files) {
            followed_.push_back(std::make_unique<Followed>(Followed{
                path, path == "-" ? nullptr : std::make_unique<FileSource>(path), LiveFile(path, options_.live), {}, {}}));
            input = input || path == "-";
        }
        for (auto& f : followed_) {
            if (stopRequested != 0) break;
            if (f->file) Visit(*f);
        }
        while (stopRequested == 0) {
            std::vector<pollfd> fds = {{signals.Fd(), POLLIN, 0}};
            if (inotify) fds.push_back({folders->Fd(), POLLIN, 0});
            if (input) fds.push_back({STDIN_FILENO, POLLIN, 0});
            const int ready = ::poll(fds.data(), fds.size(), wait);
            if (stopRequested != 0) break;
            if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("cannot wait: ") + std::strerror(errno));
            signals.Drain();
            if (inotify) folders->Drain();
            if (input && (fds.back().revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                input = ReadInput();
                if (!input && followed_.size() == 1) break;
            }
            for (auto& f : followed_) {
                if (stopRequested != 0) break;
                if (f->file) Visit(*f);
            }
        }
        return 0;
    }

private:
    void Say(Followed& f, const std::string& what) {
        if (what == f.said) return;
        f.said = what;
        std::cerr << "qorb: " << what << std::endl;
    }

    void Notes(Followed& f) {
        for (const std::string& note : f.live.TakeNotes()) {
            if (f.notes.insert(note).second) std::cerr << "qorb: note: " << note << std::endl;
        }
    }

    void Written(Followed& f, std::vector<qorb::Event>& events) {
        std::erase_if(events, [&](const qorb::Event& e) { return !options_.records[static_cast<std::size_t>(e.record)]; });
        out_.Write(f.path, f.live.Bars(), f.live.Fine(), events);
    }

    void ReadAgain(Followed& f, std::string_view why) {
        if (f.live.Started()) out_.Reset(f.path, why);
        f.live.Reset();
    }

    void Visit(Followed& f) {
        // A file back, reset or read again is looked at once more at once.
        for (int step = 0; step < 4 && stopRequested == 0; ++step) {
            Change change;
            try {
                change = f.file->Look();
            } catch (const std::exception& error) {
                Say(f, error.what());
                return;
            }
            switch (change.kind) {
                case Change::Kind::kNone:
                    return;
                case Change::Kind::kGone:
                    Say(f, f.path + ": " + change.reason + "; waiting for it");
                    return;
                case Change::Kind::kBack:
                    Say(f, f.path + ": there again");
                    continue;
                case Change::Kind::kReset:
                    Say(f, f.path + ": " + change.reason + "; read again from its start");
                    ReadAgain(f, change.reason);
                    continue;
                case Change::Kind::kLines:
                    break;
            }
            std::vector<qorb::Event> events;
            Outcome outcome;
            const bool started = f.live.Started();
            try {
                outcome = f.live.Take(change, f.file->FirstLineOf(change), [&] { return f.file->KnownText(); }, events);
            } catch (const std::exception& error) {
                // Nothing read can be trusted: read it again once it has changed.
                Say(f, std::string(error.what()) + " (waiting for the file to change)");
                ReadAgain(f, "reread");
                f.file->Forget(false);
                return;
            }
            Notes(f);
            switch (outcome.kind) {
                case Outcome::Kind::kTaken:
                    if (!started) {
                        std::cerr << "qorb: " << f.path << ": " << f.live.Fine().size() << " rows read; following it"
                                  << std::endl;
                    }
                    f.file->Take(change);
                    f.said.clear();
                    Written(f, events);
                    return;
                case Outcome::Kind::kWaiting:
                    return;
                case Outcome::Kind::kRefused:
                    Say(f, outcome.message + " (waiting for the file to change)");
                    return;
                case Outcome::Kind::kReread:
                    Say(f, outcome.message + "; read again from its start");
                    ReadAgain(f, "reread");
                    f.file->Forget();
                    continue;
            }
        }
    }

    // Standard input: false once it has ended or cannot be followed further.
    bool ReadInput() {
        Followed& f = **std::find_if(followed_.begin(), followed_.end(), [](const auto& f) { return !f->file; });
        Change change;
        if (!input_.Read(change)) return false;
        if (change.kind != Change::Kind::kLines) return true;
        std::vector<qorb::Event> events;
        Outcome outcome;
        try {
            outcome = f.live.Take(change, input_.FirstLineOf(change), [&] { return input_.KnownText(); }, events);
        } catch (const std::exception& error) {
            outcome = Outcome{Outcome::Kind::kRefused, error.what()};
        }
        Notes(f);
        switch (outcome.kind) {
            case Outcome::Kind::kTaken:
                input_.Take(change);
                Written(f, events);
                return true;
            case Outcome::Kind::kWaiting:
                input_.Take(change);
                return true;
            case Outcome::Kind::kRefused:
            case Outcome::Kind::kReread:
                // What standard input held cannot be read again.
                Say(f, outcome.message + "; standard input is no longer followed");
                return false;
        }
        return false;
    }

    FollowOptions options_;
    EventLines out_;
    InputSource input_;
    std::vector<std::unique_ptr<Followed>> followed_;
};

}  // namespace

int Follow(const FollowOptions& options) { return Run(options).Go(); }

}  // namespace qorb::tool::watch
