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
    // Held as text and parsed in RunPoints, so that a bad list becomes a UsageError there.
    std::string forward = "5,20,60";
    bool summary = false;
    bool hindsight = false;
    qorb::Options analysis;
    prices::ReadOptions read;
    TimeframeArguments timeframe;
    OutputArguments output;
};

// A file's bars at the timeframe asked for (its own without one); a last bar
// still open is said on standard error.
PriceFile BarsOf(const std::string& path, const PointsArguments& arguments) {
    // Reads with the --missing and --columns rules, then resamples if --timeframe was given.
    TimeframeBars bars = AtTimeframe(ReadNoted(path, arguments.read), arguments.timeframe.timeframe,
                                     arguments.timeframe.resample);
    Note(IncompleteNote(bars));
    return std::move(bars.prices);
}

int RunPoints(const PointsArguments& arguments) {
    // The output is checked against every input before anything else, and a bad --forward list
    // (for example "5,x") is then reported as a UsageError, ending with status 2.
    RefuseOutputOverInput(arguments.output.path, ScanInputs(arguments.inputs));
    std::vector<std::size_t> horizons;
    try {
        horizons = ParseHorizons(arguments.forward);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
    std::vector<std::string> skipped;
    // Scanned again, this time collecting the inputs it skipped; each one is reported as a note on
    // standard error and the remaining files are still read.
    const auto files = ScanInputs(arguments.inputs, &skipped);
    for (const std::string& note : skipped) Note(note);
    // Hindsight mode takes the points of each file's whole-file analysis and measures each one
    // from its own bar. The follow-up stats come from the closes.
    if (arguments.hindsight) {
        PointTable table(horizons);
        qorb::FollowedStats stats(horizons);
        for (const std::string& path : files) {
            const PriceFile prices = BarsOf(path, arguments);
            const FilePoints found = PointsOfFile(prices, arguments.analysis, arguments.points.options);
            // The row's symbol is the file name without directory or extension, so
            // "prices/abc.csv" gives "abc".
            table.Add(std::filesystem::path(path).stem().string(), prices, found);
            stats.Add(prices.close, found.points);
        }
        // Written only once every file has been read, so one table or one summary covers all
        // files. --summary replaces the rows rather than adding to them.
        WriteOutput(arguments.output.path, [&](std::ostream& out) {
            if (arguments.summary) {
                WriteNotedTable(out, SummaryColumns(stats.Summary()), arguments.output.format, "summary", kHindsightNote);
            } else {
                WriteNotedTable(out, table.Columns(), arguments.output.format, "points", kHindsightNote);
            }
        });
        return 0;
    }
    // The default mode lists sightings: the points as they appeared bar after bar. Each SeenPoint
    // becomes its own row.
    PointTable table(horizons, /*sightings=*/true);
    SightingStats stats(horizons);
    for (const std::string& path : files) {
        const PriceFile prices = BarsOf(path, arguments);
        const std::vector<SeenPoint> seen = SightingsOfFile(prices, arguments.analysis, arguments.points.options);
        const std::string symbol = std::filesystem::path(path).stem().string();
        for (const SeenPoint& each : seen) table.AddSighting(symbol, prices, each);
        // The sighting stats take the closes along with every sighting of the file, which feeds
        // the --summary form.
        stats.Add(prices.close, seen);
    }
    // The summary and points tables here carry no extra note, unlike the hindsight ones above.
    WriteOutput(arguments.output.path, [&](std::ostream& out) {
        if (arguments.summary) {
            WriteNotedTable(out, stats.Columns(), arguments.output.format, "summary");
        } else {
            WriteNotedTable(out, table.Columns(), arguments.output.format, "points");
        }
    });
    return 0;
}

}  // namespace

// withNone is false, so --level cannot turn points off here. No file pointer is returned because
// the inputs may be many files or directories.
Command AddPoints(CLI::App& app) {
    auto arguments = std::make_shared<PointsArguments>();
    auto* command = app.add_subcommand("points", "Trading points (B1, B2, B3, S1, S2, S3) and what followed them");
    command
        ->add_option("files", arguments->inputs,
                     "Price files (.csv, .tsv or .txt: comma-, semicolon- or tab-separated; - for standard input), or\n"
                     "directories whose *.csv, *.tsv and *.txt price files are read (a .txt file when its first line\n"
                     "is a price header)")
        ->required();
    // Adds --level, --strength, --divergence-ratio and --min-zones into arguments->points.options.
    AddPointOptions(command, arguments->points, /*withNone=*/false);
    command->add_option("--forward", arguments->forward, "Bars after each point at which its change is measured, on closes")
        ->default_str("5,20,60");
    command->add_flag("--summary", arguments->summary,
                      "Write the summary per level, kind and horizon (count, share positive, mean and median change, "
                      "share later gone, median bars to the shown bar) over all files, with a baseline row per side "
                      "and horizon measured from every bar, instead of the points");
    command->add_flag("--hindsight", arguments->hindsight,
                      "List the points of the analysis of the whole file instead, each measured from its own bar "
                      "(most were not there when their bar closed)");
    AddAnalysisOptions(command, arguments->analysis);
    AddReadOptions(command, arguments->read);
    AddTimeframeOptions(command, arguments->timeframe, false);
    AddOutput(command, arguments->output);
    command->footer(std::string("\n") + kPointsNote +
                    "\nOne row per sighting: a point as it was first shown, bar after bar as the bars arrived; "
                    "shown_bar, the\nfirst bar at which it was listed; gone_bar, the bar at which it no longer was "
                    "(empty when it lasted);\nstatus confirmed or provisional at the end, or gone. A point shown, "
                    "gone and shown again is two\nsightings. change_N: the close N bars after the shown bar against "
                    "the close of the shown bar, in\nthe point's direction (rise for a buy point, fall for a sell "
                    "point); against_N: the largest move\nagainst it over those N bars. Empty when the file ends "
                    "sooner. --hindsight measures from the point's own bar.");
    return {command, [arguments] { return RunPoints(*arguments); }};
}

}  // namespace qorb::tool
