// qorb: the analysis on CSV price files, without the charting host.
//
//   qorb analyze FILE          one row per bar with every output of the standard formula
//   qorb run --formula F FILE  what a host formula plots: one column per call
//   qorb chart FILE -o X.html  the structure as an interactive page (-o X.svg: a picture)
//   qorb structure FILE        strokes, segments, zones, major segments and major zones as records
//   qorb scan FILES... | DIR   the state at the last bar of every file, on every core (--charts DIR: a page each)
//   qorb points FILES... | DIR trading points and what followed them
//   qorb functions             the function table
//   qorb watch FILES...        follow growing price files: the events of each new row as it arrives
//   qorb --version             the version
//
// Each command is a module of its own (commands/); this file registers them
// and runs the one named. Exit status: 0 done; 1 a price file could not be
// read or analysed, or the output could not be written (scan: at least one
// file failed; the others are still reported); 2 a bad command line or
// formula (CLI11's parse errors and UsageError, nothing else).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/output_file.h"

namespace {

using namespace qorb::tool;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// What was printed on standard output reached it: a full disk or a closed
// pipe is a failure in the system's words, not a silent success.
int Flushed(int status) {
    errno = 0;
    std::cout.flush();
    const bool bad = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!bad) return status;
    const int error = errno;
    std::cerr << "qorb: standard output: cannot write: " << (error != 0 ? std::strerror(error) : "write error") << '\n';
    return kFailed;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a
// to b: how far a mistyped command is from a real one.
std::size_t Distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> before(b.size() + 1), row(b.size() + 1), twoBefore(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        twoBefore.swap(before);
        before.swap(row);
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({before[j] + 1, row[j - 1] + 1, before[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], twoBefore[j - 2] + 1);
            }
        }
    }
    return row[b.size()];
}

// A first word that names no command: the nearest command when it is a
// near miss ("analyse"), else the list of them. Empty when the word is a
// command or an option.
std::string UnknownCommand(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return {};
    const std::string_view word = argv[1];
    std::string names, nearest;
    std::size_t best = 3;  // at most two edits away
    for (const CLI::App* command : app.get_subcommands({})) {
        const std::string& name = command->get_name();
        if (name == word) return {};
        names += (names.empty() ? "" : ", ") + name;
        const std::size_t distance = Distance(word, name);
        if (distance < best) best = distance, nearest = name;
    }
    if (!nearest.empty()) return fmt::format("unknown command '{}'; did you mean '{}'?", word, nearest);
    return fmt::format("unknown command '{}'; the commands are {} (qorb --help)", word, names);
}

int Run(const Command& command) {
    try {
        return command.run();
    } catch (const UsageError& error) {
        std::cerr << "qorb: " << error.what() << '\n';
        return kUsage;
    } catch (const std::bad_alloc&) {
        // The reader names its file itself; this is the analysis or the output running out.
        const bool named = command.file != nullptr && !command.file->empty();
        std::cerr << "qorb: " << (named ? *command.file + ": " : std::string()) << "out of memory\n";
        return kFailed;
    } catch (const std::exception& error) {
        std::cerr << "qorb: " << error.what() << '\n';
        return kFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qorb: structural analysis of a price series (merged bars, fractals, strokes, segments,\n"
                 "zones, major segments and major zones) on CSV price files, as the charting host computes it.\n"
                 "A price file has a header row with at least high, low and close (date and open when present),\n"
                 "one row per bar, oldest first."};
    app.name("qorb");
    app.require_subcommand(1);
    app.set_version_flag("--version", "qorb " QORB_VERSION);

    const std::vector<Command> commands = {AddAnalyze(app), AddStructure(app), AddRun(app),     AddPoints(app),
                                           AddChart(app),   AddScan(app),      AddFunctions(app),
                                           AddReplay(app),  AddWatch(app),     AddServe(app)};
    // Set last, so that only the top-level help carries it.
    app.footer("\n" + FunctionTableText());

    if (const std::string unknown = UnknownCommand(app, argc, argv); !unknown.empty()) {
        std::cerr << "qorb: " << unknown << '\n';
        return kUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help, or what is wrong with the command line: the help goes to
        // standard output as any output does, so that a failed write says so.
        std::ostringstream out, err;
        const int code = app.exit(error, out, err);
        std::cerr << err.str();
        const Command help{nullptr, [&out] {
                               WriteOutput("-", [&](std::ostream& stream) { stream << out.str(); });
                               return 0;
                           }};
        const int written = out.str().empty() ? 0 : Run(help);
        return Flushed(written != 0 ? written : code == 0 ? 0 : kUsage);
    }
    for (const Command& command : commands) {
        if (*command.app) return Flushed(Run(command));
    }
    return kUsage;
}
