// What the table functions take from the host's machine rather than from the
// analysis: the local clock of function 92. The bodies themselves are the
// rows of plugin/function_registry.cpp.
#pragma once

#include "outputs/outputs.h"  // the version and build date the host sees

namespace qorb::detail {

// Function 92 reads the local hour through this; tests put in a fixed clock.
using HourSource = int (*)();
void SetHourSource(HourSource source) noexcept;  // nullptr restores the system clock
// The local hour, 0 to 23, from the current source.
[[nodiscard]] int LocalHour();

}  // namespace qorb::detail
