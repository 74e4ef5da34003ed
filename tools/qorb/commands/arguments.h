// The argument groups the commands share, each parsed straight into the type
// the work takes (qorb::Options, the reader's ReadOptions, timeframes, an
// output, qorb::PointOptions), and the one rule for option values.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "qorb/analysis.h"
#include "qorb/points.h"
#include "tools/qorb/price_file.h"
#include "tools/qorb/table.h"
#include "tools/qorb/timeframes.h"

namespace qorb::tool {

// A bad command line: what the user asked for cannot be done as asked. The
// one exception that ends the tool with status 2; every other failure is 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value an option takes: its name, and the number it stands for. A
// number the user may type (`numbered`) is one a host formula or the library
// documents; names alone otherwise.
struct Choice {
    std::string name;
    int number = 0;
    bool numbered = true;
    std::string meaning;  // a line for --help, when the library describes the value
};

// The one rule for option values: a name or its number, in any case, with
// '-' and '_' alike ("Tentative_4" is not "tentative4", "extreme_lean4" is
// "extreme-lean4"). Nothing for a value that is none of them.
std::optional<int> ChoiceNumber(std::string_view text, const std::vector<Choice>& choices);

// "withdraw4 (0), withdraw5 (1), ..." or "csv, json"; for --help, values
// with a meaning get a line each.
std::string ChoiceList(const std::vector<Choice>& choices);
std::string ChoiceHelp(const std::vector<Choice>& choices);

// The values of an option set the library describes (qorb::OptionValues):
// names, the host's numbers and their meanings.
template <class Enum>
std::vector<Choice> OptionChoices() {
    std::vector<Choice> choices;
    for (const qorb::OptionValue& value : qorb::OptionValues<Enum>()) {
        choices.push_back({std::string(value.name), value.number, true, std::string(value.meaning)});
    }
    return choices;
}

// The names of a library option set, from its NameOf over the numbers 0, 1,
// ...; `numbered` when the numbers are the ones a host formula passes.
template <class Enum>
std::vector<Choice> LibraryChoices(bool numbered) {
    std::vector<Choice> choices;
    for (int i = 0;; ++i) {
        const std::string_view name = NameOf(static_cast<Enum>(i));
        for (const Choice& known : choices) {
            if (known.name == name) return choices;  // a NameOf that names every value by a fallback
        }
        if (name.empty()) return choices;
        choices.push_back({std::string(name), i, numbered});
    }
}

// Turns an option's value into the number of its choice, so that the option
// stores it as its number; a value that is none of them is refused naming
// the accepted ones.
CLI::Validator ChoiceOf(std::vector<Choice> choices);

// The type name --help shows for `choices`: "csv|json", or "NAME|0-8" for a
// long numbered set (its names and numbers then go in the description).
std::string ChoiceTypeName(const std::vector<Choice>& choices);

// An option whose value is one of `choices`, stored as its number in
// `target` (an enumeration or an integer); --help shows the current value of
// `target` as the default.
template <class Target>
CLI::Option* AddChoice(CLI::App* command, const std::string& flags, Target& target, const std::vector<Choice>& choices,
                       std::string description) {
    std::string shown;
    for (const Choice& choice : choices) {
        if (choice.number == static_cast<int>(target) && shown.empty()) shown = choice.name;
    }
    const std::string type = ChoiceTypeName(choices);
    if (type.starts_with("NAME")) description += ":\n" + ChoiceHelp(choices);
    return command->add_option(flags, target, description)->transform(ChoiceOf(choices))->type_name(type)->default_str(shown);
}

// --stroke-rule, --separation (also --separation-rule), --zone-mode.
void AddAnalysisOptions(CLI::App* command, qorb::Options& options);

// --missing fail|skip and --columns ROLE=NAME,..., for every command that reads price files.
void AddReadOptions(CLI::App* command, prices::ReadOptions& options);

// --timeframe (and --timeframes when `list`), --day-start: parsed as given.
struct TimeframeArguments {
    std::optional<Timeframe> timeframe;
    std::vector<Timeframe> timeframes;
    ResampleOptions resample;
};
void AddTimeframeOptions(CLI::App* command, TimeframeArguments& arguments, bool list);
// The check of an option that names one timeframe: the parser's own words.
CLI::Validator TimeframeCheck();

// -o/--output and --format csv|json.
struct OutputArguments {
    std::string path;  // "" or "-": standard output
    Format format = Format::Csv;
};
void AddFormat(CLI::App* command, Format& format);
void AddOutput(CLI::App* command, OutputArguments& output);

// The options that choose which points are found: --level (when `levels` is
// given: its accepted names; "none" among them turns the points off),
// --strength, --divergence-ratio, --min-zones.
struct PointArguments {
    qorb::PointOptions options;
    bool none = false;  // --level none (or chart's --points none): no points at all
};
inline constexpr int kNoPoints = -1;  // the number --level none stands for
void AddPointOptions(CLI::App* command, PointArguments& points, bool withNone, bool levelOption = true);
// chart --points: the same levels, under the chart's own option name.
void AddChartPointsOption(CLI::App* command, PointArguments& points);

// A count the user gives (--last): digits only, so that -1 is refused rather
// than wrapped round.
extern const CLI::Validator kWholeNumber;

// --from DATE | --from-bar N: the first bar a history is written from (the
// analysis still starts at the first bar). The help says what each does.
struct FromArguments {
    std::string date;
    std::optional<std::size_t> bar;
    // --from as a time; none without it; a UsageError for a text that is no date.
    [[nodiscard]] std::optional<prices::Timestamp> Time() const;
};
void AddFromOptions(CLI::App* command, FromArguments& from, const std::string& dateHelp, const std::string& barHelp);

// A price file as the commands read it: the reader's notes go to standard error.
PriceFile ReadNoted(const std::string& path, const prices::ReadOptions& options);

// "qorb: note: ..." on standard error; nothing for an empty note.
void Note(const std::string& note);

}  // namespace qorb::tool
