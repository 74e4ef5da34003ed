// `qorb watch`: follows price files (and standard input) as rows arrive and
// writes the events of every change, until SIGINT or SIGTERM. Changes are
// seen by inotify on the files' folders, or by looking every few seconds
// (`pollSeconds`, for file systems where inotify says nothing: network and
// some container mounts). Each look at an unchanged file costs one stat.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tools/qorb/table.h"
#include "tools/qorb/watch/live_file.h"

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

// Runs until SIGINT or SIGTERM (status 0), or until standard input, when it
// is the only input, ends. Problems with one file are said on standard error
// and the file is looked at again when it changes; only a failure to write
// the output ends the run early (thrown).
int Follow(const FollowOptions& options);

}  // namespace qorb::tool::watch
