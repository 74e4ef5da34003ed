// qorb: the analysis on CSV price files, without the charting host.
//
//   qorb analyze FILE          one row per bar with every output of the standard formula
//   qorb run --formula F FILE  what a host formula plots: one column per call
//   qorb chart FILE -o X.html  the structure as an interactive page (-o X.svg: a picture)
//   qorb structure FILE        strokes, segments, zones, major segments and major zones as records
//   qorb scan FILES... | DIR   the state at the last bar of every file, on every core (--charts DIR: a page each)
//   qorb points FILES... | DIR trading points and what followed them
//   qorb functions             the function table
//
// Exit status: 0 done; 1 a price file could not be read or analysed, or the
// output could not be written (scan: at least one file failed; the others are
// still reported); 2 a bad command line or formula.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "plugin/function_registry.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/chart.h"
#include "tools/qorb/formula.h"
#include "tools/qorb/html_chart.h"
#include "tools/qorb/output_file.h"
#include "tools/qorb/points.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/scan.h"
#include "tools/qorb/structure.h"
#include "tools/qorb/table.h"
#include "tools/qorb/timeframes.h"

namespace {

using namespace qorb::tool;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

std::string FunctionTableText() {
    std::size_t nameWidth = 4, inputWidth = 6;
    for (const auto& function : qorb::Functions()) {
        nameWidth = std::max(nameWidth, std::string(function.name).size());
        inputWidth = std::max(inputWidth, qorb::InputsText(function).size());
    }
    std::string text = fmt::format(
        "Table functions (a formula calls them by number; \"bars\": the fewest bars it acts on):\n"
        "  {:>3}  {:<{}}  {:<{}}  {:>4}  {}\n",
        "no.", "name", nameWidth, "inputs", inputWidth, "bars", "output");
    for (const auto& function : qorb::Functions()) {
        text += fmt::format("  {:>3}  {:<{}}  {:<{}}  {:>4}  {}\n", function.number, function.name, nameWidth,
                            qorb::InputsText(function), inputWidth, qorb::MinimumBarsText(function), function.summary);
    }
    return text;
}

std::vector<Column> FunctionTableColumns() {
    std::vector<float> numbers, minimum;
    std::vector<std::string> names, inputs, stages, writes, outputs;
    for (const auto& function : qorb::Functions()) {
        numbers.push_back(function.number);
        names.emplace_back(function.name);
        inputs.push_back(qorb::InputsText(function));
        stages.push_back(qorb::StagesText(function));
        minimum.push_back(function.minimumBars == qorb::kAnyLength ? 0.0F : static_cast<float>(function.minimumBars));
        writes.emplace_back(qorb::WritesText(function));
        outputs.emplace_back(function.summary);
    }
    return {Column::Numbers("number", numbers),        Column::Texts("name", names),
            Column::Texts("inputs", inputs),           Column::Texts("stages", stages),
            Column::Numbers("minimum_bars", minimum), Column::Texts("writes", writes),
            Column::Texts("output", outputs)};
}

PriceFile Read(const std::string& path, const ReadOptions& options) {
    PriceFile prices = ReadPriceFile(path, options);
    for (const std::string& note : prices.notes) std::cerr << "qorb: note: " << note << '\n';
    return prices;
}

void AddFormat(CLI::App* command, std::string& format) {
    command->add_option("--format", format, "Output format: csv (the default) or json")
        ->check(CLI::IsMember({"csv", "json"}, CLI::ignore_case))
        ->type_name("csv|json");
}

// --missing fail|skip, for every command that reads price files.
void AddReadOptions(CLI::App* command, std::string& missing) {
    command->add_option("--missing", missing,
                        "Rows with an empty or missing price (\"\", null, NaN, NA, -): fail (the default) "
                        "or skip them, with a note")
        ->check(CLI::IsMember({"fail", "skip"}, CLI::ignore_case))
        ->type_name("fail|skip");
}

void AddAnalysisOptions(CLI::App* command, AnalysisOptions& options) {
    command->add_option("--stroke-rule", options.strokeRule, "Stroke rule set of function 2, 0 to 8")
        ->check(CLI::Range(0, 8))
        ->default_str("0");
    command->add_option("--separation,--separation-rule", options.separation,
                        "Separation test of the tentative rule sets 7 and 8, 0 to 3: 0 both ends clear of the other's\n"
                        "fractal, 1 the previous end clear, 2 the new end clear, 3 none")
        ->check(CLI::Range(0, 3))
        ->default_str("0");
    command->add_option("--zone-mode", options.zoneMode, "Zone mode of function 4: 0 per segment, 1 whole range")
        ->check(CLI::Range(0, 1))
        ->default_str("0");
}

// The options that choose which points are found, shared by points, scan and chart.
struct PointCli {
    std::string level = "stroke";
    std::string strength = "area";
    double divergenceRatio = 1.0;
    std::int32_t minZones = 1;

