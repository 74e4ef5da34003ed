// Writing a result either to standard output or, whole or not at all, to a file.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace qorb::tool {

// Calls write with the stream to fill. For a path other than "" or "-", the
// text goes to a temporary file beside the target, which replaces the target
// only once everything is written; on any failure the temporary file is
// removed, the target is left as it was, and the error is thrown. A target
// that is a device or a pipe (/dev/null, a named pipe) is written in place.
void WriteOutput(const std::string& path, const std::function<void(std::ostream&)>& write);

}  // namespace qorb::tool
