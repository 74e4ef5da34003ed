// qorb functions: the function table, from the function registry.
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "plugin/function_registry.h"
#include "tools/qorb/commands/arguments.h"
#include "tools/qorb/commands/commands.h"
#include "tools/qorb/output_file.h"

namespace qorb::tool {
namespace {

// Each column gets one entry per registered function, in registry order, so row i of every column
// is the same function. A function that acts on any length shows 0 as its minimum_bars.
std::vector<Column> FunctionTableColumns() {
    std::vector<float> numbers, minimum;
    std::vector<std::string> names, inputs, stages, writes, outputs;
    for (const auto& function : qorb::detail::Functions()) {
        numbers.push_back(function.number);
        names.emplace_back(function.name);
        inputs.push_back(qorb::detail::InputsText(function));
        stages.push_back(qorb::detail::StagesText(function));
        minimum.push_back(function.minimumBars == qorb::detail::kAnyLength ? 0.0F : static_cast<float>(function.minimumBars));
        writes.emplace_back(qorb::detail::WritesText(function));
        outputs.emplace_back(function.summary);
    }
    return {Column::Numbers("number", numbers),        Column::Texts("name", names),
            Column::Texts("inputs", inputs),           Column::Texts("stages", stages),
            Column::Numbers("minimum_bars", minimum), Column::Texts("writes", writes),
            Column::Texts("output", outputs)};
}

}  // namespace

// Two passes over the registry. The first widens the name and inputs columns to their longest
// entry, starting from the header widths 4 ("name") and 6 ("inputs"). The second pads every row to
// those widths; for example, a 9-character name makes the name column 9 wide.
std::string FunctionTableText() {
    std::size_t nameWidth = 4, inputWidth = 6;
    for (const auto& function : qorb::detail::Functions()) {
        nameWidth = std::max(nameWidth, std::string(function.name).size());
        inputWidth = std::max(inputWidth, qorb::detail::InputsText(function).size());
    }
    // In `{:<{}}` the width comes from the next argument, which is how the measured widths reach
    // the format.
    std::string text = fmt::format(
        "Table functions (a formula calls them by number; \"bars\": the fewest bars it acts on):\n"
        "  {:>3}  {:<{}}  {:<{}}  {:>4}  {}\n",
        "no.", "name", nameWidth, "inputs", inputWidth, "bars", "output");
    for (const auto& function : qorb::detail::Functions()) {
        text += fmt::format("  {:>3}  {:<{}}  {:<{}}  {:>4}  {}\n", function.number, function.name, nameWidth,
                            qorb::detail::InputsText(function), inputWidth, qorb::detail::MinimumBarsText(function), function.summary);
    }
    return text;
}

// The format lives in a shared_ptr because AddFormat binds to it at setup, while the run closure
// reads it only after parsing. No file pointer is returned, because this command reads no file.
Command AddFunctions(CLI::App& app) {
    auto format = std::make_shared<Format>(Format::Csv);
    auto* command = app.add_subcommand("functions", "List the table functions");
    AddFormat(command, *format);
    return {command, [format] {
                // The table is built at run time and always goes to standard output, in the chosen
                // format.
                WriteOutput("-", [&](std::ostream& out) { WriteTable(out, FunctionTableColumns(), *format); });
                return 0;
            }};
}

}  // namespace qorb::tool
