// The function table: one row per table function, ascending by number.
// New table functions get their row here and nowhere else.
#include "plugin/function_registry.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "plugin/host_lock.h"
#include "plugin/table_functions.h"
#include "segments/segment_functions.h"
#include "strokes/stroke_functions.h"
#include "zones/zone_functions.h"

namespace qorb {
namespace {

template <auto Body>
constexpr bool kNeedsContext = !std::is_invocable_v<decltype(Body), const HostCall&>;

template <auto Body>
void RunOnContext(AnalysisContext& context, const HostCall& call) {
    if constexpr (kNeedsContext<Body>) {
        Body(context, call);
    } else {
        Body(call);
    }
}

// The C entry of a table function. Nothing may cross into the host: the only
// thing a body can throw is a failed allocation, and the host cannot handle it.
// The lock keeps a host that overlaps its calls from corrupting the shared context.
template <auto Body>
void QORB_CDECL HostEntry(std::int32_t dataLen, float* out, float* inA, float* inB,
                          float* inC) noexcept {
    const HostCallLock oneCallAtATime;
    try {
        const HostCall call{dataLen, out, inA, inB, inC};
        if constexpr (kNeedsContext<Body>) {
            Body(GetContext(), call);
        } else {
            Body(call);
        }
    } catch (...) {
    }
}

template <auto Body>
constexpr FunctionInfo Row(std::uint16_t number, const char* name, const char* inputs,
                           const char* output) {
    return FunctionInfo{number, name, inputs, output, &RunOnContext<Body>, &HostEntry<Body>};
}

constexpr const char* kPrices = "highs, lows, closes";
constexpr const char* kNoInputs = "-";

constexpr FunctionInfo kRows[] = {
    Row<&LoadFractalMarks>(1, "fractal_mark", kPrices,
                           "loads bars, marks fractals; fractalMark"),
    Row<&MarkStrokeEnds>(2, "stroke_mark", "-, zoneRule, strokeRule",
                         "builds strokes on the loaded bars; strokeMark"),
    Row<&ShowSegmentMarks>(3, "segment_mark", "-, -, variant (every value alike)",
                           "marks segments on the strokes; segmentMark"),
    Row<&RunZoneFinding>(4, "find_zones", "-, -, mode (1 whole range, else per segment)",
                         "none; rebuilds the zones from 22 bars"),
    Row<&PaintZonesOf<5>>(5, "zone_start_index", kNoInputs, "startIndex inside each zone, else 0"),
    Row<&PaintZonesOf<6>>(6, "zone_range_high", kNoInputs, "rangeHigh inside each zone"),
    Row<&PaintZonesOf<7>>(7, "zone_end_marker", kNoInputs, "1 on the last bar inside each zone, else -1"),
    Row<&PaintZonesOf<8>>(8, "zone_start_marker", kNoInputs, "1 on the first bar inside each zone, else -1"),
    Row<&PaintZonesOf<9>>(9, "zone_band_bottom", kNoInputs, "bandBottom inside each zone, else 0"),
    Row<&PaintZonesOf<10>>(10, "zone_band_top", kNoInputs, "bandTop inside each zone"),
    Row<&PaintZonesOf<11>>(11, "zone_band_mid", kNoInputs, "bandMid inside each zone"),
    Row<&ShowBarsSinceSegmentEnd>(12, "bars_since_segment_end", kNoInputs,
                                  "bars since the previous segment end, -1 before the first"),
    Row<&ShowBarsSinceStrokeEnd>(13, "bars_since_stroke_end", kNoInputs,
                                 "bars since the previous stroke end, -1 before the first"),
    Row<&PaintZonesOf<14>>(14, "zone_kind", kNoInputs,
                           "kind over each zone from start to end bar, else 0; stops at a zone past the series"),
    Row<&ShowDirection>(15, "direction", kNoInputs, "merge direction code"),
    Row<&ShowMergedHigh>(16, "merged_high", kNoInputs, "mergedHigh"),
    Row<&ShowMergedLow>(17, "merged_low", kNoInputs, "mergedLow"),
    Row<&ShowIndex>(18, "index", kNoInputs, "1-based bar index"),
    Row<&ShowLowerScore>(19, "lower_score", kNoInputs, "lowerScore"),
    Row<&ShowFractalEdge>(20, "fractal_edge", kNoInputs, "fractalEdge"),
    Row<&ShowFractalEdge2>(21, "fractal_edge2", kNoInputs, "fractalEdge2"),
    Row<&ShowMajorSegmentMarks>(22, "major_segment_mark", kNoInputs,
                                "marks major segment ends from 63 bars; majorSegmentMark"),
    Row<&RunMajorZoneFinding>(23, "find_major_zones", kNoInputs,
                              "none; rebuilds major segments and their zones from 64 bars"),
    Row<&PaintZonesOf<24>>(24, "major_zone_range_low", kNoInputs, "rangeLow over each zone, else 0"),
    Row<&PaintZonesOf<25>>(25, "major_zone_range_high", kNoInputs, "rangeHigh over each zone"),
    Row<&PaintZonesOf<26>>(26, "major_zone_end_marker", kNoInputs, "1 on the end bar of each zone, else -1"),
    Row<&PaintZonesOf<27>>(27, "major_zone_start_marker", kNoInputs,
                           "1 on the start bar of each zone, else -1"),
    Row<&PaintZonesOf<28>>(28, "major_zone_band_bottom", kNoInputs, "bandBottom over each zone"),
    Row<&PaintZonesOf<29>>(29, "major_zone_band_top", kNoInputs, "bandTop over each zone"),
    Row<&PaintZonesOf<30>>(30, "major_zone_band_mid", kNoInputs, "bandMid over each zone"),
    Row<&ShowStrokeTopLine>(31, "stroke_top_line", kNoInputs,
                            "merged high of the top end of the covering stroke"),
    Row<&ShowStrokeBottomLine>(32, "stroke_bottom_line", kNoInputs,
                               "merged low of the bottom end of the covering stroke"),
    Row<&PaintZonesOf<33>>(33, "zone_number", kNoInputs, "number inside each zone, else 0"),
    Row<&PaintZonesOf<34>>(34, "zone_leg_count", kNoInputs, "legCount inside each zone, else 0"),
    Row<&ShowLocalHour>(92, "local_hour", kNoInputs, "current local hour, 0 to 23"),
    Row<&ShowUpperScore>(93, "upper_score", kNoInputs, "upperScore"),
    Row<&LoadStrokeEnds>(94, "load_stroke_mark", "highs, lows (also zoneRule), closes (also strokeRule)",
                         "loads bars, marks fractals, builds strokes; strokeMark"),
    Row<&LoadScoreClass>(95, "score_class", kPrices, "loads bars; floor(lowerScore / 10) above 50"),
    Row<&ShowBuildDate>(96, "build_date", kNoInputs, "20180506"),
    Row<&ShowVersion>(97, "version", kNoInputs, "1.01"),
    Row<&ShowSegmentCandidates>(98, "segment_candidate", kNoInputs,
                                "marks segment end candidates on the strokes; segmentCandidate"),
    Row<&LoadMergedHighs>(99, "load_merged_high", kPrices,
                          "loads bars, marks fractals; mergedHigh"),
};

constexpr bool AscendingAndComplete() {
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        if (kRows[i].number == 0 || kRows[i].run == nullptr || kRows[i].hostEntry == nullptr) {
            return false;
        }
        if (i > 0 && kRows[i - 1].number >= kRows[i].number) {
            return false;
        }
    }
    return true;
}
static_assert(AscendingAndComplete(), "rows ascend by number, each with both entries");

constexpr std::size_t kRowCount = std::size(kRows);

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

constinit const TableStorage kTable = MakeTable();

}  // namespace

std::span<const FunctionInfo> Functions() noexcept { return kRows; }

const FunctionInfo* FindFunction(std::uint16_t number) noexcept {
    const auto* row = std::lower_bound(std::begin(kRows), std::end(kRows), number,
                                       [](const FunctionInfo& r, std::uint16_t n) { return r.number < n; });
    return row != std::end(kRows) && row->number == number ? row : nullptr;
}

const CalcFuncEntry* FunctionTable() noexcept { return kTable.rows; }

AnalysisContext& GetContext() {
    // Created by the first table function that needs it; lives until the module unloads.
    static AnalysisContext context;
    return context;
}

}  // namespace qorb
