// qorb watch FILE...: follows price files as rows are appended and writes the
// events each new row (or a rewritten last row) causes, as they happen.
#include <memory>
#include <optional>
#include <sstream>

#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/output_file.h"
#include "tools/qorb/watch/follow.h"

namespace qorb::tool {
namespace {

// The parsed command line of watch. An empty records string means every kind, and an unset poll
// leaves the choice of waiting to watch::Follow.
struct WatchArguments {
    std::vector<std::string> files;
    qorb::Options analysis;
    prices::ReadOptions read;
    TimeframeArguments timeframe;
    PointArguments points;
    FromArguments from;
    std::string records;
    std::optional<double> poll;
    OutputArguments output;
};

// The record kinds by name, as the events name them.
std::vector<std::string> RecordNames() {
    std::vector<std::string> names;
    // Name k belongs to RecordKind k, so a name's place in the list is its kind's index into the
    // chosen array.
    for (std::size_t k = 0; k < watch::kRecordKinds; ++k) {
        names.emplace_back(qorb::NameOf(static_cast<qorb::RecordKind>(k)));
    }
    return names;
}

// Splits the list at commas and matches each piece exactly against the names, with no trimming or
// case folding. "point,segment" sets those two flags, and repeats do no harm. A trailing comma
// adds nothing, but an empty piece, as in "point,,segment", matches no name and is refused.
std::array<bool, watch::kRecordKinds> ChosenRecords(const std::string& list) {
    std::array<bool, watch::kRecordKinds> chosen{};
    if (list.empty()) {
        // Without --records, every kind is written.
        chosen.fill(true);
        return chosen;
    }
    const std::vector<std::string> names = RecordNames();
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        const auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end()) {
            std::string known;
            for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
            // The message lists every known kind after the rejected piece, e.g. "--records:
            // 'points' is not a record kind (stroke, segment, ...)".
            throw UsageError("--records: '" + name + "' is not a record kind (" + known + ")");
        }
        chosen[static_cast<std::size_t>(found - names.begin())] = true;
    }
    return chosen;
}

int RunWatch(const WatchArguments& arguments) {
    watch::FollowOptions options;
    options.files = arguments.files;
    // "-" given more than once is refused before anything is opened.
    if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
        throw UsageError("standard input (-) can be followed once");
    }
    RefuseOutputOverInput(arguments.output.path, arguments.files);
    // Unknown --records names fail here, after the output check and before following starts.
    options.records = ChosenRecords(arguments.records);
    options.live.analysis = arguments.analysis;
    options.live.read = arguments.read;
    options.live.timeframe = arguments.timeframe.timeframe;
    options.live.resample = arguments.timeframe.resample;
    options.live.points = arguments.points.options;
    options.live.fromBar = arguments.from.bar;
    // from.bar and from.Time() carry --from-bar and --from. The help says that when neither is
    // set, no events are written for the rows already there.
    options.live.fromTime = arguments.from.Time();
    options.pollSeconds = arguments.poll;
    options.output = arguments.output.path;
    options.format = arguments.output.format;
    // The status is whatever Follow returns when following ends.
    return watch::Follow(options);
}

}  // namespace

Command AddWatch(CLI::App& app) {
    auto arguments = std::make_shared<WatchArguments>();
    // Set before the options are added, so --level defaults to both here; the default_str call
    // below shows that default in the help.
    arguments->points.options.levels = qorb::PointLevels::kBoth;
    auto* command = app.add_subcommand(
        "watch", "Follow price files as rows are appended and write the events of each new row as it arrives");
    command->add_option("files", arguments->files, "CSV price files to follow (- for standard input)")->required();
    AddAnalysisOptions(command, arguments->analysis);
    AddReadOptions(command, arguments->read);
    AddTimeframeOptions(command, arguments->timeframe, false);
    AddPointOptions(command, arguments->points, /*withNone=*/false);
    command->get_option("--level")->default_str("both");
    AddFromOptions(command, arguments->from,
                   "Also write the events of the rows already there, from the first bar at or after this date",
                   "Also write the events of the rows already there, from this bar (0 is the first)");
    command->add_option("--records", arguments->records,
                        "Write only these record kinds, e.g. point,segment (stroke, segment, zone, major_segment, "
                        "major_zone, point); reset lines are always written")
        ->type_name("KIND,...");
    // PositiveNumber refuses zero and negatives; when the option is not given, poll stays empty.
    command->add_option("--poll", arguments->poll,
                        "Look at the files every SECONDS instead of being told of changes by the system (inotify); for "
                        "file systems that do not tell, such as network mounts")
        ->check(CLI::PositiveNumber)
        ->type_name("SECONDS");
    AddFormat(command, arguments->output.format);
    // watch adds its own -o option with its own help text, next to AddFormat, instead of calling
    // AddOutput.
    command->add_option("-o,--output", arguments->output.path,
                        "Append the lines to this file (default: standard output)");
    command->footer(
        "\nReads each file, then follows it: every complete new row is a bar, and its events are written at\n"
        "once, one line each, with the columns of `qorb replay` after `file` (the path as given); JSON: one\n"
        "object a line. Nothing is written for the rows already there unless --from or --from-bar is given.\n"
        "A row without its newline waits for it. A changed last row (in place or by a rename over the file)\n"
        "revises the last bar: its events say revision=1. A file truncated, replaced by another or whose\n"
        "rows now read otherwise (its decimal mark or day/month order decided by a later row) is said on\n"
        "standard error, a line with record `reset` is written, and the file is read again from its start,\n"
        "the events of every row written. A file that disappears is said and waited for. With --timeframe,\n"
        "a coarse bar forms from the file's rows: its events say revision=1 until a row of the next bar\n"
        "arrives; then its events are written once more, unmarked, as `qorb replay --timeframe` has them.\n"
        "SIGINT or SIGTERM end it with status 0 after the line being written.");
    // nullptr: no single input path goes with the command, since it may follow several files.
    return {command, [arguments] { return RunWatch(*arguments); }, nullptr};
}

}  // namespace qorb::tool
