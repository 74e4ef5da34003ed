// Names of the options and of the records' values, for every front end.
#include <string_view>

#include "qorb/analysis.h"

namespace qorb {
namespace {

// Linear search of the enum's option table by number. A value with no entry gives an empty view.
template <class Enum>
std::string_view NameIn(Enum value) {
    for (const OptionValue& entry : OptionValues<Enum>()) {
        if (entry.number == static_cast<std::int32_t>(value)) return entry.name;
    }
    return {};
}

// Exact, case-sensitive comparison of the whole name. An unknown name gives nullopt.
template <class Enum>
std::optional<Enum> FromNameIn(std::string_view name) {
    for (const OptionValue& entry : OptionValues<Enum>()) {
        if (entry.name == name) return static_cast<Enum>(entry.number);
    }
    return std::nullopt;
}

// Each table lists its values in number order, from 0: the number is the place.
template <class Enum>
constexpr bool NumberedInOrder() {
    // Numbers 0, 1, 2 pass. A table numbered 0, 2 fails at its second entry. This runs at compile
    // time.
    std::int32_t expected = 0;
    for (const OptionValue& entry : OptionValues<Enum>()) {
        if (entry.number != expected++) return false;
    }
    return true;
}
// A table that skips or reorders numbers stops the build.
static_assert(NumberedInOrder<StrokeRule>() && NumberedInOrder<SeparationTest>() && NumberedInOrder<ZoneMode>());

}  // namespace

std::string_view NameOf(StrokeRule rule) noexcept { return NameIn(rule); }
std::string_view NameOf(SeparationTest test) noexcept { return NameIn(test); }
std::string_view NameOf(ZoneMode mode) noexcept { return NameIn(mode); }
std::optional<StrokeRule> StrokeRuleFromName(std::string_view name) noexcept { return FromNameIn<StrokeRule>(name); }
std::optional<SeparationTest> SeparationTestFromName(std::string_view name) noexcept {
    return FromNameIn<SeparationTest>(name);
}
std::optional<ZoneMode> ZoneModeFromName(std::string_view name) noexcept { return FromNameIn<ZoneMode>(name); }

std::string_view NameOf(Status status) noexcept {
    switch (status) {
        case Status::kConfirmed: return "confirmed";
        case Status::kProvisional: return "provisional";
        case Status::kWithdrawn: return "withdrawn";
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

std::string_view NameOf(Direction direction) noexcept {
    // Any direction other than up or down is named by an empty string.
    return direction == Direction::kUp ? "up" : direction == Direction::kDown ? "down" : "";
}

// Any side that is not top is named bottom.
std::string_view NameOf(Side side) noexcept { return side == Side::kTop ? "top" : "bottom"; }

std::string_view NameOf(Place place) noexcept {
    switch (place) {
        case Place::kAbove: return "above";
        case Place::kInside: return "inside";
        case Place::kBelow: return "below";
        // kNone has an empty name, like a value outside the enumerators.
        case Place::kNone: return "";
    }
    return {};
}

}  // namespace qorb
