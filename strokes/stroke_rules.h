// The nine stroke rule sets as data: where they differ only in a setting, the
// setting lives here and the rules read it; where they differ in substance
// (the fractal copy, the tentative rule sets) the family names the rules.
#pragma once

#include <cstdint>
#include <iterator>

#include "context/records.h"
#include "qorb/analysis.h"

namespace qorb::detail {

enum class StrokeFamily {
    kWithdrawing,   // 0 to 5: a too short stroke is ignored or the last two ends are withdrawn
    kFractalCopy,   // 6: the fractal marks as they stand, no strokes
    kTentative,     // 7, 8: a too short stroke is accepted at once and revised later
};

// How the first end is set.
enum class FirstEndStyle {
    kMarkFirstBar,           // the first bar gets the opposite code; both counts raised by 1
    kCursorOnly,             // only the cursor is marked; only its own count is raised
    kFirstBarIsOppositeEnd,  // as kMarkFirstBar, the first bar also becomes the opposite last end,
                             // and the opposite count is raised by 2
};

// What happens to a stroke towards a new extreme that is too short.
enum class ShortStroke {
    kWithdraw,                    // the last two ends are withdrawn and the chain extended
    kWithdrawIfInsideElseAccept,  // withdrawn only when the last opposite end lies inside the one
                                  // before it; otherwise the short stroke is accepted
    kWithdrawIfInside,            // as above; otherwise nothing
    kAcceptTentatively,           // accepted at once, revised when the next stroke is confirmed
};

// What the pending flags do.
enum class Pending {
    kTakeBackOnAccept,  // set on withdrawal; the saved pair is restored when the new extreme is
                        // pushed further, and the withdrawn end taken back when the next opposite
                        // end is accepted
    kClearWhenLong,     // as above, but a long enough opposite candidate clears the flag and no
                        // end is taken back
    kNever,             // never set, nothing is ever restored
    kTentative,         // mark a tentatively accepted end
};

struct StrokeRuleSet {
    StrokeFamily family;
    std::int32_t minMerged;            // merged bars a stroke needs, counting its start
    FirstEndStyle firstEnd;
    bool extremeTest;                  // a new end must be the extreme since the last end
    float BarRecord::*cursorEdge;      // the candidate's edge field in the separation test
    bool zoneRuleSelectsTest;          // the separation test is the one zoneRule selects
    ShortStroke shortStroke;
    Pending pending;
};

// Bars a stroke needs, counting both ends' bars as one: the same in every rule set.
inline constexpr std::int32_t kMinStrokeBars = 5;

inline constexpr StrokeRuleSet kStrokeRuleSets[] = {
    // family, minMerged, first end, extreme test, cursor edge, zoneRule selects, short stroke, pending
    {StrokeFamily::kWithdrawing, 4, FirstEndStyle::kMarkFirstBar, false, &BarRecord::fractalEdge, false,
     ShortStroke::kWithdraw, Pending::kTakeBackOnAccept},
    {StrokeFamily::kWithdrawing, 5, FirstEndStyle::kMarkFirstBar, false, &BarRecord::fractalEdge, false,
     ShortStroke::kWithdraw, Pending::kTakeBackOnAccept},
    {StrokeFamily::kWithdrawing, 4, FirstEndStyle::kMarkFirstBar, true, &BarRecord::fractalEdge, false,
     ShortStroke::kWithdrawIfInsideElseAccept, Pending::kClearWhenLong},
    {StrokeFamily::kWithdrawing, 5, FirstEndStyle::kMarkFirstBar, true, &BarRecord::fractalEdge, false,
     ShortStroke::kWithdrawIfInsideElseAccept, Pending::kClearWhenLong},
    {StrokeFamily::kWithdrawing, 4, FirstEndStyle::kCursorOnly, true, &BarRecord::fractalEdge2, false,
     ShortStroke::kWithdrawIfInside, Pending::kNever},
    {StrokeFamily::kWithdrawing, 5, FirstEndStyle::kCursorOnly, true, &BarRecord::fractalEdge2, false,
     ShortStroke::kWithdrawIfInside, Pending::kNever},
    {StrokeFamily::kFractalCopy, 0, FirstEndStyle::kMarkFirstBar, false, &BarRecord::fractalEdge, false,
     ShortStroke::kWithdraw, Pending::kNever},
    {StrokeFamily::kTentative, 4, FirstEndStyle::kFirstBarIsOppositeEnd, true, &BarRecord::fractalEdge, true,
     ShortStroke::kAcceptTentatively, Pending::kTentative},
    {StrokeFamily::kTentative, 5, FirstEndStyle::kFirstBarIsOppositeEnd, true, &BarRecord::fractalEdge, true,
     ShortStroke::kAcceptTentatively, Pending::kTentative},
};

// One rule set per stroke rule the options describe, in their order.
static_assert(std::size(kStrokeRuleSets) == std::size(kStrokeRules));

// The rule set a formula's strokeRule selects; a number that names none is rule set 0.
[[nodiscard]] constexpr const StrokeRuleSet& StrokeRuleSetFor(std::int32_t strokeRule) noexcept {
    return strokeRule >= 0 && strokeRule < std::ssize(kStrokeRuleSets) ? kStrokeRuleSets[strokeRule] : kStrokeRuleSets[0];
}

}  // namespace qorb::detail
