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

// Calls write with the stream to fill. May be called on several threads at once.
// - "" or "-": standard output.
// - An existing folder: refused.
// - An existing device, pipe or socket (/dev/null, /dev/stdout, a shell's
//   process substitution): written in place; replacing it would mean nothing.
// - Otherwise a regular file, after following symbolic links to the file they
//   name: the text goes to a temporary file beside it, which is flushed to the
//   disk, given the existing file's mode (and owner and group where the
//   process may; a new file: 0666 under the umask read at start), and renamed
//   over it; then the folder is flushed too. The folder is opened once, and
//   every step after names the files relative to it, so a folder renamed
//   meanwhile takes the output with it and keeps no temporary file. On any
//   failure, or on SIGINT, SIGTERM or SIGHUP on any thread, every temporary
//   file of every thread is removed and the targets are left as they were; the
//   signals then end the process with 128 + their number.
// - An existing file the process may not write is refused; one it may write
//   in a folder that takes no new file (read-only to the user) is written in
//   place, not atomically, with a note on standard error saying so.
// Errors are thrown with the path and the system's own words for the cause.
// The environment variable QORB_TEST_HOLD_TEMPORARY_MS (for tests only)
// holds each temporary file that long before it is filled.
void WriteOutput(const std::string& path, const std::function<void(std::ostream&)>& write);

// Throws when an output names the same file as one of the inputs (same
// device and inode, through links or not): writing it would destroy the input.
// An output "" or "-" is standard output and an input "-" standard input,
// compared by what they are open on (`qorb analyze in.csv >> in.csv`).
// Call it before reading anything.
void RefuseOutputsOverInputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);
void RefuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace qorb::tool
