// Table functions of the host interface itself: bar fields, scores, the clock,
// version, fractal marks, distances since ends and the stroke lines.
#pragma once

#include "context/analysis_context.h"
#include "plugin/host_call.h"

namespace qorb {

// Loaders: run LoadBars (and MarkFractals) on the call's series.
void LoadFractalMarks(AnalysisContext& context, const HostCall& call);  // 1
void LoadMergedHighs(AnalysisContext& context, const HostCall& call);   // 99
void LoadScoreClass(AnalysisContext& context, const HostCall& call);    // 95

// Readers of the bars as the most recent calls left them.
void ShowBarsSinceSegmentEnd(AnalysisContext& context, const HostCall& call);  // 12
void ShowBarsSinceStrokeEnd(AnalysisContext& context, const HostCall& call);   // 13
void ShowDirection(AnalysisContext& context, const HostCall& call);            // 15
void ShowMergedHigh(AnalysisContext& context, const HostCall& call);           // 16
void ShowMergedLow(AnalysisContext& context, const HostCall& call);            // 17
void ShowIndex(AnalysisContext& context, const HostCall& call);                // 18
void ShowLowerScore(AnalysisContext& context, const HostCall& call);           // 19
void ShowFractalEdge(AnalysisContext& context, const HostCall& call);          // 20
void ShowFractalEdge2(AnalysisContext& context, const HostCall& call);         // 21
void ShowStrokeTopLine(AnalysisContext& context, const HostCall& call);        // 31
void ShowStrokeBottomLine(AnalysisContext& context, const HostCall& call);     // 32
void ShowLocalHour(AnalysisContext& context, const HostCall& call);            // 92
void ShowUpperScore(AnalysisContext& context, const HostCall& call);           // 93

// Independent of any list: they create no context.
void ShowBuildDate(const HostCall& call);  // 96
void ShowVersion(const HostCall& call);    // 97

// The library's version and build date as the host sees them.
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionRevision = 1;
inline constexpr int kVersionBuild = 0;
inline constexpr std::int32_t kBuildDate = 20180506;

// Function 92 reads the local hour through this; tests put in a fixed clock.
using HourSource = int (*)();
void SetHourSource(HourSource source) noexcept;  // nullptr restores the system clock

}  // namespace qorb
