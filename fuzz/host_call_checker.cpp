/*
 * Derives one call rule per function-table row from its output kind and its stages, then calls
 * that function's C entry with each input series in a heap allocation of exactly its length and
 * the output placed between two guard zones. Before the call it copies the raw bytes of the
 * context's five lists. Afterwards it checks the guards, then the inputs, then where out was
 * written, then what happened to the bars, then that every list outside the rule's mask kept every
 * byte. It returns the first broken rule as text. The rule table is built once on first lookup and
 * searched by number, so it must be ordered by number, as the table is.
 */
#include "fuzz/host_call_checker.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <sstream>

#include "context/analysis_context.h"
#include "plugin/function_registry.h"

namespace qorb::fuzzing {
namespace {

// What each stage may change besides the bars: the lists it rebuilds.
std::uint8_t ListsOf(detail::Stage stage) {
    // The first three stages write only bar fields, so they add no list bit; RuleOf ORs these bits
    // over every stage of a row.
    switch (stage) {
        case detail::Stage::kLoadBars:
        case detail::Stage::kMarkFractals:
        case detail::Stage::kMarkStrokes: return 0;
        case detail::Stage::kMarkSegments: return kLegLists | kSegments;
        case detail::Stage::kFindZones: return kSegments | kZones;
        case detail::Stage::kMarkSegmentCandidates: return kLegLists;
        case detail::Stage::kMarkMajorSegments: return kLegLists;
        case detail::Stage::kFindMajorZones: return kSegments | kZones;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

// The bar field a marking stage owns.
BarField FieldOf(detail::Stage stage) {
    // Stages without an owned field here map to kNone, so a row made only of them keeps
    // Bars::kKept unless it also loads.
    switch (stage) {
        case detail::Stage::kMarkStrokes: return BarField::kStrokeMark;
        case detail::Stage::kMarkSegments: return BarField::kSegmentMark;
        case detail::Stage::kMarkSegmentCandidates: return BarField::kSegmentCandidate;
        case detail::Stage::kMarkMajorSegments: return BarField::kMajorSegmentMark;
        default: return BarField::kNone;
    }
}

// The promises of a row, from what the row says it does.
CallRule RuleOf(const detail::FunctionInfo& f) {
    // Starts from the strictest bar rule (kKept, no lists) and widens it from the row's output
    // kind and stages; guard is the row's minimumBars.
    CallRule rule{f.number, f.minimumBars, Writes::kEachBar, detail::ReadsSeries(f), Bars::kKept, BarField::kNone, 0};
    switch (detail::KindOf(f.output)) {
        case detail::OutputKind::kNothing: rule.writes = Writes::kNothing; break;
        case detail::OutputKind::kEachBar: rule.writes = Writes::kEachBar; break;
        case detail::OutputKind::kZoneFill:
        case detail::OutputKind::kConstant: rule.writes = Writes::kSeries; break;
    }
    // Walks stages in run order, so with several marking stages the last one's field wins:
    // {kMarkStrokes, kMarkSegments} gives kMarked with kSegmentMark.
    for (int i = 0; i < detail::kStageCount; ++i) {
        const auto stage = static_cast<detail::Stage>(i);
        if (!f.stages.Has(stage)) continue;
        rule.lists |= ListsOf(stage);
        if (FieldOf(stage) != BarField::kNone) {
            rule.bars = Bars::kMarked;
            rule.barField = FieldOf(stage);
        }
    }
    // A load rebuilds every bar record, so no single field is owned; the kLoaded check replaces
    // the field check.
    if (f.stages.Has(detail::Stage::kLoadBars)) {
        rule.bars = Bars::kLoaded;
        rule.barField = BarField::kNone;
    }
    return rule;
}

// One rule per registry row, kept in registry order so RuleFor can binary-search it.
struct Rules {
    std::vector<CallRule> rules;
    Rules() {
        for (const detail::FunctionInfo& f : detail::Functions()) rules.push_back(RuleOf(f));
    }
};

// A canary no table function computes: a signalling NaN with a fixed payload.
constexpr std::uint32_t kCanaryBits = 0xFFA5A5A5U;
// A second pattern, different from the canary; both are compared by bits, never as floats, since a
// NaN never equals itself.
constexpr std::uint32_t kGuardBits = 0x7FB5B5B5U;

// Copies the bits instead of comparing floats, which would treat every NaN as changed and 0 and -0
// as equal.
std::uint32_t BitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float FromBits(std::uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Any dataLen of zero or below, including INT32_MIN, gives length 0.
std::size_t LengthOf(std::int32_t dataLen) { return dataLen > 0 ? static_cast<std::size_t>(dataLen) : 0; }

// An input series in an allocation of exactly its length.
struct ExactSeries {
    std::unique_ptr<float[]> values;
    std::size_t length = 0;

    // Repeats the pattern over n slots: pattern {1, 2} with n = 5 gives 1, 2, 1, 2, 1; an empty
    // pattern gives zeros.
    ExactSeries(std::span<const float> pattern, std::size_t n) : values(new float[n]), length(n) {
        for (std::size_t k = 0; k < n; ++k) {
            values[k] = pattern.empty() ? 0.0F : pattern[k % pattern.size()];
        }
    }
    // Rebuilds the expected value at each position and compares bits, so an unchanged NaN input
    // passes.
    [[nodiscard]] bool Matches(std::span<const float> pattern) const {
        for (std::size_t k = 0; k < length; ++k) {
            const float expected = pattern.empty() ? 0.0F : pattern[k % pattern.size()];
            if (BitsOf(values[k]) != BitsOf(expected)) return false;
        }
        return true;
    }
};

// The five lists in a fixed order: bars, downLegs, upLegs, segments, zones.
enum ListId : std::size_t { kBarList, kDownLegList, kUpLegList, kSegmentList, kZoneList, kListCount };

// A view into the vector's storage, padding included; it lasts only until the vector reallocates,
// which is why Call copies it.
template <class Record>
std::span<const unsigned char> BytesOf(const std::vector<Record>& list) {
    return {reinterpret_cast<const unsigned char*>(list.data()), list.size() * sizeof(Record)};
}

// Any index past kSegmentList, kZoneList included, falls to the zone list.
std::span<const unsigned char> BytesOf(const detail::AnalysisContext& context, std::size_t list) {
    switch (list) {
        case kBarList: return BytesOf(context.bars);
        case kDownLegList: return BytesOf(context.downLegs);
        case kUpLegList: return BytesOf(context.upLegs);
        case kSegmentList: return BytesOf(context.segments);
        default: return BytesOf(context.zones);
    }
}

// Raw bytes, padding included: a list nobody touched keeps every one of them.
bool Same(const std::vector<unsigned char>& before, std::span<const unsigned char> now) {
    // The empty check skips memcmp on an empty list, whose data pointer may be null.
    return before.size() == now.size() && (now.empty() || std::memcmp(before.data(), now.data(), now.size()) == 0);
}

static_assert(sizeof(detail::BarRecord) == 64, "bar records carry no padding");

// Byte range of the bar field a marking stage owns.
std::pair<std::size_t, std::size_t> RangeOf(BarField field) {
    // kNone gives an empty range, so FirstChangedBar then compares whole records.
    switch (field) {
        case BarField::kStrokeMark: return {offsetof(detail::BarRecord, strokeMark), sizeof(float)};
        case BarField::kSegmentMark: return {offsetof(detail::BarRecord, segmentMark), sizeof(std::int32_t)};
        case BarField::kSegmentCandidate:
            return {offsetof(detail::BarRecord, segmentCandidate), sizeof(std::int32_t)};
        case BarField::kMajorSegmentMark: return {offsetof(detail::BarRecord, majorSegmentMark), sizeof(float)};
        case BarField::kNone: break;
    }
    return {0, 0};
}

// Position of the first bar that differs from the image in more than `owned`, or -1.
long FirstChangedBar(const std::vector<unsigned char>& before, const std::vector<detail::BarRecord>& bars,
                     BarField owned) {
    // Zeroes the owned field in copies of both images before comparing; with kSegmentMark, bytes
    // 52 to 55 of each 64-byte record are cleared. The caller must first make sure `before` holds
    // exactly bars.size() records.
    const auto [offset, size] = RangeOf(owned);
    std::array<unsigned char, sizeof(detail::BarRecord)> was{}, now{};
    for (std::size_t k = 0; k < bars.size(); ++k) {
        std::memcpy(was.data(), before.data() + k * sizeof(detail::BarRecord), sizeof(detail::BarRecord));
        std::memcpy(now.data(), &bars[k], sizeof(detail::BarRecord));
        std::fill_n(was.begin() + static_cast<long>(offset), size, 0);
        std::fill_n(now.begin() + static_cast<long>(offset), size, 0);
        if (was != now) return static_cast<long>(k);
    }
    return -1;
}

// Builds messages like "function 7 (dataLen 30): wrote out[-1]", the prefix set once and the parts
// appended by the call operator.
class Report {
public:
    Report(std::uint16_t number, std::int32_t dataLen) {
        text_ << "function " << number << " (dataLen " << dataLen << "): ";
    }
    template <class... Parts>
    std::string operator()(const Parts&... parts) {
        (text_ << ... << parts);
        return text_.str();
    }

private:
    std::ostringstream text_;
};

}  // namespace

// The table is built on the first call; lower_bound needs the rules sorted by number, and a number
// without a rule gives nullptr.
const CallRule* RuleFor(std::uint16_t number) noexcept {
    static const Rules all;  // immutable once built; derived from the function registry
    const auto rule = std::lower_bound(all.rules.begin(), all.rules.end(), number,
                                       [](const CallRule& r, std::uint16_t n) { return r.number < n; });
    return rule != all.rules.end() && rule->number == number ? &*rule : nullptr;
}

// Each checker resets the process-wide context, so a run of calls starts from the state the host
// has after loading the module.
HostCallChecker::HostCallChecker() { detail::GetContext() = detail::AnalysisContext{}; }

// Empty until the first call has allocated the fenced buffer.
std::span<const float> HostCallChecker::Output() const noexcept {
    if (!fenced_) return {};
    return {fenced_.get() + kGuard, outLength_};
}

// A slot counts as written only if its bits differ from the canary, so a function that stores
// exactly that pattern is seen as not writing.
bool HostCallChecker::Written(std::size_t k) const noexcept {
    return k < outLength_ && BitsOf(fenced_[kGuard + k]) != kCanaryBits;
}

std::size_t HostCallChecker::WrittenCount() const noexcept {
    std::size_t count = 0;
    for (std::size_t k = 0; k < outLength_; ++k) count += Written(k) ? 1 : 0;
    return count;
}

std::string HostCallChecker::Call(std::uint16_t number, std::int32_t dataLen, std::span<const float> a,
                                  std::span<const float> b, std::span<const float> c) {
    const detail::FunctionInfo* function = detail::FindFunction(number);
    if (function == nullptr) return {};  // the host never dispatches a number without a row
    const CallRule* rule = RuleFor(number);
    Report report(number, dataLen);

    // A function that reads no series gets empty allocations: any read of them is an overflow.
    const std::size_t n = LengthOf(dataLen);
    // Without a rule the series get their full length; with one that reads no series they get
    // zero-length allocations.
    const std::size_t inputLength = rule == nullptr || rule->readsSeries ? n : 0;
    ExactSeries inA(a, inputLength), inB(b, inputLength), inC(c, inputLength);

    outLength_ = n;
    // Layout for dataLen 10: guard floats 0 to 63, out at 64 to 73, guard floats 74 to 137.
    fenced_.reset(new float[kGuard + n + kGuard]);
    for (std::size_t k = 0; k < kGuard + n + kGuard; ++k) {
        const bool guard = k < kGuard || k >= kGuard + n;
        fenced_[k] = FromBits(guard ? kGuardBits : kCanaryBits);
    }
    float* out = fenced_.get() + kGuard;

    detail::AnalysisContext& context = detail::GetContext();
    // Copies the bytes rather than keeping the views, since the call may reallocate the lists.
    for (std::size_t list = 0; list < kListCount; ++list) {
        const auto bytes = BytesOf(context, list);
        before_[list].assign(bytes.begin(), bytes.end());
    }
    // Compares a list as it is after the call with its copy from before.
    const auto unchanged = [this, &context](std::size_t list) { return Same(before_[list], BytesOf(context, list)); };

    function->hostEntry(dataLen, out, inA.values.get(), inB.values.get(), inC.values.get());

    // Checks outward from out, so the first report names the overwritten slot nearest to the
    // series: k = 0 checks out[-1] and out[n].
    for (std::size_t k = 0; k < kGuard; ++k) {
        if (BitsOf(fenced_[kGuard - 1 - k]) != kGuardBits) return report("wrote out[-", k + 1, "]");
        if (BitsOf(out[n + k]) != kGuardBits) return report("wrote out[", n + k, "], past the series");
    }
    // Inputs are checked for every function, with or without a rule.
    if (!inA.Matches(a) || !inB.Matches(b) || !inC.Matches(c)) return report("changed an input series");
    // Without a rule only the fence and input checks apply.
    if (rule == nullptr) return {};

    // With kAnyLength (INT32_MIN) no dataLen is below the guard; with a guard of 22, dataLen 21 is
    // guarded.
    const bool guarded = dataLen < rule->guard;
    // A guarded call, or one that writes nothing, must leave every canary in place.
    if (guarded || rule->writes == Writes::kNothing) {
        if (WrittenCount() != 0) return report("wrote into out although it must not");
    }
    // Below the guard all five lists must keep every byte, and no other check applies.
    if (guarded) {
        for (std::size_t list = 0; list < kListCount; ++list) {
            if (!unchanged(list)) return report("changed the context below its guard");
        }
        return {};
    }
    // Slots from the bar count up to n must keep the canary: n = 100 with 80 bars left after the
    // call checks out[80] to out[99]; with as many bars as n or more the loop is empty.
    if (rule->writes == Writes::kEachBar) {
        for (std::size_t k = std::min(n, context.bars.size()); k < n; ++k) {
            if (Written(k)) return report("wrote out[", k, "] beyond the ", context.bars.size(), " bars");
        }
    }

    switch (rule->bars) {
        case Bars::kKept:
            if (!unchanged(kBarList)) return report("changed the bars");
            break;
        case Bars::kMarked:
            // Same record count first, because FirstChangedBar reads the earlier image record by
            // record.
            if (before_[kBarList].size() != context.bars.size() * sizeof(detail::BarRecord)) {
                return report("changed the number of bars");
            }
            if (const long k = FirstChangedBar(before_[kBarList], context.bars, rule->barField); k >= 0) {
                return report("changed bar ", k, " outside the field its stage owns");
            }
            break;
        // A load must leave exactly n bars indexed 1 to n; dataLen 0 or below must leave none.
        case Bars::kLoaded:
            if (context.bars.size() != n) {
                return report("left ", context.bars.size(), " bars after loading ", n);
            }
            for (std::size_t k = 0; k < n; ++k) {
                if (context.bars[k].index != static_cast<std::int32_t>(k + 1)) {
                    return report("bar ", k, " carries index ", context.bars[k].index);
                }
            }
            break;
    }
    // Every list outside the rule's mask must match byte for byte; a row whose stages stop at
    // kMarkStrokes has mask 0, so all four other lists are checked.
    if ((rule->lists & kLegLists) == 0 && !(unchanged(kDownLegList) && unchanged(kUpLegList))) {
        return report("changed the leg lists");
    }
    if ((rule->lists & kSegments) == 0 && !unchanged(kSegmentList)) return report("changed the segment list");
    if ((rule->lists & kZones) == 0 && !unchanged(kZoneList)) return report("changed the zones");
    // Empty text means the call kept every rule.
    return {};
}

}  // namespace qorb::fuzzing
