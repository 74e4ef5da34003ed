/*
 * Registers command-line options with CLI11 and validates them. Named choices match without regard
 * to case, with '_' and '-' treated alike, or by number where a choice allows it; ChoiceOf then
 * rewrites the matched text into its number before the option's integer parser sees it. Timeframe,
 * day-start and column-map parsers run twice: once in a check, to turn their exceptions into CLI11
 * error messages, and once in the option callback, to store the result. Helpers also cover --from
 * dates, point options and notes written to standard error.
 */
#include "tools/qorb/commands/arguments.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <iostream>

#include <fmt/format.h>

namespace qorb::tool {
namespace {

// The form two spellings of one name share: lower case, '_' as '-'.
std::string Folded(std::string_view text) {
    // Example: "Zone_Mode" becomes "zone-mode". tolower goes through unsigned char so bytes above
    // 127 stay valid input.
    std::string folded(text);
    for (char& c : folded) {
        c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
}

// A validator from a parser that throws TimeframeError.
template <typename Parse>
CLI::Validator Checked(Parse parse, const char* name) {
    // The parsed value is discarded; only a TimeframeError becomes the error message, and any
    // other exception passes through. An empty string tells CLI11 the text is valid.
    return CLI::Validator(
        [parse](std::string& text) {
            try {
                (void)parse(text);
                return std::string();
            } catch (const prices::TimeframeError& error) {
                return std::string(error.what());
            }
        },
        "", name);
}

const std::vector<Choice>& FormatChoices() {
    static const std::vector<Choice> choices = {{"csv", static_cast<int>(Format::Csv), false},
                                                {"json", static_cast<int>(Format::Json), false}};
    return choices;
}

}  // namespace

// Names are tried first. Otherwise the whole text must parse as an int, and only choices marked
// numbered accept it: "2" can match, "2x" fails because parsing stops early, and csv/json never
// take numbers.
std::optional<int> ChoiceNumber(std::string_view text, const std::vector<Choice>& choices) {
    const std::string folded = Folded(text);
    for (const Choice& choice : choices) {
        if (Folded(choice.name) == folded) return choice.number;
    }
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size()) {
        for (const Choice& choice : choices) {
            if (choice.numbered && choice.number == number) return number;
        }
    }
    return std::nullopt;
}

std::string ChoiceList(const std::vector<Choice>& choices) {
    std::string list;
    for (const Choice& choice : choices) {
        if (!list.empty()) list += ", ";
        list += choice.numbered ? fmt::format("{} ({})", choice.name, choice.number) : choice.name;
    }
    return list;
}

std::string ChoiceHelp(const std::vector<Choice>& choices) {
    // When the first choice has no meaning, this falls back to the one-line list; otherwise it
    // writes one line per choice, "name (number): meaning".
    if (choices.empty() || choices.front().meaning.empty()) return ChoiceList(choices);
    std::string help;
    for (const Choice& choice : choices) {
        help += fmt::format("{}{} ({}): {}", help.empty() ? "" : "\n", choice.name, choice.number, choice.meaning);
    }
    return help;
}

std::string ChoiceTypeName(const std::vector<Choice>& choices) {
    // A numbered list shows its range as the front and back entries' numbers, e.g. "NAME|1-8".
    const bool numbered = !choices.empty() && choices.front().numbered;
    if (numbered) {
        return fmt::format("NAME|{}-{}", choices.front().number, choices.back().number);
    }
    std::string names;
    for (const Choice& choice : choices) names += (names.empty() ? "" : "|") + choice.name;
    return names;
}

CLI::Validator ChoiceOf(std::vector<Choice> choices) {
    return CLI::Validator(
        [choices = std::move(choices)](std::string& text) {
            const std::optional<int> number = ChoiceNumber(text, choices);
            if (!number) return fmt::format("'{}' is not one of {}", text, ChoiceList(choices));
            text = std::to_string(*number);
            return std::string();
        },
        "", "choice");
}

void AddAnalysisOptions(CLI::App* command, qorb::Options& options) {
    AddChoice(command, "--stroke-rule", options.strokeRule, OptionChoices<qorb::StrokeRule>(),
              "Stroke rule set of function 2, by name or number");
    AddChoice(command, "--separation,--separation-rule", options.separation, OptionChoices<qorb::SeparationTest>(),
              "Separation test of the tentative rule sets 7 and 8, by name or number");
    AddChoice(command, "--zone-mode", options.zoneMode, OptionChoices<qorb::ZoneMode>(),
              "Zone mode of function 4, by name or number");
}

void AddReadOptions(CLI::App* command, prices::ReadOptions& options) {
    // Static, so the vector outlives this call and every command that registers it.
    static const std::vector<Choice> choices = {{"fail", static_cast<int>(prices::MissingValues::Fail), false},
                                                {"skip", static_cast<int>(prices::MissingValues::Skip), false}};
    AddChoice(command, "--missing", options.missing, choices,
              "Rows with an empty or missing price (\"\", null, NaN, NA, -): fail (the default) or skip them, with a note");
    std::string roles;
    for (const std::string_view role : prices::kColumnRoles) roles += (roles.empty() ? "" : ", ") + std::string(role);
    // ParseColumnMap runs in the check only to turn invalid_argument into a message, and again in
    // the callback to store the map.
    command
        ->add_option_function<std::string>(
            "--columns", [&options](const std::string& text) { options.columns = prices::ParseColumnMap(text); },
            "Which column is which, for headers the reader does not know: ROLE=NAME,... (any case),\n"
            "or ROLE=#N by number from 1 (a file without a header). Roles: " + roles + "\n"
            "(date: a date, a date-time or Unix time in seconds or milliseconds; time: a time of day\n"
            "beside the date). Example: --columns close=Price,date=Day")
        ->check(CLI::Validator(
            [](std::string& text) {
                try {
                    (void)prices::ParseColumnMap(text);
                    return std::string();
                } catch (const std::invalid_argument& error) {
                    return std::string(error.what());
                }
            },
            "", "columns"))
        ->type_name("ROLE=NAME,...");
}

void AddTimeframeOptions(CLI::App* command, TimeframeArguments& arguments, bool list) {
    // The --timeframe option is kept so --timeframes, offered only when `list` is set, can exclude
    // it.
    auto* one = command
                    ->add_option_function<std::string>(
                        "--timeframe", [&arguments](const std::string& text) { arguments.timeframe = prices::ParseTimeframe(text); },
                        "Resample to a coarser timeframe first: 5min, 15min, 30min, 1h, 4h, 1d, 1w, 1mo, ...\n"
                        "(buckets on the clock; the bar's time is its bucket's start)")
                    ->check(TimeframeCheck())
                    ->type_name("TF");
    if (list) {
        command
            ->add_option_function<std::string>(
                "--timeframes", [&arguments](const std::string& text) { arguments.timeframes = prices::ParseTimeframes(text); },
                "Several timeframes side by side, e.g. 5min,1h,1d: one column group per timeframe")
            ->check(Checked(prices::ParseTimeframes, "timeframes"))
            ->type_name("TF,TF,...")
            ->excludes(one);
    }
    command
        ->add_option_function<std::string>(
            "--day-start", [&arguments](const std::string& text) { arguments.resample.dayStart = prices::ParseDayStart(text); },
            "Where the day starts, as an offset from midnight: -6h for a session that opens at 18:00\n"
            "the evening before (days, weeks and months start there; intraday bars count from it)")
        ->check(Checked(prices::ParseDayStart, "day start"))
        ->type_name("OFFSET");
}

CLI::Validator TimeframeCheck() { return Checked(prices::ParseTimeframe, "timeframe"); }

void AddFormat(CLI::App* command, Format& format) {
    AddChoice(command, "--format", format, FormatChoices(), "Output format: csv (the default) or json");
}

void AddOutput(CLI::App* command, OutputArguments& output) {
    AddFormat(command, output.format);
    command->add_option("-o,--output", output.path, "Output file (default: standard output)");
}

namespace {

// "none" carries kNoPoints and is offered only when the command allows skipping points.
std::vector<Choice> LevelChoices(bool withNone) {
    std::vector<Choice> choices = LibraryChoices<qorb::PointLevels>(false);
    if (withNone) choices.push_back({"none", kNoPoints, false});
    return choices;
}

void SetLevel(PointArguments& points, int level) {
    points.none = level == kNoPoints;
    // With "none", options.levels keeps whatever value it had before.
    if (!points.none) points.options.levels = static_cast<qorb::PointLevels>(level);
}

// A number that means something as a ratio: finite and not negative.
const CLI::Validator kFiniteNonNegative(
    [](std::string& text) {
        // The whole text must parse as a double. Infinity, NaN, negatives and values out of range
        // are all rejected.
        double value = 0.0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0.0) {
            return fmt::format("'{}' is not a finite number at or above 0", text);
        }
        return std::string();
    },
    "", "finite number >= 0");

}  // namespace

