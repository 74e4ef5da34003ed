// The tool's commands, one module each: every command adds itself to the
// application with its own typed arguments and returns what runs it.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace qorb::tool {

struct Command {
    CLI::App* app = nullptr;      // the subcommand, parsed when the user named it
    std::function<int()> run;     // its work; the exit status (0 done, 1 failed)
    const std::string* file = nullptr;  // the file it reads, for a message on running out of memory
};

Command AddAnalyze(CLI::App& app);
Command AddStructure(CLI::App& app);
Command AddRun(CLI::App& app);
Command AddPoints(CLI::App& app);
Command AddChart(CLI::App& app);
Command AddScan(CLI::App& app);
Command AddFunctions(CLI::App& app);
Command AddReplay(CLI::App& app);
Command AddWatch(CLI::App& app);
Command AddServe(CLI::App& app);

// The function table as --help shows it.
std::string FunctionTableText();

}  // namespace qorb::tool
