// qorb points FILES... | DIR: trading points and what followed them.
#include <filesystem>
#include <memory>

#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/output_file.h"
#include "tools/qorb/points.h"
#include "tools/qorb/scan.h"

namespace qorb::tool {
namespace {

struct PointsArguments {
    std::vector<std::string> inputs;
    PointArguments points;
    std::string forward = "5,20,60";
    bool summary = false;
    qorb::Options analysis;
    prices::ReadOptions read;
    OutputArguments output;
};

int RunPoints(const PointsArguments& arguments) {
    RefuseOutputOverInput(arguments.output.path, ScanInputs(arguments.inputs));
    std::vector<std::size_t> horizons;
    try {
        horizons = ParseHorizons(arguments.forward);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
    PointTable table(horizons);
    qorb::FollowedStats stats(horizons);
    std::vector<std::string> skipped;
    const auto files = ScanInputs(arguments.inputs, &skipped);
    for (const std::string& note : skipped) Note(note);
    for (const std::string& path : files) {
        const PriceFile prices = ReadNoted(path, arguments.read);
        const FilePoints found = PointsOfFile(prices, arguments.analysis, arguments.points.options);
        table.Add(std::filesystem::path(path).stem().string(), prices, found);
        stats.Add(prices.close, found.points);
    }
    WriteOutput(arguments.output.path, [&](std::ostream& out) {
        if (arguments.summary) {
            WriteNotedTable(out, SummaryColumns(stats.Summary()), arguments.output.format, "summary");
        } else {
            WriteNotedTable(out, table.Columns(), arguments.output.format, "points");
        }
    });
    return 0;
}

}  // namespace

Command AddPoints(CLI::App& app) {
    auto arguments = std::make_shared<PointsArguments>();
    auto* command = app.add_subcommand("points", "Trading points (B1, B2, B3, S1, S2, S3) and what followed them");
    command->add_option("files", arguments->inputs, "CSV price files, or directories whose *.csv files are read")->required();
    AddPointOptions(command, arguments->points, /*withNone=*/false);
    command->add_option("--forward", arguments->forward, "Bars after each point at which its change is measured, on closes")
        ->default_str("5,20,60");
    command->add_flag("--summary", arguments->summary,
                      "Write the summary per level, kind and horizon (count, share positive, mean and median change) "
                      "over all files instead of the points");
    AddAnalysisOptions(command, arguments->analysis);
    AddReadOptions(command, arguments->read);
    AddOutput(command, arguments->output);
    command->footer(std::string("\n") + kPointsNote +
                    "\nchange_N: the close N bars after the point against the close at its bar, in the point's "
                    "direction\n(rise for a buy point, fall for a sell point); against_N: the largest move against "
                    "it over those\nN bars. Empty when the file ends sooner.");
    return {command, [arguments] { return RunPoints(*arguments); }};
}

}  // namespace qorb::tool