const CLI::Validator kWholeNumber(
    [](std::string& text) {
        // The parse is unsigned, so text such as "-1" fails. Trailing characters fail as well.
        std::size_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
            return fmt::format("'{}' is not a whole number at or above 0", text);
        }
        return std::string();
    },
    "", "whole number >= 0");

std::optional<prices::Timestamp> FromArguments::Time() const {
    // An empty date means no --from was given. A text DateKey cannot read throws a UsageError
    // showing the accepted forms.
    if (date.empty()) return std::nullopt;
    const auto key = prices::DateKey(date);
    if (!key) throw UsageError("--from: '" + date + "' is not a date (e.g. 2016-01-04 or 2016-01-04 09:30)");
    return key;
}

void AddFromOptions(CLI::App* command, FromArguments& from, const std::string& dateHelp, const std::string& barHelp) {
    // --from and --from-bar exclude each other, so only one starting point can be given.
    auto* date = command->add_option("--from", from.date, dateHelp);
    auto* bar = command->add_option("--from-bar", from.bar, barHelp)->check(kWholeNumber);
    date->excludes(bar);
}

void AddPointOptions(CLI::App* command, PointArguments& points, bool withNone, bool levelOption) {
    if (levelOption) {
        // default_str only sets the default shown in help. Until --level is given, the level is
        // whatever PointArguments starts with.
        command
            ->add_option_function<int>(
                "--level", [&points](const int& level) { SetLevel(points, level); },
                withNone ? "Points of the strokes, the segments, both, or none (faster)"
                         : "Points of the strokes, the segments, or both")
            ->transform(ChoiceOf(LevelChoices(withNone)))
            ->type_name(ChoiceTypeName(LevelChoices(withNone)))
            ->default_str("stroke");
    }
    // Built once and reused by every command that adds point options.
    static const std::vector<Choice> strengths = LibraryChoices<qorb::StrengthMeasure>(false);
    AddChoice(command, "--strength", points.options.strength, strengths,
              "Strength of a leg: area (sum of the MACD histogram of its sign) or peak (its largest value)");
    command->add_option("--divergence-ratio", points.options.divergenceRatio,
                        "Divergence when strength(leaving leg) < ratio x strength(entering leg)")
        ->check(kFiniteNonNegative)
        ->default_str("1");
    // Any value from 1 to 1000 is accepted; "1" is only the help text's default.
    command->add_option("--min-zones", points.options.minZones, "A B1/S1 needs at least this many zones in its zone's segment")
        ->check(CLI::Range(1, 1000))
        ->default_str("1");
}

void AddChartPointsOption(CLI::App* command, PointArguments& points) {
    command
        ->add_option_function<int>("--points", [&points](const int& level) { SetLevel(points, level); },
                                   "Mark the trading points of the strokes, segments, both, or none")
        ->transform(ChoiceOf(LevelChoices(true)))
        ->type_name(ChoiceTypeName(LevelChoices(true)))
        ->default_str("stroke");
}

PriceFile ReadNoted(const std::string& path, const prices::ReadOptions& options) {
    // The reader's notes go to standard error before the file is returned. Note skips empty ones.
    PriceFile prices = ReadPriceFile(path, options);
    for (const std::string& note : prices.notes) Note(note);
    return prices;
}

void Note(const std::string& note) {
    if (!note.empty()) std::cerr << "qorb: note: " << note << '\n';
}

}  // namespace qorb::tool
