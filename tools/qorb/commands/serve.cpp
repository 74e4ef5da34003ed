// qorb serve DIR: a local web server of a folder's price files, their state
// and their interactive charts, which follow the files as rows arrive.
#include <iostream>
#include <memory>

#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/serve/server.h"

namespace qorb::tool {
namespace {

// The parsed command line of serve. bind defaults to the IPv4 loopback address, and port and
// replayBars default to serve's constants.
struct ServeArguments {
    std::string folder;
    std::string bind = "127.0.0.1";
    int port = serve::kDefaultPort;
    qorb::Options analysis;
    prices::ReadOptions read;
    TimeframeArguments timeframe;
    PointArguments points;
    std::size_t replayBars = serve::kReplayBars;
};

// The command line is spread over the live, page and scan groups of ServeOptions, and some values
// are copied into more than one group.
int RunServe(const ServeArguments& arguments) {
    serve::ServeOptions options;
    options.folder = arguments.folder;
    options.bind = arguments.bind;
    options.port = arguments.port;
    // A bind beyond loopback only warns, and serving goes on. std::endl flushes the warning before
    // the server starts.
    if (!serve::Loopback(options.bind)) {
        std::cerr << "qorb: warning: bound to " << options.bind
                  << ", beyond this machine's loopback: anyone who can reach it sees the charts of " << options.folder
                  << std::endl;
    }
    options.live.analysis = arguments.analysis;
    options.live.read = arguments.read;
    // Only the single --timeframe is read here. live keeps it as given, the page takes its name,
    // and the scan gets it as its one timeframe when it is set.
    options.live.timeframe = arguments.timeframe.timeframe;
    options.live.resample = arguments.timeframe.resample;
    options.live.points = arguments.points.options;
    // points.none turns points off on the page and in the index, while live still receives the
    // point options.
    options.page.withPoints = !arguments.points.none;
    options.page.momentum = arguments.points.options.momentum;
    options.page.replayBars = arguments.replayBars;
    if (arguments.timeframe.timeframe) options.page.timeframe = prices::NameOf(*arguments.timeframe.timeframe);
    options.scan.analysis = arguments.analysis;
    options.scan.read = arguments.read;
    if (arguments.timeframe.timeframe) options.scan.timeframes = {*arguments.timeframe.timeframe};
    options.scan.resample = arguments.timeframe.resample;
    options.scan.points = arguments.points.options;
    options.scan.withPoints = !arguments.points.none;
    // The exit status is whatever Serve returns once serving ends.
    return serve::Serve(options);
}

}  // namespace

Command AddServe(CLI::App& app) {
    auto arguments = std::make_shared<ServeArguments>();
    auto* command = app.add_subcommand(
        "serve", "Serve a folder's price files on a local web page: their state and interactive charts that follow "
                 "the files as rows arrive");
    command->add_option("folder", arguments->folder, "The folder of price files (*.csv, *.tsv, *.txt)")->required();
    command->add_option("--bind", arguments->bind,
                        "The address to listen on (a warning when it is not this machine's loopback)")
        ->default_str("127.0.0.1");
    // Port 0 passes the range check; values outside 0 to 65535 are refused.
    command->add_option("--port", arguments->port, "The port to listen on (0: a free one, said on standard output)")
        ->check(CLI::Range(0, 65535))
        ->default_str(std::to_string(serve::kDefaultPort));
    // AddChartPointsOption and AddPointOptions both fill the same points arguments; the second
    // call runs here with levelOption off.
    AddChartPointsOption(command, arguments->points);
    // Checked as a whole number. 0 is allowed and, as the help says, turns the replay off.
    command->add_option("--replay-bars", arguments->replayBars,
                        "The page's replay (the chart as it stood after any bar) over the last N bars of each file as\n"
                        "first read, and every bar after (0: none); its history takes time growing faster than the bars")
        ->check(kWholeNumber)
        ->default_str(std::to_string(serve::kReplayBars));
    AddPointOptions(command, arguments->points, /*withNone=*/true, /*levelOption=*/false);
    AddAnalysisOptions(command, arguments->analysis);
    AddReadOptions(command, arguments->read);
    AddTimeframeOptions(command, arguments->timeframe, false);
    command->footer(
        "\nPrints the address to open, then serves until SIGINT or SIGTERM (status 0). The index (/) lists the\n"
        "folder's price files with their state at the last bar, as `scan --charts` does; files added later\n"
        "appear. Each file's chart (/chart/NAME) is the page `qorb chart` writes, its replay and gone\n"
        "points included, and it follows the file: new rows (and a rewritten last row) reach the open page\n"
        "within moments, pushed as Server-Sent Events (/events/NAME), without a reload; the view stays\n"
        "where the reader put it unless it is at the last bar, then it follows the new bars; the replay\n"
        "reaches the new bars too. Serves the folder's price files and nothing else,\n"
        "answers GET and HEAD only, and writes nothing. Default port " +
        std::to_string(serve::kDefaultPort) + " on 127.0.0.1.");
    // The folder argument goes with the command as its input path, as run and structure give their
    // file.
    return {command, [arguments] { return RunServe(*arguments); }, &arguments->folder};
}

}  // namespace qorb::tool
