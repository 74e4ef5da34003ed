// qorb structure FILE: the strokes, segments, zones, major segments and major
// zones as records, at one timeframe or several side by side.
#include <memory>

#include "tools/qorb/analysis.h"
#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/output_file.h"
#include "tools/qorb/structure.h"

namespace qorb::tool {
namespace {

// The parsed command line of structure. timeframe carries both a --timeframes list, which takes
// precedence, and the single --timeframe.
struct StructureArguments {
    std::string file;
    qorb::Options analysis;
    prices::ReadOptions read;
    TimeframeArguments timeframe;
    OutputArguments output;
};

int RunStructure(const StructureArguments& arguments) {
    RefuseOutputOverInput(arguments.output.path, {arguments.file});
    const OutputArguments& output = arguments.output;
    // The file is read once; with several timeframes, every level is built from these same prices.
    PriceFile prices = ReadNoted(arguments.file, arguments.read);
    // A non-empty --timeframes list takes this path, and any single --timeframe is then ignored.
    if (!arguments.timeframe.timeframes.empty()) {
        std::vector<TimeframeStructure> levels;
        for (const Timeframe& each : arguments.timeframe.timeframes) {
            TimeframeBars bars = AtTimeframe(prices, each, arguments.timeframe.resample);
            // Each timeframe gets its own note from IncompleteNote before it is analysed.
            Note(IncompleteNote(bars));
            qorb::Analysis analysis = AnalyzeFile(bars.prices, arguments.analysis);
            // Bars and analysis are moved into the level, which keeps the timeframe's name. Levels
            // follow the order of --timeframes.
            levels.push_back({prices::NameOf(each), std::move(bars.prices), std::move(analysis)});
        }
        // Every level goes into one output, written once after all the levels are analysed.
        WriteOutput(output.path, [&](std::ostream& out) { WriteStructures(out, levels, output.format); });
    } else {
        // The prices are moved in because this path needs them no more. An unset timeframe is
        // passed through as it is.
        const TimeframeBars bars = AtTimeframe(std::move(prices), arguments.timeframe.timeframe, arguments.timeframe.resample);
        Note(IncompleteNote(bars));
        const qorb::Analysis analysis = AnalyzeFile(bars.prices, arguments.analysis);
        WriteOutput(output.path, [&](std::ostream& out) { WriteStructure(out, bars.prices, analysis, output.format); });
    }
    // 0 is the only status this returns.
    return 0;
}

}  // namespace

Command AddStructure(CLI::App& app) {
    auto arguments = std::make_shared<StructureArguments>();
    auto* command = app.add_subcommand("structure", "Write the strokes, segments, zones, major segments and major zones");
    command->add_option("file", arguments->file, "CSV price file (- for standard input)")->required();
    AddAnalysisOptions(command, arguments->analysis);
    AddReadOptions(command, arguments->read);
    AddTimeframeOptions(command, arguments->timeframe, true);
    AddOutput(command, arguments->output);
    command->footer(
        "\nCSV: one row per record; `level` is stroke, segment, zone, major_segment or major_zone, and the\n"
        "fields a level lacks are empty. JSON: {\"strokes\": [...], \"segments\": [...], \"zones\": [...],\n"
        "\"major_segments\": [...], \"major_zones\": [...]}. start_bar and end_bar are 0-based rows of the\n"
        "file (oldest first); start and end are their dates (the same bar numbers without dates). A zone's `move`\n"
        "is the 0-based index of its segment (major segment) in its level's list.\n"
        "With --timeframes, the records of every timeframe: CSV gains a first column `timeframe`, JSON is\n"
        "an object with one such object per timeframe: {\"5min\": {\"strokes\": ...}, \"1h\": {...}}.");
    return {command, [arguments] { return RunStructure(*arguments); }, &arguments->file};
}

}  // namespace qorb::tool
