// qorb chart FILE -o X.html|X.svg: the structure drawn, as an interactive page
// or a picture; --inner draws a finer timeframe's bars under the structure of
// a coarser one.
#include <iostream>
#include <memory>

#include "tools/qorb/analysis.h"
#include "tools/qorb/chart/format.h"
#include "tools/qorb/chart/page.h"
#include "tools/qorb/chart/summary.h"
#include "tools/qorb/chart/svg.h"
#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/output_file.h"
#include "tools/qorb/points.h"
#include "tools/qorb/replay.h"

namespace qorb::tool {
namespace {

// FromExtension is -1, a number no ChartFormat value takes, and Svg and Html reuse ChartFormat's
// own numbers; once FromExtension is ruled out, RunChart can therefore static_cast the choice
// straight to a ChartFormat.
enum class ChartFormatChoice { FromExtension = -1, Svg = static_cast<int>(ChartFormat::Svg), Html = static_cast<int>(ChartFormat::Html) };

// The page carries the history for its replay up to this many bars: packed, it
// keeps a page of a million bars within 1.2 times its size and its draw time,
// but the event log it is written from costs the tool about 25 µs and 1 KB a bar
// (docs/charts.md), so longer series ask for it.
constexpr std::size_t kReplayBars = 1000000;

// Filled in by the options AddChart registers and read by RunChart; RunChart also completes
// `chart` itself (momentum, timeframe name, points, history) before drawing.
struct ChartArguments {
    std::string file;
    std::string output;
    ChartFormatChoice format = ChartFormatChoice::FromExtension;
    ChartOptions chart;
    bool summary = false;
    PointArguments points;
    // Series longer than this get no replay history. With 0, only a series with no bars can get
    // one.
    std::size_t replayBars = kReplayBars;
    qorb::Options analysis;
    prices::ReadOptions read;
    TimeframeArguments timeframe;
    std::optional<Timeframe> inner;
    // The --inner text exactly as the user typed it, kept only so the usage errors in RunChart can
    // repeat it.
    std::string innerText;
};

// The trading points of the drawn analysis, when asked for.
std::vector<qorb::Point> DrawnPoints(const ChartArguments& arguments, const PriceFile& drawn, const qorb::Analysis& analysis) {
    // With --points none, no points are computed at all. Otherwise they come from the same bars
    // and analysis that are drawn, so with --inner they are the finer timeframe's points.
    if (arguments.points.none) return {};
    return PointsOf(drawn, analysis, arguments.points.options);
}

// The summary always goes to standard output through the "-" path, apart from the chart file, and
// only after the chart is written.
void WriteSummary(const PriceFile& prices, const qorb::Analysis& analysis) {
    WriteOutput("-", [&](std::ostream& out) { out << ChartSummary(prices, analysis); });
}

// All usage checks come before RefuseOutputOverInput and before the file is read, so a bad command
// line ends with status 2 before any work is done.
int RunChart(ChartArguments& arguments) {
    const std::optional<Timeframe>& timeframe = arguments.timeframe.timeframe;
    if (arguments.inner) {
        if (!timeframe) {
            throw UsageError("--inner " + arguments.innerText + " draws finer bars under the bars of --timeframe: give both");
        }
        // Compares each timeframe's shortest length. For example, --timeframe 30min --inner 5min
        // passes, while two equal lengths are refused because of the >=.
        if (prices::ShortestLength(*arguments.inner) >= prices::ShortestLength(*timeframe)) {
            throw UsageError("--inner " + arguments.innerText + " must be finer than --timeframe " + prices::NameOf(*timeframe));
        }
    }
    // Svg is only an initial value: every path that does not throw overwrites it.
    ChartFormat format = ChartFormat::Svg;
    try {
        // ChartFormatOf picks the format from the output's name. Its std::invalid_argument is
        // turned into a UsageError so that the tool ends with status 2, not 1.
        format = arguments.format == ChartFormatChoice::FromExtension ? ChartFormatOf(arguments.output)
                                                                       : static_cast<ChartFormat>(arguments.format);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
    // This runs after the format is resolved, so it also catches an HTML format chosen by
    // extension, as in -o x.html --inner 5min.
    if (arguments.inner && format == ChartFormat::Html) {
        throw UsageError("--inner draws two levels on the SVG chart only; write a .svg");
    }
    RefuseOutputOverInput(arguments.output, {arguments.file});
    ChartOptions& options = arguments.chart;
    // The chart draws momentum with the same setting the points are measured with.
    options.momentum = arguments.points.options.momentum;
    PriceFile prices = ReadNoted(arguments.file, arguments.read);
    if (arguments.inner) {
        // The finer bars drawn, the coarser bars' structure over them.
        const TimeframeBars coarse = AtTimeframe(prices, *timeframe, arguments.timeframe.resample);
        const TimeframeBars fine = AtTimeframe(prices, *arguments.inner, arguments.timeframe.resample);
        const qorb::Analysis coarseAnalysis = AnalyzeFile(coarse.prices, arguments.analysis);
        const qorb::Analysis fineAnalysis = AnalyzeFile(fine.prices, arguments.analysis);
        // `level` holds pointers to coarse.prices and coarseAnalysis, which are locals of this
        // block. options.coarse points at `level`, and options outlives the block.
        const CoarseLevel level{&coarse.prices, &coarseAnalysis, FirstInside(coarse.firstBar, fine.firstBar),
                                prices::NameOf(*timeframe), coarse.lastIncomplete};
        options.coarse = &level;
        options.timeframe = prices::NameOf(*arguments.inner);
        options.lastIncomplete = fine.lastIncomplete;
        // Points are found on the fine bars and their analysis, matching the candles drawn.
        options.points = DrawnPoints(arguments, fine.prices, fineAnalysis);
        // Only the SVG writer is reached here, because HTML with --inner was refused above.
        WriteOutput(arguments.output, [&](std::ostream& out) { WriteChart(out, fine.prices, fineAnalysis, options); });
        // Reset so that the options kept in the arguments never point at `level` after this block
        // ends.
        options.coarse = nullptr;
        // The summary describes the fine bars and their analysis, not the coarse structure.
        if (arguments.summary) WriteSummary(fine.prices, fineAnalysis);
        return 0;
    }
    // Without --inner nothing else reads `prices`, so it is moved into the resample; an empty
    // timeframe keeps the file's own bars.
    const TimeframeBars bars = AtTimeframe(std::move(prices), timeframe, arguments.timeframe.resample);
    Note(IncompleteNote(bars));
    const qorb::Analysis analysis = AnalyzeFile(bars.prices, arguments.analysis);
    if (timeframe) options.timeframe = prices::NameOf(*timeframe);
    options.lastIncomplete = bars.lastIncomplete;
    options.points = DrawnPoints(arguments, bars.prices, analysis);
    // Declared outside the branch so it outlives WriteOutput below, because options.history points
    // at it.
    std::vector<qorb::Event> history;
    if (format == ChartFormat::Html) {
        // The limit is passed to the page whether or not the history below is built.
        options.historyLimit = arguments.replayBars;
        // With the default of 1,000,000, a series of 1,000,001 bars gets no history, and the page
        // is drawn without its replay.
        if (bars.prices.size() <= arguments.replayBars) {
            // The history is built with the point options even under --points none. The point
            // events are then removed, so the replay shows no points, just like the drawn chart.
            history = EventsOfFile(bars.prices, arguments.analysis, arguments.points.options);
            if (arguments.points.none) {
                std::erase_if(history, [](const qorb::Event& e) { return e.record == qorb::RecordKind::kPoint; });
            }
            options.history = &history;
        }
    }
    WriteOutput(arguments.output, [&](std::ostream& out) {
        if (format == ChartFormat::Html) {
            WriteHtmlChart(out, bars.prices, analysis, options);
        } else {
            WriteChart(out, bars.prices, analysis, options);
        }
    });
    if (arguments.summary) WriteSummary(bars.prices, analysis);
    return 0;
}

}  // namespace

Command AddChart(CLI::App& app) {
    auto arguments = std::make_shared<ChartArguments>();
    ChartOptions& chart = arguments->chart;
    auto* command = app.add_subcommand(
        "chart", "Draw the bars, strokes, segments and zones: an interactive HTML page or an SVG picture");
    command->add_option("file", arguments->file, "CSV price file (- for standard input)")->required();
    command->add_option("-o,--output", arguments->output, "File to write: .html (interactive, works offline) or .svg")->required();
    // `false` marks these choices as names only, so "html" and "svg" are accepted but their
    // numbers are not.
    static const std::vector<Choice> formats = {{"html", static_cast<int>(ChartFormat::Html), false},
                                                {"svg", static_cast<int>(ChartFormat::Svg), false}};
    // The default format (-1) matches neither choice, so AddChoice finds no name for it and --help
    // shows no default value.
    AddChoice(command, "--format", arguments->format, formats, "html or svg (default: from the output's extension)");
    command->add_flag("--log", chart.logarithmic,
                      "Logarithmic price axis (positive prices only; the HTML page opens with it switched on)");
    AddReadOptions(command, arguments->read);
    // kWholeNumber accepts only digits, so --last -1 is refused rather than wrapped round into a
    // huge count.
    command->add_option("--last", chart.last,
                        "Show only the most recent N bars (0: all); the HTML page opens on them and zooms out to all")
        ->check(kWholeNumber);
    command->add_flag("--summary", arguments->summary,
                      "Also print the state at the last bar and a summary of the structure on standard output");
    command->add_flag("--momentum", chart.momentumPane,
                      "SVG: draw the momentum pane under the price, the MACD histogram the points' leg strengths\n"
                      "are measured on (the HTML page always has it, as a layer to switch)");
    // default_str only sets the text --help shows; a run without --width keeps whatever value
    // ChartOptions already holds.
    command->add_option("--width", chart.width, "Width in pixels")->check(CLI::Range(400, 10000))->default_str("1400");
    command->add_option("--height", chart.height, "Height in pixels")->check(CLI::Range(300, 10000))->default_str("800");
    // Levels are chosen by --points. The next AddPointOptions call passes levelOption=false, so
    // the chart has no --level option as well.
    AddChartPointsOption(command, arguments->points);
    command->add_option("--replay-bars", arguments->replayBars,
                        "HTML: the page's replay (the chart as it stood after any bar) for series of at most N bars\n"
                        "(0: none); the history it needs takes the tool about 25 s and 1 GB per million bars")
        ->check(kWholeNumber)
        ->default_str(std::to_string(kReplayBars));
    AddPointOptions(command, arguments->points, /*withNone=*/true, /*levelOption=*/false);
    AddAnalysisOptions(command, arguments->analysis);
    // `false`: only --timeframe is added, not --timeframes.
    AddTimeframeOptions(command, arguments->timeframe, false);
    command
        ->add_option_function<std::string>(
            "--inner",
            [arguments = arguments.get()](const std::string& text) {
                arguments->inner = prices::ParseTimeframe(text);
                arguments->innerText = text;
            },
            "With --timeframe: draw the candles (and strokes) of this finer timeframe, with the coarse\n"
            "bars' strokes, segments and zones over them, e.g. --timeframe 30min --inner 5min")
        ->check(TimeframeCheck())
        ->type_name("TF");
    // The third member lets the caller name the file in an out-of-memory message.
    return {command, [arguments] { return RunChart(*arguments); }, &arguments->file};
}

}  // namespace qorb::tool
