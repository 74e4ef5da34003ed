// The one description of every table function: number, name, what its
// series carry, and two ways to call it. The host's FunctionTable, the
// command-line tool, the docs and the tests are all driven from here.
#pragma once

#include <cstdint>
#include <span>

#include "context/analysis_context.h"
#include "plugin/host_call.h"
#include "plugin/host_interface.h"

namespace qorb {

// A table function's body, run on a context the caller chooses.
using ContextFunction = void (*)(AnalysisContext& context, const HostCall& call);

struct FunctionInfo {
    std::uint16_t number;
    const char* name;     // snake_case; the tool's column name
    const char* inputs;   // what inA, inB and inC carry
    const char* output;   // what is written into out
    ContextFunction run;  // the body, on any context; may throw std::bad_alloc
    CalcFunc hostEntry;   // the C entry the host calls: process-wide context, never throws
};

// Every table function, ascending by number.
[[nodiscard]] std::span<const FunctionInfo> Functions() noexcept;
// The row for a number, or nullptr when the table has none.
[[nodiscard]] const FunctionInfo* FindFunction(std::uint16_t number) noexcept;
// The zero-terminated table handed to the host.
[[nodiscard]] const CalcFuncEntry* FunctionTable() noexcept;

// The process-wide context of the plug-in, created on first use.
[[nodiscard]] AnalysisContext& GetContext();

}  // namespace qorb
