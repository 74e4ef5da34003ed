/*
 * Runs `qorb watch`. A Run owns the output, the standard-input source and one FollowedFile per
 * path. It waits in poll on three things: a self-pipe woken by SIGINT or SIGTERM, an inotify
 * descriptor over the files' folders, and standard input. The timeout is pollSeconds, or one
 * second without it. After each wake, every followed path other than "-" is visited. Visit asks
 * its FileSource for a Change, hands new lines to its LiveFile, and reports through a FollowSink
 * whose callbacks filter and write events, write reset lines, or print to standard error. One stop
 * flag is shared: the handler sets it, LiveOptions carries a pointer to it, and the loops check it
 * between files.
 */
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
// -1 whenever no StopSignals exists, so the handler then only sets the flag.
int wakeWrite = -1;

// The handler does only async-signal-safe work: it sets a flag and writes one byte. A failed write
// on a full non-blocking pipe still leaves unread bytes, and those keep poll woken.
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
        // A non-blocking pipe means the handler's write never blocks, and Drain stops when the
        // pipe is empty instead of waiting.
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
        stopRequested = 0;
        wakeWrite = pipe_[1];
        struct sigaction action {};
        // sa_flags stays 0 (no SA_RESTART), so a signal interrupts poll with EINTR, and the pipe
        // byte wakes it if the signal came just before the call.
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previous_[0]);
        ::sigaction(SIGTERM, &action, &previous_[1]);
    }
    ~StopSignals() {
        ::sigaction(SIGINT, &previous_[0], nullptr);
        ::sigaction(SIGTERM, &previous_[1], nullptr);
        // Cleared only after the old handlers are back, and before the pipe closes, so no handler
        // can write to a closed descriptor.
        wakeWrite = -1;
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    [[nodiscard]] int Fd() const { return pipe_[0]; }
    void Drain() const {
        char bytes[64];
        // Reads until read returns 0, or -1 with EAGAIN once the pipe is empty.
        while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
        }
    }

private:
    int pipe_[2] = {-1, -1};
    struct sigaction previous_[2] {};
};

class Run {
public:
    explicit Run(const FollowOptions& options)
        : options_(options), out_(options.output, options.format, options.live.timeframe.has_value()) {
        // Lets LiveFile::Start stop partway through a long history when a signal arrives.
        options_.live.stop = &stopRequested;
    }

    int Go() {
        StopSignals signals;
        std::unique_ptr<FolderWatch> folders;
        if (!options_.pollSeconds) folders = std::make_unique<FolderWatch>(options_.files);
        // inotify is used only when init and every folder watch succeeded; otherwise the
        // one-second timeout does all the looking.
        const bool inotify = folders && folders->Fd() >= 0;
        // For example, pollSeconds 2.5 gives 2500 ms. With inotify, the 1000 ms timeout still
        // visits every file once a second.
        const int wait = options_.pollSeconds ? static_cast<int>(*options_.pollSeconds * 1000.0) : 1000;
        bool input = false;
        for (const std::string& path : options_.files) {
            followed_.push_back(std::make_unique<FollowedFile>(path, options_.live));
            input = input || path == "-";
        }
        for (auto& f : followed_) {
            if (stopRequested != 0) break;
            // The first visit reads what the files already hold before any wait. Standard input is
            // read only in ReadInput.
            if (f->Path() != "-") f->Visit(Sink(*f), &stopRequested);
        }
        while (stopRequested == 0) {
            // The signal pipe goes first and standard input last, so fds.back() is standard input
            // whenever `input` is set.
            std::vector<pollfd> fds = {{signals.Fd(), POLLIN, 0}};
            if (inotify) fds.push_back({folders->Fd(), POLLIN, 0});
            if (input) fds.push_back({STDIN_FILENO, POLLIN, 0});
            const int ready = ::poll(fds.data(), fds.size(), wait);
            // The flag is checked before the error, so a poll interrupted by SIGINT ends the run
            // with status 0.
            if (stopRequested != 0) break;
            if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("cannot wait: ") + std::strerror(errno));
            // Both descriptors are only emptied; what they say does not matter, since every file
            // is visited below.
            signals.Drain();
            if (inotify) folders->Drain();
            if (input && (fds.back().revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                input = ReadInput();
                // When other files are followed, the run goes on without standard input, which
                // leaves the poll set.
                if (!input && followed_.size() == 1) break;
            }
            for (auto& f : followed_) {
                if (stopRequested != 0) break;
                if (f->Path() != "-") f->Visit(Sink(*f), &stopRequested);
            }
        }
        return 0;
    }

private:
    FollowSink Sink(FollowedFile& f) {
        // The lambdas hold f by reference; each FollowedFile sits behind a unique_ptr in followed_
        // and is never removed, so the reference stays valid.
        return {[this, &f](std::vector<qorb::Event>& events) { Written(f, events); },
                [this, &f](std::string_view why) { out_.Reset(f.Path(), why); },
                [](const std::string& line) { std::cerr << "qorb: " << line << std::endl; }};
    }

    void Written(FollowedFile& f, std::vector<qorb::Event>& events) {
        // Events of record kinds turned off are dropped here; Write then returns at once if none
        // are left.
        std::erase_if(events, [&](const qorb::Event& e) { return !options_.records[static_cast<std::size_t>(e.record)]; });
        out_.Write(f.Path(), f.Live().Bars(), f.Live().Fine(), events);
    }

