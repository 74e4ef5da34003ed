// qorb analyze FILE: the standard formula's outputs, one row per bar.
#include <memory>

#include "tools/qorb/analysis.h"
#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/output_file.h"

namespace qorb::tool {
namespace {

// Filled by CLI11 through the options AddAnalyze registers, then read once by RunAnalyze.
struct AnalyzeArguments {
    std::string file;
    qorb::Options analysis;
    prices::ReadOptions read;
    TimeframeArguments timeframe;
    OutputArguments output;
};

int RunAnalyze(const AnalyzeArguments& arguments) {
    // Refuses to write the output over the input file, checked before anything is read.
    RefuseOutputOverInput(arguments.output.path, {arguments.file});
    // Copies the read options so the user's settings stay as given. Volume is dropped, while
    // prices and dates are kept as written so each row echoes the file.
    prices::ReadOptions needed = arguments.read;
    needed.keepVolume = false;  // not printed
    needed.writtenPrices = needed.writtenDates = true;  // echoed as the file wrote them
    // Resamples only when --timeframe was given; the note tells whether the last bar is still
    // open.
    const TimeframeBars bars = AtTimeframe(ReadNoted(arguments.file, needed), arguments.timeframe.timeframe,
                                           arguments.timeframe.resample);
    Note(IncompleteNote(bars));
    const PriceFile& prices = bars.prices;
    const qorb::Analysis analysis = AnalyzeFile(prices, arguments.analysis);
    // Price columns come first, then the analysis columns, then the incomplete flag, which is
    // added only when resampled.
    std::vector<Column> columns = PriceColumns(prices);
    for (Column& column : AnalysisColumns(analysis)) columns.push_back(std::move(column));
    if (arguments.timeframe.timeframe) columns.push_back(IncompleteColumn(bars));
    WriteOutput(arguments.output.path, [&](std::ostream& out) { WriteTable(out, columns, arguments.output.format); });
    return 0;
}

}  // namespace

Command AddAnalyze(CLI::App& app) {
    // Shared ownership keeps the fields alive after AddAnalyze returns. CLI11 writes straight into
    // them, and the run callback reads them later.
    auto arguments = std::make_shared<AnalyzeArguments>();
    auto* command = app.add_subcommand("analyze", "Run the standard formula and write one row per bar");
    command->add_option("file", arguments->file, "CSV price file (- for standard input)")->required();
    AddAnalysisOptions(command, arguments->analysis);
    AddReadOptions(command, arguments->read);
    AddTimeframeOptions(command, arguments->timeframe, false);
    AddOutput(command, arguments->output);
    return {command, [arguments] { return RunAnalyze(*arguments); }, &arguments->file};
}

}  // namespace qorb::tool
