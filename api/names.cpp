// Names of the options for command lines and bindings.
#include <array>
#include <string_view>

#include "qorb/analysis.h"

namespace qorb {
namespace {

constexpr std::array<std::string_view, 9> kStrokeRuleNames = {
    "withdraw4", "withdraw5", "extreme4", "extreme5", "extreme-lean4", "extreme-lean5",
    "fractals",  "tentative4", "tentative5"};
constexpr std::array<std::string_view, 4> kSeparationNames = {"both-clear", "previous-end-clear", "new-end-clear",
                                                              "none"};
constexpr std::array<std::string_view, 2> kZoneModeNames = {"per-segment", "whole-range"};

template <class Enum, std::size_t N>
std::string_view NameIn(const std::array<std::string_view, N>& names, Enum value) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? names[i] : std::string_view{};
}

template <class Enum, std::size_t N>
std::optional<Enum> FromNameIn(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

}  // namespace

std::string_view NameOf(StrokeRule rule) noexcept { return NameIn(kStrokeRuleNames, rule); }
std::string_view NameOf(SeparationTest test) noexcept { return NameIn(kSeparationNames, test); }
std::string_view NameOf(ZoneMode mode) noexcept { return NameIn(kZoneModeNames, mode); }
std::optional<StrokeRule> StrokeRuleFromName(std::string_view name) noexcept {
    return FromNameIn<StrokeRule>(kStrokeRuleNames, name);
}
std::optional<SeparationTest> SeparationTestFromName(std::string_view name) noexcept {
    return FromNameIn<SeparationTest>(kSeparationNames, name);
}
std::optional<ZoneMode> ZoneModeFromName(std::string_view name) noexcept {
    return FromNameIn<ZoneMode>(kZoneModeNames, name);
}

}  // namespace qorb