    // Standard input: false once it has ended or cannot be followed further.
    bool ReadInput() {
        // The search finds a file only because ReadInput runs while `input` is true, which needs a
        // "-" path.
        FollowedFile& f = **std::find_if(followed_.begin(), followed_.end(), [](const auto& f) { return f->Path() == "-"; });
        const FollowSink sink = Sink(f);
        Change change;
        if (!input_.Read(change)) return false;
        // Any other kind of change takes nothing from standard input but keeps following it.
        if (change.kind != Change::Kind::kLines) return true;
        std::vector<qorb::Event> events;
        Outcome outcome;
        try {
            outcome = f.Live().Take(change, input_.FirstLineOf(change), [&] { return input_.KnownText(); }, events);
        } catch (const std::exception& error) {
            outcome = Outcome{Outcome::Kind::kRefused, error.what()};
        }
        f.Notes(sink);
        switch (outcome.kind) {
            case Outcome::Kind::kTaken:
                // Lines are marked as taken for both kTaken and kWaiting; only kTaken writes
                // events.
                input_.Take(change);
                Written(f, events);
                return true;
            case Outcome::Kind::kWaiting:
                input_.Take(change);
                return true;
            case Outcome::Kind::kRefused:
            case Outcome::Kind::kReread:
                // What standard input held cannot be read again.
                f.Say(sink, outcome.message + "; standard input is no longer followed");
                return false;
        }
        return false;
    }

    FollowOptions options_;
    EventLines out_;
    InputSource input_;
    std::vector<std::unique_ptr<FollowedFile>> followed_;
};

}  // namespace

// Watches the folder of each path as given and, when canonical succeeds, the folder of the file it
// resolves to. For example, "es.csv" adds "." and "data/es.csv" adds "data"; a symbolic link to
// /srv/p/es.csv adds "/srv/p" too. The set drops duplicates.
FolderWatch::FolderWatch(const std::vector<std::string>& files) {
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
        // canonical fails for a file not yet created, so then only the given folder is watched.
        const fs::path target = fs::canonical(path, error);
        if (!error && target.has_parent_path()) folders.insert(target.parent_path().string());
    }
    for (const std::string& folder : folders) {
        // One folder that cannot be watched drops inotify for all of them, and Run falls back to
        // looking every second.
        if (::inotify_add_watch(fd_, folder.c_str(), kMask) < 0) {
            std::cerr << "qorb: note: " << folder << ": cannot watch for changes (" << std::strerror(errno)
                      << "); looking every second\n";
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::Drain() const {
    // The buffer is aligned for inotify_event records, which are read only to empty the
    // non-blocking descriptor.
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
}

void FollowedFile::Say(const FollowSink& sink, const std::string& what) {
    // A repeated message is dropped until a different one is said or said_ is cleared.
    if (what == said_) return;
    said_ = what;
    sink.say(what);
}

void FollowedFile::Notes(const FollowSink& sink) {
    for (const std::string& note : live_.TakeNotes()) {
        // notes_ is never cleared, so a note is said once for the FollowedFile's whole life,
        // across resets.
        if (notes_.insert(note).second) sink.say("note: " + note);
    }
}

void FollowedFile::ReadAgain(const FollowSink& sink, std::string_view why) {
    // A reset line goes out only if bars had been taken; the LiveFile is emptied either way.
    if (live_.Started()) sink.reset(why);
    live_.Reset();
}

void FollowedFile::Visit(const FollowSink& sink, const volatile std::sig_atomic_t* stop) {
    const auto stopped = [&] { return stop != nullptr && *stop != 0; };
    // At most four looks per visit, since kBack, kReset and kReread loop back; a file that keeps
    // resetting cannot hold up the other files.
    for (int step = 0; step < 4 && !stopped(); ++step) {
        Change change;
        try {
            change = source_.Look();
        } catch (const std::exception& error) {
            Say(sink, error.what());
            return;
        }
        switch (change.kind) {
            case Change::Kind::kNone:
                return;
            case Change::Kind::kGone:
                Say(sink, path_ + ": " + change.reason + "; waiting for it");
                return;
            case Change::Kind::kBack:
                Say(sink, path_ + ": there again");
                continue;
            case Change::Kind::kReset:
                Say(sink, path_ + ": " + change.reason + "; read again from its start");
                ReadAgain(sink, change.reason);
                continue;
            case Change::Kind::kLines:
                break;
        }
        std::vector<qorb::Event> events;
        Outcome outcome;
        // Taken before Take, so the rows-read line is printed only for the first reading that
        // succeeds.
        const bool started = live_.Started();
        try {
            outcome = live_.Take(change, source_.FirstLineOf(change), [&] { return source_.KnownText(); }, events);
        } catch (const std::exception& error) {
            // Nothing read can be trusted: read it again once it has changed.
            Say(sink, std::string(error.what()) + " (waiting for the file to change)");
            ReadAgain(sink, "reread");
            source_.Forget(false);
            return;
        }
        Notes(sink);
        switch (outcome.kind) {
            case Outcome::Kind::kTaken:
                // For example, "prices.csv: 1200 rows read; following it", counting the file's own
                // rows, not resampled bars.
                if (!started) sink.say(path_ + ": " + std::to_string(live_.Fine().size()) + " rows read; following it");
                // The source is told the change was taken only here, for kTaken.
                source_.Take(change);
                // Clearing said_ lets a problem that comes back after a good reading be said
                // again.
                said_.clear();
                sink.events(events);
                return;
            case Outcome::Kind::kWaiting:
                return;
            case Outcome::Kind::kRefused:
                Say(sink, outcome.message + " (waiting for the file to change)");
                return;
            case Outcome::Kind::kReread:
                Say(sink, outcome.message + "; read again from its start");
                ReadAgain(sink, "reread");
                source_.Forget();
                // After a reread the loop looks again at once, and reads the file whole from its
                // start.
                continue;
        }
    }
}

// The Run lives for the call, so StopSignals restores the old handlers when Go returns or throws.
int Follow(const FollowOptions& options) { return Run(options).Go(); }

}  // namespace qorb::tool::watch
