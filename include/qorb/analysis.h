// qorb's analysis as a library: one call over highs, lows and closes returns
// the per-bar outputs, the structure as records and the state at the last bar.
//
//   qorb::Options options;                       // rule set 0, separation test 0, per segment
//   options.strokeRule = qorb::StrokeRule::kTentative4;
//   const qorb::Analysis a = qorb::Analyze(high, low, close, options);
//   for (const qorb::Stroke& s : a.strokes) ...  // 0-based bars, prices as passed in
//   if (a.state.stroke.status == qorb::Status::kProvisional) ...
//
// Reentrant: every call works on its own data; any number of threads may call
// at once. Nothing here throws except std::bad_alloc and, for spans of unequal
// length, std::invalid_argument.
//
// Bars are 0-based positions into the input spans. Prices are input prices:
// an end's price is the merged high (top) or merged low (bottom) of its bar,
// the price the analysis compares, which is the high or low of one of the
// input bars merged with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qorb {

// --- Options -------------------------------------------------------------------

// One value of an option set: its short lower-case name for command lines and
// bindings, the number a host formula passes, and what it means in one line.
// The tables below are the one description of each option set: the names, the
// counts, the tool's --help and accepted values, the binding's enums and their
// docstrings all come from them.
struct OptionValue {
    std::string_view name;
    std::int32_t number;
    std::string_view meaning;
};

// The nine stroke rule sets (their numbers are the enum's values).
enum class StrokeRule : std::int32_t {
    kWithdraw4 = 0, kWithdraw5 = 1, kExtreme4 = 2, kExtreme5 = 3, kExtremeLean4 = 4, kExtremeLean5 = 5,
    kFractals = 6, kTentative4 = 7, kTentative5 = 8,
};
inline constexpr OptionValue kStrokeRules[] = {
    {"withdraw4", 0, "a stroke needs 4 merged bars; a too short stroke towards a new extreme withdraws the last two "
                     "ends and extends the chain"},
    {"withdraw5", 1, "as withdraw4 with 5 merged bars"},
    {"extreme4", 2, "4 merged bars; an end must be the extreme since the last end, and a short stroke is withdrawn "
                    "only when the last opposite end lies inside the one before"},
    {"extreme5", 3, "as extreme4 with 5 merged bars"},
    {"extreme-lean4", 4, "as extreme4, but the first bar is left unmarked, nothing withdrawn is ever restored, and "
                         "the candidate's second edge is tested"},
    {"extreme-lean5", 5, "as extreme-lean4 with 5 merged bars"},
    {"fractals", 6, "every fractal is an end: the fractal marks as they stand"},
    {"tentative4", 7, "4 merged bars; a short stroke is accepted at once and revised when the next one is "
                      "confirmed; the separation test decides which fractals stand apart"},
    {"tentative5", 8, "as tentative4 with 5 merged bars"},
};

// How clearly a new stroke end's fractal must stand apart from the previous
// end's. Only the tentative rule sets (7, 8) read it; the others always apply
// kBothClear. The number is what a host formula passes as `zoneRule`.
enum class SeparationTest : std::int32_t { kBothClear = 0, kPreviousEndClear = 1, kNewEndClear = 2, kNone = 3 };
inline constexpr OptionValue kSeparationTests[] = {
    {"both-clear", 0, "each end's extreme lies beyond the other end's fractal edge (rule sets 0 to 6 always apply it)"},
    {"previous-end-clear", 1, "the previous end's extreme lies beyond the new end's fractal edge"},
    {"new-end-clear", 2, "the new end's extreme lies beyond the previous end's fractal edge"},
    {"none", 3, "no test: every long enough stroke passes"},
};

// Which stretches the zones of the segment level are found in.
enum class ZoneMode : std::int32_t { kPerSegment = 0, kWholeRange = 1 };
inline constexpr OptionValue kZoneModes[] = {
    {"per-segment", 0, "each segment (and the unfinished one after the last) gets its own zones"},
    {"whole-range", 1, "the series is cut at its highest and lowest bar into three stretches, each with its zones"},
};

// The description of an option set by its enum.
template <class Option>
constexpr std::span<const OptionValue> OptionValues() noexcept;
template <>
constexpr std::span<const OptionValue> OptionValues<StrokeRule>() noexcept { return kStrokeRules; }
template <>
constexpr std::span<const OptionValue> OptionValues<SeparationTest>() noexcept { return kSeparationTests; }
template <>
constexpr std::span<const OptionValue> OptionValues<ZoneMode>() noexcept { return kZoneModes; }

