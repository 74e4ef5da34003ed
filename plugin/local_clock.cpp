// The local clock of function 92: the plug-in's one piece of process-wide
// state besides its context.
#include <ctime>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "plugin/table_functions.h"

namespace qorb::detail {
namespace {

int SystemLocalHour() {
#if defined(_WIN32)
    // The 32-bit C runtime's time_t runs out in 2038; the system clock does not.
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return local.wHour;
#else
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
#endif
}

HourSource hourSource = &SystemLocalHour;

}  // namespace

void SetHourSource(HourSource source) noexcept {
    hourSource = source != nullptr ? source : &SystemLocalHour;
}

int LocalHour() { return hourSource(); }

}  // namespace qorb::detail
