// Writing a result either to standard output or, whole or not at all, to a file.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qorb::tool {

// The prefix of every temporary output file. A leftover (after SIGKILL or a
// power loss) is recognisable by it, and `scan` never reads one.
inline constexpr std::string_view kTemporaryPrefix = ".qorb-tmp-";

// Calls write with the stream to fill.
// - "" or "-": standard output.
// - An existing folder: refused.
// - An existing device, pipe or socket (/dev/null, /dev/stdout, a shell's
//   process substitution): written in place; replacing it would mean nothing.
// - Otherwise a regular file, after following symbolic links to the file they
//   name: the text goes to a temporary file beside it, which is flushed to the
//   disk, given the existing file's mode (and owner and group where the
//   process may), and renamed over it; then the folder is flushed too. On any
//   failure, or on SIGINT, SIGTERM or SIGHUP, the temporary file is removed
//   and the target is left as it was; the signals then end the process with
//   128 + their number. An existing file the process may not write is refused.
// Errors are thrown with the path and the system's own words for the cause.
void WriteOutput(const std::string& path, const std::function<void(std::ostream&)>& write);

// Throws when the output names the same file as one of the inputs (same
// device and inode, through links or not): writing it would destroy the input.
// Call it before reading anything.
void RefuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace qorb::tool