struct Options {
    StrokeRule strokeRule = StrokeRule::kWithdraw4;
    SeparationTest separation = SeparationTest::kBothClear;
    ZoneMode zoneMode = ZoneMode::kPerSegment;
};

// The short names of the tables above, and back; FromName gives nothing for
// an unknown name (exact names: front ends fold case and '_' themselves).
[[nodiscard]] std::string_view NameOf(StrokeRule rule) noexcept;
[[nodiscard]] std::string_view NameOf(SeparationTest test) noexcept;
[[nodiscard]] std::string_view NameOf(ZoneMode mode) noexcept;
[[nodiscard]] std::optional<StrokeRule> StrokeRuleFromName(std::string_view name) noexcept;
[[nodiscard]] std::optional<SeparationTest> SeparationTestFromName(std::string_view name) noexcept;
[[nodiscard]] std::optional<ZoneMode> ZoneModeFromName(std::string_view name) noexcept;

// --- Records -------------------------------------------------------------------

enum class Direction : std::int8_t { kDown = -1, kNone = 0, kUp = 1 };
enum class Side : std::int8_t { kBottom = -1, kTop = 1 };

// kConfirmed: both ends stand. kProvisional: the unfinished last move, ending at
// the extreme reached so far; it moves as bars arrive. kWithdrawn: a stroke whose
// end the analysis later withdrew (replaced by a further extreme, or dropped).
enum class Status : std::int8_t { kConfirmed = 0, kProvisional = 1, kWithdrawn = 2 };

struct Fractal {
    std::size_t bar;
    Side side;
    float price;  // merged high of a top, merged low of a bottom
    float edge;   // the far edge of the fractal's three-bar range (the separation tests read it)
    friend bool operator==(const Fractal&, const Fractal&) = default;
};

// A move from one end to the next end of the other side. Used for strokes,
// segments and major segments.
struct Move {
    std::size_t startBar;
    std::size_t endBar;
    float startPrice;
    float endPrice;
    Direction direction;  // kUp from a bottom to a top, kDown from a top to a bottom
    Status status;
    friend bool operator==(const Move&, const Move&) = default;
};

// A price band in which consecutive legs of one move overlap.
struct Zone {
    std::size_t startBar;  // where its first leg starts
    std::size_t endBar;    // where its last leg ends
    float bandTop;         // lower of the founding legs' tops
    float bandBottom;      // higher of the founding legs' bottoms
    float bandMid;         // bandBottom + (bandTop - bandBottom) / 2
    float rangeHigh;       // highest top of all its legs
    float rangeLow;        // lowest bottom of all its legs
    std::int32_t legCount;
    std::int32_t kind;     // +1 made of falling legs (inside a rising move), -1 of rising legs
    std::int32_t group;    // the stretch it was found in: per segment, the k-th segment (1-based)
                           // and one past the last for the unfinished one; whole range: 0, 1, 2
    std::int32_t number;   // 1-based within its group
    // The move it belongs to: an index into Analysis::segments (segment zones)
    // or Analysis::majorSegments (major zones); none in whole-range mode or
    // when the stretch is not one of the records.
    std::optional<std::size_t> move;
    friend bool operator==(const Zone&, const Zone&) = default;
};

// Where a price stands against a zone's band.
enum class Place : std::int8_t { kNone = 0, kBelow = -1, kInside = 2, kAbove = 1 };
[[nodiscard]] Place PlaceAgainst(float price, const Zone& zone) noexcept;

// The words every front end writes for these values: "confirmed",
// "provisional", "withdrawn"; "up", "down" ("" for kNone); "top", "bottom";
// "above", "inside", "below" ("" for kNone). A trading point's side is said
// otherwise (buy, sell): same values, another meaning.
[[nodiscard]] std::string_view NameOf(Status status) noexcept;
[[nodiscard]] std::string_view NameOf(Direction direction) noexcept;
[[nodiscard]] std::string_view NameOf(Side side) noexcept;
[[nodiscard]] std::string_view NameOf(Place place) noexcept;

// --- State at the last bar -----------------------------------------------------