    [[nodiscard]] qorb::PointOptions Options() const {
        qorb::PointOptions options;
        options.levels = *qorb::PointLevelsFromName(level);
        options.strength = *qorb::StrengthMeasureFromName(strength);
        options.divergenceRatio = divergenceRatio;
        options.minZones = minZones;
        return options;
    }
};

// `levels`: the choices of --level (none for no --level option).
void AddPointOptions(CLI::App* command, PointCli& options, std::vector<std::string> levels = {"stroke", "segment", "both"}) {
    if (!levels.empty()) {
        std::string names;
        for (const std::string& level : levels) names += (names.empty() ? "" : "|") + level;
        command->add_option("--level", options.level,
                            levels.back() == "none" ? "Points of the strokes, the segments, both, or none (faster)"
                                                    : "Points of the strokes, the segments, or both")
            ->check(CLI::IsMember(levels))
            ->type_name(names)
            ->default_str("stroke");
    }
    command->add_option("--strength", options.strength,
                        "Strength of a leg: area (sum of the MACD histogram of its sign) or peak (its largest value)")
        ->check(CLI::IsMember({"area", "peak"}))
        ->type_name("area|peak")
        ->default_str("area");
    command->add_option("--divergence-ratio", options.divergenceRatio,
                        "Divergence when strength(leaving leg) < ratio x strength(entering leg)")
        ->check(CLI::NonNegativeNumber)
        ->default_str("1");
    command->add_option("--min-zones", options.minZones,
                        "A B1/S1 needs at least this many zones in its zone's segment")
        ->check(CLI::Range(1, 1000))
        ->default_str("1");
}

// A validator from a parser that throws TimeframeError.
template <typename Parse>
CLI::Validator Checked(Parse parse, const char* name) {
    return CLI::Validator(
        [parse](std::string& text) {
            try {
                (void)parse(text);
                return std::string();
            } catch (const qorb::prices::TimeframeError& error) {
                return std::string(error.what());
            }
        },
        "", name);
}

// The timeframe options a command takes: --timeframe (and --timeframes when
// `list`), and --day-start for every one.
struct TimeframeText {
    std::string timeframe, timeframes, dayStart;
};

void AddTimeframeOptions(CLI::App* command, TimeframeText& text, bool list) {
    auto* one = command->add_option("--timeframe", text.timeframe,
                                    "Resample to a coarser timeframe first: 5min, 15min, 30min, 1h, 4h, 1d, 1w, 1mo, ...\n"
                                    "(buckets on the clock; the bar's time is its bucket's start)")
                    ->check(Checked(qorb::prices::ParseTimeframe, "timeframe"))
                    ->type_name("TF");
    if (list) {
        command->add_option("--timeframes", text.timeframes,
                            "Several timeframes side by side, e.g. 5min,1h,1d: one column group per timeframe")
            ->check(Checked(qorb::prices::ParseTimeframes, "timeframes"))
            ->type_name("TF,TF,...")
            ->excludes(one);
    }
    command->add_option("--day-start", text.dayStart,
                        "Where the day starts, as an offset from midnight: -6h for a session that opens at 18:00\n"
                        "the evening before (days, weeks and months start there; intraday bars count from it)")
        ->check(Checked(qorb::prices::ParseDayStart, "day start"))
        ->type_name("OFFSET");
}

void Note(const std::string& note) {
    if (!note.empty()) std::cerr << "qorb: note: " << note << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qorb: structural analysis of a price series (merged bars, fractals, strokes, segments,\n"
                 "zones, major segments and major zones) on CSV price files, as the charting host computes it.\n"
                 "A price file has a header row with at least high, low and close (date and open when present),\n"
                 "one row per bar, oldest first."};
    app.name("qorb");
    app.require_subcommand(1);

    std::string file, output, formatName = "csv", missing = "fail";
    AnalysisOptions analysisOptions;

    auto* analyze = app.add_subcommand("analyze", "Run the standard formula and write one row per bar");
    analyze->add_option("file", file, "CSV price file (- for standard input)")->required();
    AddAnalysisOptions(analyze, analysisOptions);
    AddReadOptions(analyze, missing);
    TimeframeText timeframeText;
    AddTimeframeOptions(analyze, timeframeText, false);
    AddFormat(analyze, formatName);
    analyze->add_option("-o,--output", output, "Output file (default: standard output)");

    auto* structure = app.add_subcommand("structure", "Write the strokes, segments, zones, major segments and major zones");
    structure->add_option("file", file, "CSV price file (- for standard input)")->required();
    AddAnalysisOptions(structure, analysisOptions);
    AddReadOptions(structure, missing);
    AddTimeframeOptions(structure, timeframeText, true);
    AddFormat(structure, formatName);
    structure->add_option("-o,--output", output, "Output file (default: standard output)");
    structure->footer(
        "\nCSV: one row per record; `level` is stroke, segment, zone, major_segment or major_zone, and the\n"
        "fields a level lacks are empty. JSON: {\"strokes\": [...], \"segments\": [...], \"zones\": [...],\n"
        "\"major_segments\": [...], \"major_zones\": [...]}. start_bar and end_bar are 0-based rows of the\n"
        "file (oldest first); start and end are their dates (bar numbers from 1 without dates). A zone's `move`\n"
        "is the 0-based index of its segment (major segment) in its level's list.\n"
        "With --timeframes, the records of every timeframe: CSV gains a first column `timeframe`, JSON is\n"
        "an object with one such object per timeframe: {\"5min\": {\"strokes\": ...}, \"1h\": {...}}.");

    std::string formula;
    auto* run = app.add_subcommand("run", "Simulate a host formula: call table functions in order, one column each");
    run->add_option("--formula,-f", formula, "Calls separated by ';', e.g. \"1; 2(7,1); 3; 4(0); 9\"")->required();
    run->add_option("file", file, "CSV price file (- for standard input)")->required();
    AddReadOptions(run, missing);
    AddFormat(run, formatName);
    run->add_option("-o,--output", output, "Output file (default: standard output)");
    run->footer("\nEvery call gets the highs, lows and closes as its three series; a first parameter replaces\n"
                "the closes (third series) and a second the lows (second series) by a series holding the value,\n"
                "as function 2 reads its rule set and separation test. The calls share one analysis, so each\n"
                "sees what the calls before it built. An empty cell (null in JSON) is a position the call left\n"
                "untouched.\n\n" +
                FunctionTableText());

    PointCli pointCli;
    std::string forward = "5,20,60";
    bool summary = false;
    std::vector<std::string> pointInputs;
    auto* points = app.add_subcommand("points", "Trading points (B1, B2, B3, S1, S2, S3) and what followed them");
    points->add_option("files", pointInputs, "CSV price files, or directories whose *.csv files are read")->required();
    AddPointOptions(points, pointCli);
    points->add_option("--forward", forward, "Bars after each point at which its change is measured, on closes")
        ->default_str("5,20,60");
    points->add_flag("--summary", summary,
                     "Write the summary per level, kind and horizon (count, share positive, mean and median change) "
                     "over all files instead of the points");
    AddAnalysisOptions(points, analysisOptions);
    AddReadOptions(points, missing);
    AddFormat(points, formatName);
    points->add_option("-o,--output", output, "Output file (default: standard output)");
    points->footer(std::string("\n") + kPointsNote +
                   "\nchange_N: the close N bars after the point against the close at its bar, in the point's "
                   "direction\n(rise for a buy point, fall for a sell point); against_N: the largest move against "
                   "it over those\nN bars. Empty when the file ends sooner.");

    ChartOptions chartOptions;
    std::string chartFormatName;
    std::string chartPoints = "stroke";
    auto* chart = app.add_subcommand(
        "chart", "Draw the bars, strokes, segments and zones: an interactive HTML page or an SVG picture");
    chart->add_option("file", file, "CSV price file (- for standard input)")->required();
    chart->add_option("-o,--output", output, "File to write: .html (interactive, works offline) or .svg")->required();
    chart->add_option("--format", chartFormatName, "html or svg (default: from the output's extension)")
        ->check(CLI::IsMember({"html", "svg"}, CLI::ignore_case))
        ->type_name("html|svg");
    chart->add_flag("--log", chartOptions.logarithmic,
                    "Logarithmic price axis (positive prices only; the HTML page opens with it switched on)");
    AddReadOptions(chart, missing);
    chart->add_option("--last", chartOptions.last,
                      "Show only the most recent N bars (0: all); the HTML page opens on them and zooms out to all");
    bool chartSummary = false;
    chart->add_flag("--summary", chartSummary,
                    "Also print the state at the last bar and a summary of the structure on standard output");
    chart->add_option("--width", chartOptions.width, "Width in pixels")->check(CLI::Range(400, 10000))->default_str("1400");
    chart->add_option("--height", chartOptions.height, "Height in pixels")->check(CLI::Range(300, 10000))->default_str("800");
    chart->add_option("--points", chartPoints, "Mark the trading points of the strokes, segments, both, or none")
        ->check(CLI::IsMember({"stroke", "segment", "both", "none"}))
        ->type_name("stroke|segment|both|none")
        ->default_str("stroke");
    AddPointOptions(chart, pointCli, {});
    AddAnalysisOptions(chart, analysisOptions);
    AddTimeframeOptions(chart, timeframeText, false);
    std::string innerText;
    chart->add_option("--inner", innerText,
                      "With --timeframe: draw the candles (and strokes) of this finer timeframe, with the coarse\n"
                      "bars' strokes, segments and zones over them, e.g. --timeframe 30min --inner 5min")
        ->check(Checked(qorb::prices::ParseTimeframe, "timeframe"))
        ->type_name("TF");

    std::vector<std::string> inputs;
    ScanOptions scanOptions;
    std::vector<std::string> where;
    std::string sort;
    auto* scan = app.add_subcommand("scan", "The state at the last bar of every price file, files analysed in parallel");
    scan->add_option("files", inputs,
                     "Price files, or directories whose *.csv, *.tsv and *.txt price files are scanned")
        ->required();
    AddReadOptions(scan, missing);
    scan->add_option("-j,--jobs", scanOptions.threads, "Files analysed at once (default: every core)");
    scan->add_option("--where", where, "Keep the rows where COLUMN=VALUE (also !=, <, <=, >, >=); repeat to combine")
        ->type_name("COLUMN=VALUE");
    scan->add_option("--sort", sort, "Sort the rows by a column; -COLUMN sorts descending")->type_name("COLUMN");
    AddPointOptions(scan, pointCli, {"stroke", "segment", "both", "none"});
    AddAnalysisOptions(scan, analysisOptions);
    AddTimeframeOptions(scan, timeframeText, true);
    AddFormat(scan, formatName);
    scan->add_option("-o,--output", output, "Output file (default: standard output)");
    std::string chartsDir;
    scan->add_option("--charts", chartsDir,
                     "Also write an interactive chart of each file into this folder, with an index.html listing "
                     "them");
    scan->footer("\nA file that cannot be read or analysed gets a row with its error (and a line on standard\n"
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

    auto* functions = app.add_subcommand("functions", "List the table functions");
    AddFormat(functions, formatName);

    // Set last, so that only the top-level help carries it.
    app.footer("\n" + FunctionTableText());

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kUsage;
    }
    std::transform(formatName.begin(), formatName.end(), formatName.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const Format format = formatName == "json" ? Format::Json : Format::Csv;
    ReadOptions readOptions;
    readOptions.missing = missing == "skip" || missing == "SKIP" ? MissingValues::Skip : MissingValues::Fail;
    // Checked while parsing: these parse.
    std::optional<Timeframe> timeframe, inner;
    std::vector<Timeframe> timeframes;
    ResampleOptions resampleOptions;
    if (!timeframeText.timeframe.empty()) timeframe = qorb::prices::ParseTimeframe(timeframeText.timeframe);
    if (!timeframeText.timeframes.empty()) timeframes = qorb::prices::ParseTimeframes(timeframeText.timeframes);
    if (!timeframeText.dayStart.empty()) resampleOptions.dayStart = qorb::prices::ParseDayStart(timeframeText.dayStart);
    if (!innerText.empty()) {
        inner = qorb::prices::ParseTimeframe(innerText);
        if (!timeframe) {
            std::cerr << "qorb: --inner " << innerText << " draws finer bars under the bars of --timeframe: give both\n";
            return kUsage;
        }
        if (qorb::prices::ShortestLength(*inner) >= qorb::prices::ShortestLength(*timeframe)) {
            std::cerr << "qorb: --inner " << innerText << " must be finer than --timeframe " << timeframeText.timeframe
                      << '\n';
            return kUsage;
        }
    }
    ChartFormat chartFormat = ChartFormat::Svg;
    if (*chart) {
        try {
            chartFormat = chartFormatName.empty() ? ChartFormatOf(output) : ChartFormatOf("chart." + chartFormatName);
        } catch (const std::invalid_argument& error) {
            std::cerr << "qorb: " << error.what() << '\n';
            return kUsage;
        }
    }

    try {
        // Before anything is read: an output over an input would destroy it.
        RefuseOutputOverInput(output, *scan     ? ScanInputs(inputs)
                                      : *points ? ScanInputs(pointInputs)
                                                : std::vector<std::string>{file});
        if (*analyze) {
            ReadOptions needed = readOptions;
            needed.keepVolume = false;  // not printed
            const TimeframeBars bars = AtTimeframe(Read(file, needed), timeframe, resampleOptions);
            Note(IncompleteNote(bars));
            const PriceFile& prices = bars.prices;
            const qorb::Analysis analysis = AnalyzeFile(prices, analysisOptions);
            std::vector<Column> columns = PriceColumns(prices);
            for (Column& column : AnalysisColumns(analysis)) columns.push_back(std::move(column));
            if (timeframe) columns.push_back(IncompleteColumn(bars));
            WriteOutput(output, [&](std::ostream& out) { WriteTable(out, columns, format); });
        } else if (*structure) {
            PriceFile prices = Read(file, readOptions);
            if (!timeframes.empty()) {
                std::vector<TimeframeStructure> levels;
                for (const Timeframe& each : timeframes) {
                    TimeframeBars bars = AtTimeframe(prices, each, resampleOptions);
                    Note(IncompleteNote(bars));
                    qorb::Analysis analysis = AnalyzeFile(bars.prices, analysisOptions);
                    levels.push_back({qorb::prices::NameOf(each), std::move(bars.prices), std::move(analysis)});
                }
                WriteOutput(output, [&](std::ostream& out) { WriteStructures(out, levels, format); });
            } else {
                const TimeframeBars bars = AtTimeframe(std::move(prices), timeframe, resampleOptions);
                Note(IncompleteNote(bars));
                const qorb::Analysis analysis = AnalyzeFile(bars.prices, analysisOptions);
                WriteOutput(output, [&](std::ostream& out) { WriteStructure(out, bars.prices, analysis, format); });
            }
        } else if (*run) {
            std::vector<FormulaCall> calls;
            try {
                calls = ParseFormula(formula);
            } catch (const FormulaError& error) {
                std::cerr << "qorb: bad " << error.what() << '\n';
                return kUsage;
            }
            ReadOptions needed = readOptions;  // a formula reads highs, lows and closes; the table prints no price
            needed.keepOpen = needed.keepVolume = false;
            const PriceFile prices = Read(file, needed);
            NameFormulaColumns(calls);
            qorb::AnalysisContext context;
            std::vector<Column> columns;
            if (prices.dates.empty()) {
                columns.push_back(Column::RowNumbers("bar", prices.size()));
            } else {
                columns.push_back(Column::BorrowedDates("date", prices.dates));
            }
            for (Column& column : RunFormula(context, prices, calls, {}, /*compact=*/true)) {
                columns.push_back(std::move(column));
            }
            WriteOutput(output, [&](std::ostream& out) { WriteTable(out, columns, format); });
        } else if (*chart) {
            PriceFile prices = Read(file, readOptions);
            // The trading points of the drawn analysis, when asked for.
            auto pointsOf = [&](const PriceFile& drawn, const qorb::Analysis& analysis) {
                if (chartPoints == "none") return std::vector<qorb::Point>{};
                pointCli.level = chartPoints;
                return qorb::FindPoints(analysis, drawn.close, pointCli.Options());
            };
            if (inner) {
                if (chartFormat == ChartFormat::Html) {
                    throw std::invalid_argument("--inner draws two levels on the SVG chart only; write a .svg");
                }
                // The finer bars drawn, the coarser bars' structure over them.
                const TimeframeBars coarse = AtTimeframe(prices, *timeframe, resampleOptions);
                const TimeframeBars fine = AtTimeframe(prices, *inner, resampleOptions);
                const qorb::Analysis coarseAnalysis = AnalyzeFile(coarse.prices, analysisOptions);
                const qorb::Analysis fineAnalysis = AnalyzeFile(fine.prices, analysisOptions);
                const CoarseLevel level{&coarse.prices, &coarseAnalysis, FirstInside(coarse.firstBar, fine.firstBar),
                                        qorb::prices::NameOf(*timeframe), coarse.lastIncomplete};
                chartOptions.coarse = &level;
                chartOptions.timeframe = qorb::prices::NameOf(*inner);
                chartOptions.lastIncomplete = fine.lastIncomplete;
                chartOptions.points = pointsOf(fine.prices, fineAnalysis);
                WriteOutput(output, [&](std::ostream& out) {
                    WriteChart(out, fine.prices, fineAnalysis, analysisOptions, chartOptions);
                });
                if (chartSummary) std::cout << ChartSummary(fine.prices, fineAnalysis);
            } else {
                const TimeframeBars bars = AtTimeframe(std::move(prices), timeframe, resampleOptions);
                Note(IncompleteNote(bars));
                const qorb::Analysis analysis = AnalyzeFile(bars.prices, analysisOptions);
                if (timeframe) chartOptions.timeframe = qorb::prices::NameOf(*timeframe);
                chartOptions.lastIncomplete = bars.lastIncomplete;
                chartOptions.points = pointsOf(bars.prices, analysis);
                if (chartFormat == ChartFormat::Html) {
                    HtmlChartOptions htmlOptions;
                    htmlOptions.last = chartOptions.last;
                    htmlOptions.logarithmic = chartOptions.logarithmic;
                    htmlOptions.points = chartOptions.points;
                    WriteOutput(output, [&](std::ostream& out) { WriteHtmlChart(out, bars.prices, analysis, htmlOptions); });
                } else {
                    WriteOutput(output, [&](std::ostream& out) {
                        WriteChart(out, bars.prices, analysis, analysisOptions, chartOptions);
                    });
                }
                if (chartSummary) std::cout << ChartSummary(bars.prices, analysis);
            }
        } else if (*scan) {
            scanOptions.analysis = analysisOptions;
            scanOptions.read = readOptions;
            scanOptions.withPoints = pointCli.level != "none";
            if (scanOptions.withPoints) scanOptions.points = pointCli.Options();
            scanOptions.resample = resampleOptions;
            if (timeframe) scanOptions.timeframes = {*timeframe};
            if (!timeframes.empty()) {
                scanOptions.timeframes = timeframes;
                scanOptions.grouped = true;
            }
            scanOptions.progress = ::isatty(STDERR_FILENO) != 0;
            std::vector<std::string> skipped;
            const auto files = ScanInputs(inputs, &skipped);
            for (const std::string& note : skipped) std::cerr << "qorb: note: " << note << '\n';
            (void)SelectRows(ScanColumns({}, scanOptions), where, sort);  // a bad column or condition fails before the work
            std::vector<std::string> charts;
            if (!chartsDir.empty()) {
                std::filesystem::create_directories(chartsDir);
                charts = ChartFileNames(files);
                std::vector<std::string> written{(std::filesystem::path(chartsDir) / "index.html").string()};
                for (const std::string& name : charts) written.push_back((std::filesystem::path(chartsDir) / name).string());
                RefuseOutputsOverInputs(written, files);  // a chart over its own price file
                scanOptions.analysed = [&](std::size_t i, const PriceFile& prices, const qorb::Analysis& analysis) {
                    WriteOutput((std::filesystem::path(chartsDir) / charts[i]).string(),
                                [&](std::ostream& out) {
                                    HtmlChartOptions htmlOptions;
                                    if (scanOptions.withPoints) {
                                        htmlOptions.points = qorb::FindPoints(analysis, prices.close, scanOptions.points);
                                    }
                                    WriteHtmlChart(out, prices, analysis, htmlOptions);
                                });
                };
            }
            const auto rows = Scan(files, scanOptions);
            if (!chartsDir.empty()) {
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    if (!rows[i].error.empty()) charts[i].clear();
                }
                const std::string index = (std::filesystem::path(chartsDir) / "index.html").string();
                WriteOutput(index, [&](std::ostream& out) { WriteChartIndex(out, rows, charts, ApiOptions(analysisOptions)); });
                std::cerr << "qorb: charts of " << rows.size() << " files listed in " << index << '\n';
            }
            bool failed = false;
            for (const ScanRow& row : rows) {
                for (const std::string& note : row.notes) std::cerr << "qorb: note: " << note << '\n';
                if (!row.error.empty()) {
                    std::cerr << "qorb: " << row.error << '\n';
                    failed = true;
                }
            }
            const auto table = SelectRows(ScanColumns(rows, scanOptions), where, sort);
            WriteOutput(output, [&](std::ostream& out) { WriteTable(out, table, format); });
            return failed ? kFailed : 0;
        } else if (*points) {
            std::vector<std::size_t> horizons;
            try {
                horizons = ParseHorizons(forward);
            } catch (const std::invalid_argument& error) {
                std::cerr << "qorb: " << error.what() << '\n';
                return kUsage;
            }
            const qorb::PointOptions options = pointCli.Options();
            PointTable table(horizons);
            qorb::FollowedStats stats(horizons);
            std::vector<std::string> skipped;
            const auto files = ScanInputs(pointInputs, &skipped);
            for (const std::string& note : skipped) std::cerr << "qorb: note: " << note << '\n';
            for (const std::string& path : files) {
                const PriceFile prices = Read(path, readOptions);
                const FilePoints found = PointsOfFile(prices, analysisOptions, options);
                table.Add(std::filesystem::path(path).stem().string(), prices, found);
                stats.Add(prices.close, found.points);
            }
            WriteOutput(output, [&](std::ostream& out) {
                if (summary) {
                    WriteNotedTable(out, SummaryColumns(stats.Summary()), format, "summary");
                } else {
                    WriteNotedTable(out, table.Columns(), format, "points");
                }
            });
        } else if (*functions) {
            WriteTable(std::cout, FunctionTableColumns(), format);
        }
    } catch (const std::bad_alloc&) {
        // The reader names its file itself; this is the analysis or the output running out.
        std::cerr << "qorb: " << (file.empty() ? std::string() : file + ": ") << "out of memory\n";
        return kFailed;
    } catch (const qorb::prices::TimeframeError& error) {  // a file that cannot be resampled as asked
        std::cerr << "qorb: " << error.what() << '\n';
        return kFailed;
    } catch (const std::invalid_argument& error) {  // a bad --where or --sort
        std::cerr << "qorb: " << error.what() << '\n';
        return kUsage;
    } catch (const std::exception& error) {
        std::cerr << "qorb: " << error.what() << '\n';
        return kFailed;
    }
    return 0;
}
