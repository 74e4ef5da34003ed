// qorb scan FILES... | DIR: the state at the last bar of every price file,
// files analysed in parallel; --charts DIR writes a page of each.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/html_chart.h"
#include "tools/qorb/scan_index.h"
#include "tools/qorb/output_file.h"
#include "tools/qorb/points.h"
#include "tools/qorb/scan.h"

namespace qorb::tool {
namespace {

struct ScanArguments {
    std::vector<std::string> inputs;
    unsigned threads = 0;
    std::vector<std::string> where;
    std::string sort;
    PointArguments points;
    qorb::Options analysis;
    prices::ReadOptions read;
    TimeframeArguments timeframe;
    OutputArguments output;
    std::string chartsDir;
};

// The rows kept and sorted as --where and --sort ask; a bad column or
// condition is the user's to fix.
std::vector<Column> Selected(const std::vector<Column>& table, const ScanArguments& arguments) {
    try {
        return SelectRows(table, arguments.where, arguments.sort);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

int RunScan(const ScanArguments& arguments) {
    RefuseOutputOverInput(arguments.output.path, ScanInputs(arguments.inputs));
    ScanOptions options;
    options.threads = arguments.threads;
    options.analysis = arguments.analysis;
    options.read = arguments.read;
    options.withPoints = !arguments.points.none;
    if (options.withPoints) options.points = arguments.points.options;
    options.resample = arguments.timeframe.resample;
    if (arguments.timeframe.timeframe) options.timeframes = {*arguments.timeframe.timeframe};
    if (!arguments.timeframe.timeframes.empty()) {
        options.timeframes = arguments.timeframe.timeframes;
        options.grouped = true;
    }
    options.progress = ::isatty(STDERR_FILENO) != 0;
    std::vector<std::string> skipped;
    const auto files = ScanInputs(arguments.inputs, &skipped);
    for (const std::string& note : skipped) Note(note);
    (void)Selected(ScanColumns({}, options), arguments);  // a bad column or condition fails before the work
    const std::string& chartsDir = arguments.chartsDir;
    std::vector<std::string> charts;
    if (!chartsDir.empty()) {
        std::filesystem::create_directories(chartsDir);
        charts = ChartFileNames(files);
        std::vector<std::string> written{(std::filesystem::path(chartsDir) / "index.html").string()};
        for (const std::string& name : charts) written.push_back((std::filesystem::path(chartsDir) / name).string());
        RefuseOutputsOverInputs(written, files);  // a chart over its own price file
        ChartOptions chart;
        // The chart is of the first timeframe's bars when the files are resampled.
        if (!options.timeframes.empty()) chart.timeframe = prices::NameOf(options.timeframes.front());
        options.analysed = [&, chart](std::size_t i, const PriceFile& prices, const qorb::Analysis& analysis) {
            WriteOutput((std::filesystem::path(chartsDir) / charts[i]).string(), [&](std::ostream& out) {
                ChartOptions drawn = chart;
                if (options.withPoints) drawn.points = PointsOf(prices, analysis, options.points);
                WriteHtmlChart(out, prices, analysis, drawn);
            });
        };
    }
    const auto rows = Scan(files, options);
    if (!chartsDir.empty()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].error.empty()) charts[i].clear();
        }
        const std::string index = (std::filesystem::path(chartsDir) / "index.html").string();
        WriteOutput(index, [&](std::ostream& out) { WriteChartIndex(out, rows, charts, options.analysis); });
        std::cerr << "qorb: charts of " << rows.size() << " files listed in " << index << '\n';
    }
    bool failed = false;
    for (const ScanRow& row : rows) {
        for (const std::string& note : row.notes) Note(note);
        if (!row.error.empty()) {
            std::cerr << "qorb: " << row.error << '\n';
            failed = true;
        }
    }
    const auto table = Selected(ScanColumns(rows, options), arguments);
    WriteOutput(arguments.output.path, [&](std::ostream& out) { WriteTable(out, table, arguments.output.format); });
    return failed ? 1 : 0;
}

}  // namespace

Command AddScan(CLI::App& app) {
    auto arguments = std::make_shared<ScanArguments>();
    auto* command = app.add_subcommand("scan", "The state at the last bar of every price file, files analysed in parallel");
    command->add_option("files", arguments->inputs, "Price files, or directories whose *.csv, *.tsv and *.txt price files are scanned")
        ->required();
    AddReadOptions(command, arguments->read);
    command->add_option("-j,--jobs", arguments->threads, "Files analysed at once (default: every core)")->check(kWholeNumber);
    command->add_option("--where", arguments->where, "Keep the rows where COLUMN=VALUE (also !=, <, <=, >, >=); repeat to combine")
        ->type_name("COLUMN=VALUE");
    command->add_option("--sort", arguments->sort, "Sort the rows by a column; -COLUMN sorts descending")->type_name("COLUMN");
    AddPointOptions(command, arguments->points, /*withNone=*/true);
    AddAnalysisOptions(command, arguments->analysis);
    AddTimeframeOptions(command, arguments->timeframe, true);
    AddOutput(command, arguments->output);
    command->add_option("--charts", arguments->chartsDir,
                        "Also write an interactive chart of each file into this folder, with an index.html listing them");
    command->footer("\nA file that cannot be read or analysed gets a row with its error (and a line on standard\n"
                    "error); the scan goes on, and the exit status is 1 when any file failed.\n"
                    "Per level (stroke, segment, major_segment): the direction of the current move (up, down), its\n"
                    "status (confirmed, provisional), its start, the side of the latest confirmed end (top,\n"
                    "bottom) and the bars since it. The zone is the latest zone of the current segment, if any;\n"
                    "close_vs_zone: above, inside, below, or none.\n"
                    "  qorb scan data --where stroke_last_end=bottom --where stroke_bars_since_end<=3\n"
                    "  qorb scan data --where close_vs_zone=above --sort -last_close\n"
                    "With --timeframes, each timeframe's columns are prefixed with its name; a rising segment on 1h\n"
                    "and a confirmed stroke bottom within the last 3 bars on 5min:\n"
                    "  qorb scan data --timeframes 5min,1h --where 1h.segment=up --where 5min.stroke_last_end=bottom \\\n"
                    "    --where 5min.stroke_bars_since_end<=3 --sort 5min.stroke_bars_since_end");
    return {command, [arguments] { return RunScan(*arguments); }};
}

}  // namespace qorb::tool
