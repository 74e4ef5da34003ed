// Table functions that print fields of the loaded bars, the scores, the
// local hour and the version.
#include <cmath>
#include <ctime>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "plugin/table_functions.h"

namespace qorb {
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

// Fills out[0 .. dataLen-1] with one value, whatever the bar list holds.
void FillSeries(const HostCall& call, float value) {
    for (std::int32_t k = 0; k < call.dataLen; ++k) {
        call.out[k] = value;
    }
}

}  // namespace

void SetHourSource(HourSource source) noexcept {
    hourSource = source != nullptr ? source : &SystemLocalHour;
}

void ShowDirection(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    WriteEachBar(context, call, [](const BarRecord& b) { return static_cast<float>(b.direction); });
}

void ShowMergedHigh(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    WriteEachBar(context, call, [](const BarRecord& b) { return b.mergedHigh; });
}

void ShowMergedLow(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    WriteEachBar(context, call, [](const BarRecord& b) { return b.mergedLow; });
}

void ShowIndex(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    WriteEachBar(context, call, [](const BarRecord& b) { return static_cast<float>(b.index); });
}

void ShowLowerScore(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    WriteEachBar(context, call, [](const BarRecord& b) { return static_cast<float>(b.lowerScore); });
}

void ShowUpperScore(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    WriteEachBar(context, call, [](const BarRecord& b) { return b.upperScore; });
}

void ShowLocalHour(AnalysisContext& context, const HostCall& call) {
    if (call.dataLen < 1) return;
    const auto hour = static_cast<float>(hourSource());  // read once per call
    WriteEachBar(context, call, [hour](const BarRecord&) { return hour; });
}

void LoadScoreClass(AnalysisContext& context, const HostCall& call) {
    context.LoadBars(call.dataLen, call.inA, call.inB, call.inC);
    WriteEachBar(context, call, [](const BarRecord& b) {
        // Compared and divided on the double score; only the class is narrowed.
        return b.lowerScore > 50 ? static_cast<float>(std::floor(b.lowerScore / 10)) : 0.0F;
    });
}

void ShowBuildDate(const HostCall& call) {
    FillSeries(call, static_cast<float>(kBuildDate));
}

void ShowVersion(const HostCall& call) {
    constexpr double kVersion = kVersionMajor + kVersionMinor / 10.0 + kVersionRevision / 100.0 +
                                kVersionBuild / 1000.0;
    FillSeries(call, static_cast<float>(kVersion));
}

}  // namespace qorb
