// qorb run --formula F FILE: what a host formula plots, one column per call.
#include <memory>

#include "context/analysis_context.h"
#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/formula.h"
#include "tools/qorb/output_file.h"
#include "tools/qorb/timeframes.h"

namespace qorb::tool {
namespace {

// The parsed command line of run. AddRun holds it in a shared pointer that the command's callback
// copies, so the options fill it and it outlives AddRun.
struct RunArguments {
    std::string formula;
    std::string file;
    prices::ReadOptions read;
    TimeframeArguments timeframe;
    OutputArguments output;
};

int RunFormulaCommand(const RunArguments& arguments) {
    // The output path is checked against the price file first, before the formula is parsed or any
    // file is read.
    RefuseOutputOverInput(arguments.output.path, {arguments.file});
    std::vector<FormulaCall> calls;
    try {
        calls = ParseFormula(arguments.formula);
    } catch (const FormulaError& error) {
        // The message then reads like "bad formula, position 4: expected ';' between calls",
        // followed by the formula's line and a caret.
        throw UsageError(std::string("bad ") + error.what());
    }
    prices::ReadOptions needed = arguments.read;  // a formula reads highs, lows and closes; the table prints no price
    needed.keepOpen = needed.keepVolume = false;
    const TimeframeBars bars =
        AtTimeframe(ReadNoted(arguments.file, needed), arguments.timeframe.timeframe, arguments.timeframe.resample);
    const PriceFile& prices = bars.prices;
    // Names are set before RunFormula, which uses call.column when it is not empty. The calls "1;
    // 1" give the columns "1:NAME" and "1:NAME#2".
    NameFormulaColumns(calls);
    qorb::detail::AnalysisContext context;
    std::vector<Column> columns;
    // A file without dates gets a first column of bar numbers, one per price row, in place of the
    // dates.
    if (prices.dates.empty()) {
        columns.push_back(Column::RowNumbers("bar", prices.size()));
    } else {
        columns.push_back(Column::BorrowedDates("date", prices.dates));
    }
    // No after-call hook is passed, and each formula column is compacted before it joins the
    // table.
    for (Column& column : RunFormula(context, prices, calls, {}, /*compact=*/true)) columns.push_back(std::move(column));
    // The table ends with a column on incomplete bars only when a timeframe is in effect.
    if (bars.timeframe) columns.push_back(IncompleteColumn(bars));
    WriteOutput(arguments.output.path, [&](std::ostream& out) { WriteTable(out, columns, arguments.output.format); });
    return 0;
}

}  // namespace

Command AddRun(CLI::App& app) {
    auto arguments = std::make_shared<RunArguments>();
    auto* command = app.add_subcommand("run", "Simulate a host formula: call table functions in order, one column each");
    command->add_option("--formula,-f", arguments->formula, "Calls separated by ';', e.g. \"1; 2(7,1); 3; 4(0); 9\"")->required();
    command->add_option("file", arguments->file, "CSV price file (- for standard input)")->required();
    AddReadOptions(command, arguments->read);
    AddTimeframeOptions(command, arguments->timeframe, false);
    AddOutput(command, arguments->output);
    command->footer("\nEvery call gets the highs, lows and closes as its three series; a first parameter replaces\n"
                    "the closes (third series) and a second the lows (second series) by a series holding the value,\n"
                    "as function 2 reads its rule set and separation test. The calls share one analysis, so each\n"
                    "sees what the calls before it built. An empty cell (null in JSON) is a position the call left\n"
                    "untouched.\n\n" +
                    FunctionTableText());
    return {command, [arguments] { return RunFormulaCommand(*arguments); }, &arguments->file};
}

}  // namespace qorb::tool
