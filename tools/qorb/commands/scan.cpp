// qorb scan FILES... | DIR: the state at the last bar of every price file,
// files analysed in parallel; --charts DIR writes a page of each.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "tools/qorb/chart/file_names.h"
#include "tools/qorb/chart/page.h"
#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/scan_index.h"
#include "tools/qorb/output_file.h"
#include "tools/qorb/points.h"
#include "tools/qorb/scan.h"

namespace qorb::tool {
namespace {

// The parsed command line of scan. threads stays 0 unless --jobs is given, and an empty chartsDir
// means no charts are written.
struct ScanArguments {
    std::vector<std::string> inputs;
    unsigned threads = 0;
    // Each --where condition as typed, all of them applied together; sort holds the --sort column,
    // with a leading '-' for descending.
    std::vector<std::string> where;
    std::string sort;
    PointArguments points;
    qorb::Options analysis;
    prices::ReadOptions read;
    TimeframeArguments timeframe;
    OutputArguments output;
    std::string chartsDir;
};

// The rows kept and sorted as --where and --sort ask, by their places; a bad
// column or condition is the user's to fix.
std::vector<std::size_t> Selected(const std::vector<Column>& table, const ScanArguments& arguments) {
    try {
        // Returns the places of the kept rows in sorted order, which WriteCharts maps back to
        // files and rows. A std::invalid_argument from a bad column or condition becomes a usage
        // error.
        return SelectedRows(table, arguments.where, arguments.sort);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

// The table of those rows, in that order.
std::vector<Column> Kept(const std::vector<Column>& table, const ScanArguments& arguments) {
    try {
        // The same selection as Selected, but it returns the columns themselves, for the table
        // that is printed.
        return SelectRows(table, arguments.where, arguments.sort);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

// --charts: a page per timeframe of every file the table keeps, in its
// order, and the index of them. The kept files are analysed again, each
// page written as its analysis is made, so no analysis waits in memory.
void WriteCharts(const std::string& folder, const std::vector<std::string>& files, const std::vector<ScanRow>& rows,
                 const std::vector<std::size_t>& kept, ScanOptions options) {
    namespace fs = std::filesystem;
    // The folder and its parents are made before any page is written; a folder that already exists
    // is used as it is.
    fs::create_directories(folder);
    std::vector<std::string> keptFiles;
    // Each kept index is used both into files here and into rows below, so the rows are taken to
    // be in the order of the files.
    for (const std::size_t i : kept) keptFiles.push_back(files[i]);
    std::vector<std::string> timeframes;
    for (const Timeframe& timeframe : options.timeframes) timeframes.push_back(prices::NameOf(timeframe));
    // A file's chart at one timeframe is its chart; at several, one a timeframe.
    const std::vector<std::vector<std::string>> names =
        ChartFileNames(keptFiles, options.grouped ? timeframes : std::vector<std::string>());
    // The index and every page path are gathered before any is written. A path over any scanned
    // price file is then refused before the folder fills.
    std::vector<std::string> written{(fs::path(folder) / "index.html").string()};
    for (const auto& each : names) {
        for (const std::string& name : each) written.push_back((fs::path(folder) / name).string());
    }
    RefuseOutputsOverInputs(written, files);  // a chart over its own price file
    // Scan calls this with i, the place of a file in keptFiles and so in names, and k, the place
    // of its timeframe. Everything is captured by reference, and the captured locals outlive the
    // Scan call below.
    options.analysed = [&](std::size_t i, std::size_t k, const PriceFile& prices, const qorb::Analysis& analysis) {
        WriteOutput((fs::path(folder) / names[i][k]).string(), [&](std::ostream& out) {
            ChartOptions chart;
            if (!options.timeframes.empty()) chart.timeframe = timeframes[k];
            if (options.withPoints) chart.points = PointsOf(prices, analysis, options.points);
            WriteHtmlChart(out, prices, analysis, chart);
        });
    };
    // A second scan, of the kept files only. Its rows, charted[n], are read as lining up with
    // kept[n], and the callback writes each page as its analysis is made.
    std::vector<ScanRow> charted = Scan(keptFiles, options);
    // The rows as the table showed them; a page that could not be written is
    // left out of the index, with why on standard error.
    std::vector<std::vector<std::string>> links(kept.size());
    std::vector<ScanRow> listed;
    for (std::size_t n = 0; n < kept.size(); ++n) {
        listed.push_back(rows[kept[n]]);
        const ScanRow& again = charted[n];
        for (std::size_t k = 0; k < names[n].size(); ++k) {
            // When grouped, the timeframe's own error from the second scan counts, or the file's
            // error when that scan has no row for the timeframe. When ungrouped, only the file's
            // error counts.
            const std::string& error = options.grouped ? (k < again.timeframes.size() ? again.timeframes[k].error : again.error)
                                                       : again.error;
            // The same error as the first scan had it, the one the printed table showed.
            const std::string& before = options.grouped ? (k < rows[kept[n]].timeframes.size()
                                                               ? rows[kept[n]].timeframes[k].error
                                                               : rows[kept[n]].error)
                                                        : rows[kept[n]].error;
            if (error.empty()) {
                links[n].push_back(names[n][k]);
            } else {
                // An empty link keeps links[n][k] paired with names[n][k] for WriteChartIndex.
                links[n].emplace_back();
                // Only errors new to this second pass are printed; RunScan has already reported
                // the first scan's errors.
                if (before.empty()) std::cerr << "qorb: no chart: " << error << '\n';
            }
        }
    }
    const std::string index = (fs::path(folder) / "index.html").string();
    WriteOutput(index, [&](std::ostream& out) { WriteChartIndex(out, listed, links, options.analysis); });
    // For one kept file in the folder out, this prints "qorb: charts of 1 file listed in
    // out/index.html".
    std::cerr << "qorb: charts of " << kept.size() << (kept.size() == 1 ? " file" : " files") << " listed in " << index
              << '\n';
}

int RunScan(const ScanArguments& arguments) {
    // The output path is checked against the inputs as ScanInputs expands them, before any file is
    // read.
    RefuseOutputOverInput(arguments.output.path, ScanInputs(arguments.inputs));
    ScanOptions options;
    options.threads = arguments.threads;
    options.analysis = arguments.analysis;
    options.read = arguments.read;
    options.withPoints = !arguments.points.none;
    if (options.withPoints) options.points = arguments.points.options;
    options.resample = arguments.timeframe.resample;
    // A single --timeframe gives one ungrouped timeframe. --timeframes, when given, replaces it
    // and marks the columns as grouped by timeframe name.
    if (arguments.timeframe.timeframe) options.timeframes = {*arguments.timeframe.timeframe};
    if (!arguments.timeframe.timeframes.empty()) {
        options.timeframes = arguments.timeframe.timeframes;
        options.grouped = true;
    }
    // Progress is asked for only when standard error is a terminal; when it is redirected to a
    // file or pipe, progress is off.
    options.progress = ::isatty(STDERR_FILENO) != 0;
    std::vector<std::string> skipped;
    const auto files = ScanInputs(arguments.inputs, &skipped);
    for (const std::string& note : skipped) Note(note);
    (void)Selected(ScanColumns({}, options), arguments);  // a bad column or condition fails before the work
    const auto rows = Scan(files, options);
    bool failed = false;
    for (const ScanRow& row : rows) {
        for (const std::string& note : row.notes) Note(note);
        // A failed file sets the exit status to 1 but keeps its row in the table. Its timeframe
        // errors are then not noted.
        if (!row.error.empty()) {
            std::cerr << "qorb: " << row.error << '\n';
            failed = true;
            continue;
        }
        // A timeframe the file cannot give is an error of its group alone.
        for (const ScanRow& level : row.timeframes) Note(level.error);
    }
    const std::vector<Column> table = ScanColumns(rows, options);
    // Charts come before the table is written and use the same selection, so the index follows the
    // --sort order.
    if (!arguments.chartsDir.empty()) WriteCharts(arguments.chartsDir, files, rows, Selected(table, arguments), options);
    WriteOutput(arguments.output.path, [&](std::ostream& out) { WriteTable(out, Kept(table, arguments), arguments.output.format); });
    // The table is written even when some files failed; only the status reports the failure.
    return failed ? 1 : 0;
}

}  // namespace

Command AddScan(CLI::App& app) {
    auto arguments = std::make_shared<ScanArguments>();
    auto* command = app.add_subcommand("scan", "The state at the last bar of every price file, files analysed in parallel");
    // At least one file or directory is required.
    command->add_option("files", arguments->inputs, "Price files, or directories whose *.csv, *.tsv and *.txt price files are scanned")
        ->required();
    AddReadOptions(command, arguments->read);
    command->add_option("-j,--jobs", arguments->threads, "Files analysed at once (default: every core)")->check(kWholeNumber);
    command->add_option("--where", arguments->where,
                        "Keep the rows where COLUMN=VALUE (also !=, <, <=, >, >=; words in any case); repeat to combine.\n"
                        "Quote each condition in a shell: unquoted, < and > redirect")
        ->type_name("COLUMN=VALUE");
    command->add_option("--sort", arguments->sort, "Sort the rows by a column; -COLUMN sorts descending")->type_name("COLUMN");
    AddPointOptions(command, arguments->points, /*withNone=*/true);
    AddAnalysisOptions(command, arguments->analysis);
    AddTimeframeOptions(command, arguments->timeframe, true);
    AddOutput(command, arguments->output);
    command->add_option("--charts", arguments->chartsDir,
                        "Also write an interactive chart of each file --where keeps (one per timeframe) into this folder,\n"
                        "with an index.html listing them in --sort order");
    command->footer("\nA file that cannot be read or analysed gets a row with its error (and a line on standard\n"
                    "error); the scan goes on, and the exit status is 1 when any file failed.\n"
                    "Per level (stroke, segment, major_segment): the direction of the current move (up, down), its\n"
                    "status (confirmed, provisional), its start, the side of the latest confirmed end (top,\n"
                    "bottom) and the bars since it. The zone is the latest zone of the current segment, if any;\n"
                    "close_vs_zone: above, inside, below, or none.\n"
                    "  qorb scan data --where 'stroke_last_end=bottom' --where 'stroke_bars_since_end<=3'\n"
                    "  qorb scan data --where 'close_vs_zone=above' --sort -last_close\n"
                    "With --timeframes, each timeframe's columns are prefixed with its name; a timeframe a file cannot\n"
                    "give (finer than its bars) leaves that group empty, says why in TF.error, and the row stands. A\n"
                    "rising segment on 1h and a confirmed stroke bottom within the last 3 bars on 5min:\n"
                    "  qorb scan data --timeframes 5min,1h --where '1h.segment=up' --where '5min.stroke_last_end=bottom' \\\n"
                    "    --where '5min.stroke_bars_since_end<=3' --sort 5min.stroke_bars_since_end\n"
                    "--charts writes a page per file and timeframe of the rows kept, and an index in --sort order.");
    // Only two members are given: unlike run, no single input path goes with the command.
    return {command, [arguments] { return RunScan(*arguments); }};
}

}  // namespace qorb::tool
