#include "tools/qorb/output_file.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace qorb::tool {

void WriteOutput(const std::string& path, const std::function<void(std::ostream&)>& write) {
    if (path.empty() || path == "-") {
        write(std::cout);
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("cannot write to standard output");
        return;
    }
    namespace fs = std::filesystem;
    const fs::path target(path);
    std::error_code status;
    const auto type = fs::status(target, status).type();
    if (!status && type != fs::file_type::regular && type != fs::file_type::not_found) {
        // A device or a pipe (/dev/null, /dev/stdout, a named pipe) cannot be
        // replaced by renaming; it is written in place.
        if (type == fs::file_type::directory) throw std::runtime_error(path + ": is a directory");
        std::ofstream out(target, std::ios::binary);
        if (!out) throw std::runtime_error(path + ": cannot open for writing");
        write(out);
        out.close();
        if (!out) throw std::runtime_error(path + ": cannot write");
        return;
    }
    fs::path temporary = target;
    temporary += ".tmp-" + std::to_string(::getpid());
    try {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) throw std::runtime_error(path + ": cannot create the output file");
            write(out);
            out.close();
            if (!out) throw std::runtime_error(path + ": cannot write the output file");
        }
        std::error_code error;
        fs::rename(temporary, target, error);
        if (error) throw std::runtime_error(path + ": cannot write the output file: " + error.message());
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

}  // namespace qorb::tool
