// qorb replay FILE: what was known at each bar, as the events of the bars in
// the order they arrived.
#include <algorithm>
#include <memory>
#include <optional>

#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/output_file.h"
#include "tools/qorb/replay.h"

namespace qorb::tool {
namespace {

struct ReplayArguments {
    std::string file;
    qorb::Options analysis;
    prices::ReadOptions read;
    TimeframeArguments timeframe;
    PointArguments points;
    FromArguments from;
    OutputArguments output;
};

// The first bar whose rows are written: --from-bar as given, --from the first
// bar at or after that date (the bars' own dates: coarse bars when resampled).
std::size_t FirstBar(const ReplayArguments& arguments, const PriceFile& bars) {
    // --from-bar, when given, is used as it stands, and --from is then not read.
    if (arguments.from.bar) return *arguments.from.bar;
    // No --from means writing starts at bar 0. A --from that is not a date ends as a UsageError
    // thrown by Time.
    const auto key = arguments.from.Time();
    if (!key) return 0;
    const auto times = TimesOf(bars);
    // An empty file with --from simply gives 0. Only bars without readable dates are refused.
    if (times.empty() && bars.size() > 0) {
        throw UsageError("--from: " + bars.path + " has no dates the reader understands; use --from-bar");
    }
    // lower_bound assumes the times are ascending. With bar days 1, 2, 4 and a key of day 3 it
    // gives 2, the day-4 bar; a key after every bar gives bars.size().
    return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), *key) - times.begin());
}

int RunReplay(const ReplayArguments& arguments) {
    RefuseOutputOverInput(arguments.output.path, {arguments.file});
    // When resampling, `fine` is copied rather than moved, because the replay columns still read
    // the fine bars.
    PriceFile fine = ReadNoted(arguments.file, arguments.read);
    TimeframeBars bars;
    if (arguments.timeframe.timeframe) {
        bars = AtTimeframe(fine, *arguments.timeframe.timeframe, arguments.timeframe.resample);
    } else {
        bars = AtTimeframe(std::move(fine), std::nullopt, arguments.timeframe.resample);
    }
    Note(IncompleteNote(bars));
    // Without a timeframe, `fine` has been moved from, so the written rows must read bars.prices
    // instead.
    const PriceFile& read = bars.timeframe ? fine : bars.prices;
    // The first bar is counted on the bars the analysis sees, which are the coarse ones when
    // resampled.
    const std::size_t from = FirstBar(arguments, bars.prices);
    // `from` goes to the event log with the whole series; the option's help says the analysis
    // still starts at the first bar.
    const std::vector<qorb::Event> log = qorb::EventLog(bars.prices.high, bars.prices.low, bars.prices.close,
                                                        TimesOf(bars.prices), arguments.analysis,
                                                        arguments.points.options, from);
    const std::vector<Column> table = ReplayColumns(bars, read, log, from);
    WriteOutput(arguments.output.path, [&](std::ostream& out) { WriteTable(out, table, arguments.output.format); });
    return 0;
}

}  // namespace

Command AddReplay(CLI::App& app) {
    auto arguments = std::make_shared<ReplayArguments>();
    // Set before the options are added, so a run without --level replays both levels.
    arguments->points.options.levels = qorb::PointLevels::kBoth;
    auto* command = app.add_subcommand(
        "replay", "Write what each bar changed: every record set, moved, withdrawn or closed and every point shown or gone");
    command->add_option("file", arguments->file, "CSV price file (- for standard input)")->required();
    AddAnalysisOptions(command, arguments->analysis);
    AddReadOptions(command, arguments->read);
    AddTimeframeOptions(command, arguments->timeframe, false);
    AddPointOptions(command, arguments->points, /*withNone=*/false);
    // AddPointOptions adds --level because levelOption defaults to true; its --help default is
    // then shown by name as "both".
    command->get_option("--level")->default_str("both");
    AddFromOptions(command, arguments->from,
                   "Write the events from the first bar at or after this date (the analysis still starts at the first bar)",
                   "Write the events from this bar (0 is the first; the analysis still starts there)");
    AddOutput(command, arguments->output);
    command->footer(
        "\nOne row per event, bar after bar: at_bar (0 is the first bar) and at_date, the bar whose arrival\n"
        "made the change; record (stroke, segment, zone, major_segment, major_zone, point), level (points),\n"
        "event (set, moved, confirmed, withdrawn, dropped, extended, closed, changed, shown, gone),\n"
        "revision, then the record as it stands after the event (as it last stood for withdrawn, dropped\n"
        "and gone), with the fields of `qorb structure` and of `qorb points`; a moved record's end before\n"
        "the move in from_bar, from, from_price. Applied from the first row, the events rebuild the records\n"
        "of the file cut after any bar. With --timeframe, known_at is the date of the last bar of the file\n"
        "in the event's bar: a coarse bar is known whole only at its close.");
    // The run closure keeps the arguments alive after setup, and the file pointer lets an
    // out-of-memory message name the file.
    return {command, [arguments] { return RunReplay(*arguments); }, &arguments->file};
}

}  // namespace qorb::tool
