// The one description of every table function: number, name, the series it
// takes and what its parameters mean, the stages it runs, the fewest bars it
// acts on, and what it writes. The host's FunctionTable, the fuzz checker's
// rules, the benchmarks' setups and standard formula, the tool's standard
// formula, `qorb functions` and `--help` are all derived from these rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "context/analysis_context.h"
#include "context/stages.h"
#include "outputs/outputs.h"
#include "plugin/host_call.h"
#include "plugin/host_interface.h"

namespace qorb::detail {

// A table function's body, run on a context the caller chooses.
using ContextFunction = void (*)(AnalysisContext& context, const HostCall& call);

// What the three input series carry.
enum class Series : std::uint8_t {
    kNone,                   // none is read
    kPrices,                 // highs, lows, closes
    kParameters,             // only element 0 of a series, where a parameter is named
    kPricesAndParameters,    // prices, and the lows and closes also as parameters
};

// What a parameter (element 0 of a series, truncated toward zero) means.
enum class Parameter : std::uint8_t {
    kNone,
    kStrokeRule,      // stroke rule set, 0 to 8 (others: 0)
    kSeparationTest,  // separation test of the tentative rule sets, 0 to 3 (the host's zoneRule)
    kSegmentVariant,  // read, but every value marks the same segments
    kZoneMode,        // 1 whole range, any other value per segment
};

struct FunctionInfo {
    std::uint16_t number;
    const char* name;         // snake_case; the tool's column name
    Series series;
    Parameter second;         // what inB carries as a parameter
    Parameter third;          // what inC carries as a parameter
    Stages stages;            // run in order before the output is written
    std::int32_t minimumBars; // below this dataLen the call does nothing at all
    Output output;
    const char* summary;      // one line of help: what the output shows
    ContextFunction run;      // the body, on any context; may throw std::bad_alloc
    CalcFunc hostEntry;       // the C entry the host calls: process-wide context, never throws
};

// Every table function, ascending by number.
[[nodiscard]] std::span<const FunctionInfo> Functions() noexcept;
// The row for a number, or nullptr when the table has none.
[[nodiscard]] const FunctionInfo* FindFunction(std::uint16_t number) noexcept;
// The zero-terminated table handed to the host.
[[nodiscard]] const CalcFuncEntry* FunctionTable() noexcept;

// The first row in number order that writes `output`, or nullptr.
[[nodiscard]] const FunctionInfo* FunctionWriting(Output output) noexcept;
// The first row in number order whose last stage is `stage`, or nullptr: the
// call a formula makes to run that stage.
[[nodiscard]] const FunctionInfo* FunctionRunning(Stage stage) noexcept;

// Whether the function reads its series at all, and whether it reads them as prices.
[[nodiscard]] constexpr bool ReadsSeries(const FunctionInfo& f) noexcept { return f.series != Series::kNone; }
[[nodiscard]] constexpr bool TakesPrices(const FunctionInfo& f) noexcept {
    return f.series == Series::kPrices || f.series == Series::kPricesAndParameters;
}

// Help texts derived from a row: "highs, lows, closes", "-, separation test, stroke rule set".
[[nodiscard]] std::string InputsText(const FunctionInfo& f);
[[nodiscard]] std::string StagesText(const FunctionInfo& f);
[[nodiscard]] std::string MinimumBarsText(const FunctionInfo& f);
// How the output lies over the series: "each_bar", "zone_fill", "constant" or "nothing".
[[nodiscard]] const char* WritesText(const FunctionInfo& f) noexcept;
[[nodiscard]] const char* ParameterText(Parameter p) noexcept;

// The process-wide context of the plug-in, created on first use.
[[nodiscard]] AnalysisContext& GetContext();

}  // namespace qorb::detail
