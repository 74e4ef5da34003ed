// `qorb watch`: follows price files (and standard input) as rows arrive and
// writes the events of every change, until SIGINT or SIGTERM. Changes are
// seen by inotify on the files' folders, or by looking every few seconds
// (`pollSeconds`, for file systems where inotify says nothing: network and
// some container mounts). Each look at an unchanged file costs one stat.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qorb/table.h"
#include "tools/qorb/watch/live_file.h"
#include "tools/qorb/watch/source.h"

namespace qorb::tool::watch {

inline constexpr std::size_t kRecordKinds = 6;  // qorb::RecordKind, stroke to point

struct FollowOptions {
    std::vector<std::string> files;  // "-": standard input
    LiveOptions live;
    std::optional<double> pollSeconds;  // none: inotify (polling every second when it cannot be had)
    std::string output;                 // "" or "-": standard output
    Format format = Format::Csv;
    std::array<bool, kRecordKinds> records{true, true, true, true, true, true};  // by qorb::RecordKind
};

// What the reading of a followed file tells the one who follows it.
struct FollowSink {
    // The events of the bars taken (the file's rows or a revision of its last one).
    std::function<void(std::vector<qorb::Event>&)> events;
    // The file is read again from its start (`why`: truncated, replaced, reread);
    // called only when bars of it had been taken.
    std::function<void(std::string_view why)> reset;
    // A line for standard error (a problem, a note, the word that it follows the file).
    std::function<void(const std::string&)> say;
};

// One followed price file: its bytes (FileSource) and its bars and history
// (LiveFile), and what was last said of it, not said again until it changes.
class FollowedFile {
public:
    FollowedFile(std::string path, const LiveOptions& options)
        : path_(path), source_(path), live_(std::move(path), options) {}

    // Looks at the file once and takes what changed; a file back, reset or to
    // be read again is looked at once more at once. `stop` ends it early.
    void Visit(const FollowSink& sink, const volatile std::sig_atomic_t* stop = nullptr);

    [[nodiscard]] const std::string& Path() const { return path_; }
    [[nodiscard]] LiveFile& Live() { return live_; }
    [[nodiscard]] const LiveFile& Live() const { return live_; }

    // A problem, said once until another is said or the file is read again.
    void Say(const FollowSink& sink, const std::string& what);
    // The reader's notes of the last reading, each said once.
    void Notes(const FollowSink& sink);
    void Said() { said_.clear(); }

private:
    void ReadAgain(const FollowSink& sink, std::string_view why);

    std::string path_;
    FileSource source_;
    LiveFile live_;
    std::string said_;
    std::set<std::string> notes_;
};

// inotify on the folders of the files (and of what a symbolic link names),
// so that a file created, renamed over, truncated or written is seen. Fd() is
// -1 when inotify cannot be had (then look every so often instead).
class FolderWatch {
public:
    explicit FolderWatch(const std::vector<std::string>& files);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    [[nodiscard]] int Fd() const { return fd_; }
    // Reads the changes it was told of (their content does not matter: every file is looked at).
    void Drain() const;

private:
    int fd_ = -1;
};

// Runs until SIGINT or SIGTERM (status 0), or until standard input, when it
// is the only input, ends. Problems with one file are said on standard error
// and the file is looked at again when it changes; only a failure to write
// the output ends the run early (thrown).
int Follow(const FollowOptions& options);

}  // namespace qorb::tool::watch
