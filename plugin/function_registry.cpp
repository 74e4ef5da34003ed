// The function table: one row per table function, ascending by number.
// New table functions get their row here and nowhere else. Every row runs
// through one body: the row's guard, its stages with its parameters, then the
// writer of its output (outputs/outputs.cpp), the same writer the analysis
// API uses.
#include "plugin/function_registry.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "plugin/host_lock.h"
#include "plugin/table_functions.h"
#include "qorb/analysis.h"

namespace qorb::detail {
namespace {

// Builds a row with null run and hostEntry pointers; WithEntries fills both in later, once each
// row's index is known.
constexpr FunctionInfo Describe(std::uint16_t number, const char* name, Series series, Parameter second,
                                Parameter third, Stages stages, std::int32_t minimumBars, Output output,
                                const char* summary) {
    return FunctionInfo{number, name, series, second, third, stages, minimumBars, output, summary, nullptr, nullptr};
}

// A function that only writes an output of the bars as the calls before it left them.
constexpr FunctionInfo Reader(std::uint16_t number, const char* name, Output output, const char* summary) {
    // Reads no series, runs no stage and still needs kOneBar, so a call with fewer bars leaves the
    // output untouched.
    return Describe(number, name, Series::kNone, Parameter::kNone, Parameter::kNone, {}, kOneBar, output, summary);
}

// A zone fill: its fewest bars are the fill's own.
constexpr FunctionInfo Fill(std::uint16_t number, const char* name, Output output, const char* summary) {
    // ZoneFillOf is dereferenced during constant evaluation, so passing an output that is not a
    // zone fill stops the build instead of failing at run time.
    return Describe(number, name, Series::kNone, Parameter::kNone, Parameter::kNone, {},
                    ZoneFillOf(output)->minimumBars, output, summary);
}

// "<what> 0-<last number>": the numbers a host formula may pass, from the
// option set's own table (whose numbers run from 0 in order).
template <class Option, std::size_t N>
constexpr std::array<char, N + 3> RangeText(const char (&what)[N]) {
    // One digit is written below, so an option set with more than ten values would print a wrong
    // last number.
    static_assert(OptionValues<Option>().size() <= 10, "the last number is one digit");
    // Value-initialised, so the last element stays 0 and data() is a terminated C string.
    std::array<char, N + 3> text{};
    std::size_t k = 0;
    // Copies what without its terminator: for "stroke rule set " N is 17, so k runs 0..15, then
    // '0' goes to 16, '-' to 17 and the digit to 18, with 19 left 0.
    for (; k + 1 < N; ++k) text[k] = what[k];
    text[k++] = '0';
    text[k++] = '-';
    // With nine options this writes '8', giving "stroke rule set 0-8".
    text[k] = static_cast<char>('0' + OptionValues<Option>().size() - 1);
    return text;
}
// Built at compile time so ParameterText can hand out pointers into static storage.
constexpr auto kStrokeRuleRange = RangeText<StrokeRule>("stroke rule set ");
constexpr auto kSeparationTestRange = RangeText<SeparationTest>("separation test ");

constexpr auto kNo = Parameter::kNone;
// Shared by rows 1 and 99, which both load bars and mark fractals.
constexpr Stages kLoad{Stage::kLoadBars, Stage::kMarkFractals};

// Rows must stay in ascending number order, with no number used twice; AscendingAndComplete
// rejects the build otherwise, and FindFunction's binary search depends on it.
constexpr FunctionInfo kDescriptions[] = {
    Describe(1, "fractal_mark", Series::kPrices, kNo, kNo, kLoad, kAnyLength, Output::kFractalMark,
             "loads bars, marks fractals; fractalMark"),
    Describe(2, "stroke_mark", Series::kParameters, Parameter::kSeparationTest, Parameter::kStrokeRule,
             {Stage::kMarkStrokes}, kOneBar, Output::kStrokeMark, "builds strokes on the loaded bars; strokeMark"),
    Describe(3, "segment_mark", Series::kParameters, kNo, Parameter::kSegmentVariant, {Stage::kMarkSegments},
             kOneBar, Output::kSegmentMark, "marks segments on the strokes; segmentMark"),
    Describe(4, "find_zones", Series::kParameters, kNo, Parameter::kZoneMode, {Stage::kFindZones}, kZoneMinimumBars,
             Output::kNothing, "none; rebuilds the zones"),
    Fill(5, "zone_start_index", Output::kZoneStartIndex, "startIndex inside each zone, else 0"),
    Fill(6, "zone_range_high", Output::kZoneRangeHigh, "rangeHigh inside each zone"),
    Fill(7, "zone_end_marker", Output::kZoneEndMarker, "1 on the last bar inside each zone, else -1"),
    Fill(8, "zone_start_marker", Output::kZoneStartMarker, "1 on the first bar inside each zone, else -1"),
    Fill(9, "zone_band_bottom", Output::kZoneBandBottom, "bandBottom inside each zone, else 0"),
    Fill(10, "zone_band_top", Output::kZoneBandTop, "bandTop inside each zone"),
    Fill(11, "zone_band_mid", Output::kZoneBandMid, "bandMid inside each zone"),
    Reader(12, "bars_since_segment_end", Output::kBarsSinceSegmentEnd,
           "bars since the previous segment end, -1 before the first"),
    Reader(13, "bars_since_stroke_end", Output::kBarsSinceStrokeEnd,
           "bars since the previous stroke end, -1 before the first"),
    Fill(14, "zone_kind", Output::kZoneKind,
         "kind over each zone from start to end bar, else 0; stops at a zone past the series"),
    Reader(15, "direction", Output::kDirection, "merge direction code"),
    Reader(16, "merged_high", Output::kMergedHigh, "mergedHigh"),
    Reader(17, "merged_low", Output::kMergedLow, "mergedLow"),
    Reader(18, "index", Output::kIndex, "1-based bar index"),
    Reader(19, "lower_score", Output::kLowerScore, "lowerScore"),
    Reader(20, "fractal_edge", Output::kFractalEdge, "fractalEdge"),
    Reader(21, "fractal_edge2", Output::kFractalEdge2, "fractalEdge2"),
    Describe(22, "major_segment_mark", Series::kNone, kNo, kNo, {Stage::kMarkMajorSegments}, kAnyLength,
             Output::kMajorSegmentMark, "marks major segment ends; majorSegmentMark"),
    Describe(23, "find_major_zones", Series::kNone, kNo, kNo, {Stage::kFindMajorZones}, kMajorZoneMinimumBars,
             Output::kNothing, "none; rebuilds major segments and their zones"),
    Fill(24, "major_zone_range_low", Output::kMajorZoneRangeLow, "rangeLow over each zone, else 0"),
    Fill(25, "major_zone_range_high", Output::kMajorZoneRangeHigh, "rangeHigh over each zone"),
    Fill(26, "major_zone_end_marker", Output::kMajorZoneEndMarker, "1 on the end bar of each zone, else -1"),
    Fill(27, "major_zone_start_marker", Output::kMajorZoneStartMarker, "1 on the start bar of each zone, else -1"),
    Fill(28, "major_zone_band_bottom", Output::kMajorZoneBandBottom, "bandBottom over each zone"),
    Fill(29, "major_zone_band_top", Output::kMajorZoneBandTop, "bandTop over each zone"),
    Fill(30, "major_zone_band_mid", Output::kMajorZoneBandMid, "bandMid over each zone"),
    Reader(31, "stroke_top_line", Output::kStrokeTopLine, "merged high of the top end of the covering stroke"),
    Reader(32, "stroke_bottom_line", Output::kStrokeBottomLine,
           "merged low of the bottom end of the covering stroke"),
    Fill(33, "zone_number", Output::kZoneNumber, "number inside each zone, else 0"),
    Fill(34, "zone_leg_count", Output::kZoneLegCount, "legCount inside each zone, else 0"),
    Reader(92, "local_hour", Output::kLocalHour, "current local hour, 0 to 23"),
    Reader(93, "upper_score", Output::kUpperScore, "upperScore"),
    Describe(94, "load_stroke_mark", Series::kPricesAndParameters, Parameter::kSeparationTest, Parameter::kStrokeRule,
             {Stage::kLoadBars, Stage::kMarkFractals, Stage::kMarkStrokes}, kOneBar, Output::kStrokeMark,
             "loads bars, marks fractals, builds strokes; strokeMark"),
    Describe(95, "score_class", Series::kPrices, kNo, kNo, {Stage::kLoadBars}, kAnyLength, Output::kScoreClass,
             "loads bars; floor(lowerScore / 10) above 50"),
    Describe(96, "build_date", Series::kNone, kNo, kNo, {}, kOneBar, Output::kBuildDate, "20180506"),
    Describe(97, "version", Series::kNone, kNo, kNo, {}, kOneBar, Output::kVersion, "1.01"),
    Describe(98, "segment_candidate", Series::kNone, kNo, kNo, {Stage::kMarkSegmentCandidates}, kOneBar,
             Output::kSegmentCandidate, "marks segment end candidates on the strokes; segmentCandidate"),
    Describe(99, "load_merged_high", Series::kPrices, kNo, kNo, kLoad, kAnyLength, Output::kMergedHigh,
             "loads bars, marks fractals; mergedHigh"),
};

// Overwrites only the field the parameter names, with element 0 of the series truncated; kNone
// leaves the value set by the StageArguments initializer.
void Assign(StageArguments& arguments, Parameter parameter, const float* series) {
    switch (parameter) {
        case Parameter::kNone: return;
        case Parameter::kStrokeRule: arguments.strokeRule = ParameterOf(series); return;
        case Parameter::kSeparationTest: arguments.separation = ParameterOf(series); return;
        case Parameter::kSegmentVariant: arguments.segmentVariant = ParameterOf(series); return;
        case Parameter::kZoneMode: arguments.zoneMode = ParameterOf(series); return;
    }
}

// The one body of every table function.
void RunFunction(const FunctionInfo& row, AnalysisContext& context, const HostCall& call) {
    // Too few bars means no stage runs and out is not written at all, so the context keeps what
    // earlier calls left.
    if (call.dataLen < row.minimumBars) return;
    if (!row.stages.Empty()) {
        // The raw series go in first and the parameters are then set from inB and inC; a row
        // reading prices and parameters, such as 94, gets both from the same series.
        StageArguments arguments{call.dataLen, call.inA, call.inB, call.inC};
        Assign(arguments, row.second, call.inB);
        Assign(arguments, row.third, call.inC);
        RunStages(context, row.stages, arguments);
    }
    // Only function 92 reads the clock, once per call, so every bar of one call gets the same
    // hour.
    const float hour = row.output == Output::kLocalHour ? static_cast<float>(LocalHour()) : 0.0F;  // once per call
    // Rows with Output::kNothing still reach the writer; what it writes for them is decided in
    // outputs.cpp.
    WriteOutput(row.output, context, SeriesOut{call.out, nullptr, call.dataLen}, hour);
}

// The constants run no stage and read no list: they never create the context.
constexpr bool NeedsContext(const FunctionInfo& row) {
    // Only constant rows without stages skip the context, so calling them alone never builds it.
    return !(row.stages.Empty() && (row.output == Output::kBuildDate || row.output == Output::kVersion));
}

// The row's run pointer: its body on a caller's context, with no lock and no catch, so
// std::bad_alloc reaches the caller.
template <std::size_t I>
void RunOnContext(AnalysisContext& context, const HostCall& call) {
    RunFunction(kDescriptions[I], context, call);
}

// The C entry of a table function. Nothing may cross into the host: the only
// thing a body can throw is a failed allocation, and the host cannot handle it.
// The lock keeps a host that overlaps its calls from corrupting the shared context.
template <std::size_t I>
void QORB_CDECL HostEntry(std::int32_t dataLen, float* out, float* inA, float* inB, float* inC) noexcept {
    // Taken before the try block, so the lock is held through the catch and released by the
    // destructor on every exit.
    const HostCallLock oneCallAtATime;
    try {
        const HostCall call{dataLen, out, inA, inB, inC};
        // A compile-time reference, so NeedsContext below is decided per instantiation and the
        // unused branch is discarded.
        constexpr const FunctionInfo& row = kDescriptions[I];
        if constexpr (NeedsContext(row)) {
            RunFunction(row, GetContext(), call);
        } else {
            // RunFunction is bypassed here, so its minimum-bars check is repeated.
            if (call.dataLen >= row.minimumBars) WriteConstant(row.output, SeriesOut{call.out, nullptr, call.dataLen});
        }
    } catch (...) {
    }
}

// Row count, also the index of the terminator row in kTable.
constexpr std::size_t kRowCount = std::size(kDescriptions);

// Each index instantiates its own RunOnContext and HostEntry, because the host's CalcFunc carries
// no row number; the function pointer itself selects the row.
template <std::size_t... I>
constexpr std::array<FunctionInfo, kRowCount> WithEntries(std::index_sequence<I...>) {
    std::array<FunctionInfo, kRowCount> rows{kDescriptions[I]...};
    ((rows[I].run = &RunOnContext<I>, rows[I].hostEntry = &HostEntry<I>), ...);
    return rows;
}

// Built once at compile time; Functions, FindFunction and the lookups all read this array, not
// kDescriptions.
constexpr std::array<FunctionInfo, kRowCount> kRows = WithEntries(std::make_index_sequence<kRowCount>{});

constexpr bool AscendingAndComplete() {
    for (std::size_t i = 0; i < kRowCount; ++i) {
        // Number 0 is reserved for the terminator row the host stops at.
        if (kRows[i].number == 0 || kRows[i].run == nullptr || kRows[i].hostEntry == nullptr) return false;
        // Strictly ascending, which also rules out a number used twice.
        if (i > 0 && kRows[i - 1].number >= kRows[i].number) return false;
        // A fill paints the zones that earlier calls built; it runs no stage of its own.
        if (ZoneFillOf(kRows[i].output) != nullptr && !kRows[i].stages.Empty()) return false;
    }
    return true;
}
// Checked at compile time, so a misplaced or incomplete row fails the build.
static_assert(AscendingAndComplete(), "rows ascend by number, each with both entries");

// Wrapping the array lets MakeTable build and return it as a constant.
struct TableStorage {
    CalcFuncEntry rows[kRowCount + 1];  // the last row {0, null} ends the table
};

constexpr TableStorage MakeTable() {
    TableStorage table{};
    for (std::size_t i = 0; i < kRowCount; ++i) {
        table.rows[i].number = kRows[i].number;
        table.rows[i].function = kRows[i].hostEntry;
    }
    table.rows[kRowCount].number = 0;
    table.rows[kRowCount].function = nullptr;
    return table;
}

// constinit forces constant initialisation, so the table exists without any code running at load
// time.
constinit const TableStorage kTable = MakeTable();

}  // namespace

std::span<const FunctionInfo> Functions() noexcept { return kRows; }

const FunctionInfo* FindFunction(std::uint16_t number) noexcept {
    // Binary search on number: asking for 50 lands on row 92, which does not match, so the result
    // is nullptr.
    const auto* row = std::lower_bound(kRows.begin(), kRows.end(), number,
                                       [](const FunctionInfo& r, std::uint16_t n) { return r.number < n; });
    return row != kRows.end() && row->number == number ? row : nullptr;
}

// Points at kTable's first row; the host reads rows until number 0.
const CalcFuncEntry* FunctionTable() noexcept { return kTable.rows; }

// Linear scan in number order: kMergedHigh is written by rows 16 and 99, and this returns 16.
const FunctionInfo* FunctionWriting(Output output) noexcept {
    for (const FunctionInfo& row : kRows) {
        if (row.output == output) return &row;
    }
    return nullptr;
}

// kMarkStrokes ends both row 2 and row 94, and row 2 comes first, so it is returned.
const FunctionInfo* FunctionRunning(Stage stage) noexcept {
    for (const FunctionInfo& row : kRows) {
        // Rows without stages are skipped, so readers and fills never match.
        if (!row.stages.Empty() && row.stages.Last() == stage) return &row;
    }
    return nullptr;
}

const char* ParameterText(Parameter p) noexcept {
    switch (p) {
        case Parameter::kNone: return "-";
        case Parameter::kStrokeRule: return kStrokeRuleRange.data();
        case Parameter::kSeparationTest: return kSeparationTestRange.data();
        case Parameter::kSegmentVariant: return "variant (every value alike)";
        case Parameter::kZoneMode: return "zone mode (1 whole range, else per segment)";
    }
    // Reached only for a value outside the listed enumerators.
    return "-";
}

std::string InputsText(const FunctionInfo& f) {
    switch (f.series) {
        case Series::kNone: return "-";
        case Series::kPrices: return "highs, lows, closes";
        case Series::kParameters:
            // The leading "-" stands for inA, which these rows do not read.
            return std::string("-, ") + ParameterText(f.second) + ", " + ParameterText(f.third);
        case Series::kPricesAndParameters:
            // Row 94 gives "highs, lows (also separation test 0-n), closes (also stroke rule set
            // 0-n)".
            return std::string("highs, lows (also ") + ParameterText(f.second) + "), closes (also " +
                   ParameterText(f.third) + ")";
    }
    return "-";
}

std::string StagesText(const FunctionInfo& f) {
    // Indexed by the Stage value, so the names must stay in the enum's order.
    static constexpr const char* kNames[kStageCount] = {"LoadBars",   "MarkFractals",          "MarkStrokes",
                                                        "MarkSegments", "FindZones",           "MarkSegmentCandidates",
                                                        "MarkMajorSegments", "FindMajorZones"};
    std::string text;
    // Walks stages in enum order, not row order: row 1 gives "LoadBars, MarkFractals".
    for (int i = 0; i < kStageCount; ++i) {
        if (!f.stages.Has(static_cast<Stage>(i))) continue;
        if (!text.empty()) text += ", ";
        text += kNames[i];
    }
    // A row without stages shows "-", matching the other help columns.
    return text.empty() ? "-" : text;
}

std::string MinimumBarsText(const FunctionInfo& f) {
    // kAnyLength prints as "-"; any other minimum prints as its number.
    return f.minimumBars == kAnyLength ? "-" : std::to_string(f.minimumBars);
}

const char* WritesText(const FunctionInfo& f) noexcept {
    switch (KindOf(f.output)) {
        case OutputKind::kNothing: return "nothing";
        case OutputKind::kEachBar: return "each_bar";
        case OutputKind::kZoneFill: return "zone_fill";
        case OutputKind::kConstant: return "constant";
    }
    // Reached only for a kind outside the listed enumerators.
    return "nothing";
}

// The function-local static is initialised once, even when the first calls race, because the
// language makes that initialisation thread-safe.
AnalysisContext& GetContext() {
    // Created by the first table function that needs it; lives until the module unloads.
    static AnalysisContext context;
    return context;
}

}  // namespace qorb::detail
