// Calls table functions the way the charting host does -- through their C
// entries, on the process-wide context -- with every buffer fenced, and checks
// after each call that the function kept to the rules of the host boundary:
// nothing written outside out[0 .. dataLen-1], nothing written where its kind
// of function must leave the series alone, the input series untouched, and
// the context left in a state the next call can rely on.
//
// The fuzzer and the hostile-input tests both drive functions through this.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qorb::fuzzing {

// Which positions of out a function may write.
enum class Writes : std::uint8_t {
    kNothing,  // never writes into out
    kEachBar,  // only out[k] with k below both dataLen and the bar count after the call
    kSeries,   // anywhere in out[0 .. dataLen-1]
};

// What a function does to the bar list.
enum class Bars : std::uint8_t {
    kKept,    // left exactly as they were
    kMarked,  // same records; only the one bar field the stage owns may change
    kLoaded,  // rebuilt from the series: one record per bar, indices 1, 2, 3, ...
};

// The bar field a marking stage owns.
enum class BarField : std::uint8_t { kNone, kStrokeMark, kSegmentMark, kSegmentCandidate, kMajorSegmentMark };

// The other lists of the context, as bits of CallRule::lists.
inline constexpr std::uint8_t kLegLists = 1;  // downLegs and upLegs
inline constexpr std::uint8_t kSegments = 2;
inline constexpr std::uint8_t kZones = 4;

// What the host boundary promises about one table function.
struct CallRule {
    std::uint16_t number;
    std::int32_t guard;  // below this dataLen nothing is read, written or changed
    Writes writes;
    bool readsSeries;  // false: inA, inB and inC are never read
    Bars bars;
    BarField barField;   // with Bars::kMarked (and kLoaded, after the load)
    std::uint8_t lists;  // the lists the call may rebuild or change; all others stay as they were
};

// The rule for a function number, or nullptr when the rules name none.
[[nodiscard]] const CallRule* RuleFor(std::uint16_t number) noexcept;

// One fenced host call at a time on the process-wide context.
class HostCallChecker {
public:
    // Floats of guard zone before and after every output series.
    static constexpr std::size_t kGuard = 64;

    // Starts from a fresh process-wide context, as the host does after loading the module.
    HostCallChecker();

    // Calls table function `number` through its C entry. Every input series is
    // passed in an allocation of exactly max(dataLen, 0) floats (none at all for
    // a function that reads no series), filled by repeating the given values
    // (zeros when none are given), so a read past its end is a heap overflow.
    // out lies between two guard zones, pre-filled with a canary.
    // Returns what the call broke, or "" when it kept every rule; a number
    // without a row in the function table is not called and returns "".
    std::string Call(std::uint16_t number, std::int32_t dataLen, std::span<const float> a,
                     std::span<const float> b, std::span<const float> c);

    // The output series of the last call: max(dataLen, 0) values.
    [[nodiscard]] std::span<const float> Output() const noexcept;
    // Whether the last call wrote out[k] (the canary is gone).
    [[nodiscard]] bool Written(std::size_t k) const noexcept;
    // How many positions of out the last call wrote.
    [[nodiscard]] std::size_t WrittenCount() const noexcept;

private:
    std::unique_ptr<float[]> fenced_;  // guard, out, guard
    std::size_t outLength_ = 0;
    // The raw bytes of the five lists before the call, kept to spare an allocation per call.
    std::vector<unsigned char> before_[5];
};

}  // namespace qorb::fuzzing