// The current move of one level and its latest confirmed end.
struct LevelState {
    Direction direction = Direction::kNone;  // of the last move; kNone when there is none
    std::optional<std::size_t> startBar;     // where the last move starts
    Status status = Status::kConfirmed;      // kConfirmed or kProvisional
    std::optional<std::size_t> lastEndBar;   // the latest confirmed end (a bar whose mark is +-1)
    std::optional<Side> lastEndSide;
    std::optional<std::size_t> barsSinceEnd; // last bar - lastEndBar; 0 when the last bar is that end
    friend bool operator==(const LevelState&, const LevelState&) = default;
};

struct State {
    std::size_t bars = 0;
    float lastClose = 0.0F;
    LevelState stroke, segment, majorSegment;
    // The latest zone (furthest right, the later one on a tie) of the last
    // segment record; none when that segment has no zone yet. Per-segment mode
    // only: whole-range zones belong to no segment.
    std::optional<Zone> zone;
    Place closeVsZone = Place::kNone;  // the last close against zone's band
    friend bool operator==(const State&, const State&) = default;
};

// --- Per-bar outputs -------------------------------------------------------------

// One per-bar output, as the host's standard formula writes it. A position
// the host function leaves untouched has no value: HasValue(k) is false and
// values[k] is 0.
struct BarColumn {
    std::string_view name;              // the column name of `qorb analyze`
    std::vector<float> values;
    std::vector<std::uint8_t> written;  // empty when every position has a value

    [[nodiscard]] bool HasValue(std::size_t k) const noexcept { return written.empty() || written[k] != 0; }
    [[nodiscard]] std::optional<float> At(std::size_t k) const noexcept {
        if (!HasValue(k)) return std::nullopt;
        return values[k];
    }
};

// --- The analysis ----------------------------------------------------------------

struct Analysis {
    Options options;
    std::size_t bars = 0;
    // merged_high, merged_low, direction, fractal_mark, ..., major_zone_kind:
    // every column `qorb analyze` writes after the prices, in its order.
    std::vector<BarColumn> columns;
    std::vector<Fractal> fractals;
    std::vector<Move> strokes;        // in order of their end bar; withdrawn ones included
    std::vector<Move> segments;       // in bar order, the provisional last one included
    std::vector<Zone> zones;          // segment zones, in order of creation
    std::vector<Move> majorSegments;  // in bar order, the provisional last one included
    std::vector<Zone> majorZones;     // zones of the major segments (64 bars or more)
    State state;

    // The column of that name, or nullptr.
    [[nodiscard]] const BarColumn* Column(std::string_view name) const noexcept;
    // Typed: the merged bars' highs and lows, and the segment candidates (1 a
    // top, -1 a bottom, else 0); nullptr only when the analysis has no columns.
    [[nodiscard]] const BarColumn* MergedHigh() const noexcept;
    [[nodiscard]] const BarColumn* MergedLow() const noexcept;
    [[nodiscard]] const BarColumn* SegmentCandidate() const noexcept;
};

// The whole analysis. high, low and close must have equal lengths (any, 0 included).
[[nodiscard]] Analysis Analyze(std::span<const float> high, std::span<const float> low,
                               std::span<const float> close, const Options& options = {});

// Only the state at the last bar: no columns, no records, no major zones.
// Equal to Analyze(...).state, at a fraction of its cost.
[[nodiscard]] State AnalyzeState(std::span<const float> high, std::span<const float> low,
                                 std::span<const float> close, const Options& options = {});

// An analysis that keeps its working memory between calls: the bar list and
// the other lists of the stages, reused by the next call instead of allocated
// afresh. One object serves one thread at a time; give each thread its own.
// Results are the same as the free functions'.
class Analyzer {
public:
    Analyzer();
    ~Analyzer();
    Analyzer(Analyzer&&) noexcept;
    Analyzer& operator=(Analyzer&&) noexcept;

    [[nodiscard]] Analysis Analyze(std::span<const float> high, std::span<const float> low,
                                   std::span<const float> close, const Options& options = {});
    // Writes into `result`, reusing the storage it already holds.
    void Analyze(std::span<const float> high, std::span<const float> low, std::span<const float> close,
                 const Options& options, Analysis& result);
    [[nodiscard]] State AnalyzeState(std::span<const float> high, std::span<const float> low,
                                     std::span<const float> close, const Options& options = {});

private:
    struct Work;
    std::unique_ptr<Work> work_;
};

}  // namespace qorb
