#include "bench/formula.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qorb::bench {
namespace {

constexpr Call kLoad[] = {{1}};
constexpr Call kStrokes[] = {{1}, {2}};
constexpr Call kSegments[] = {{1}, {2}, {3}};
constexpr Call kZones[] = {{1}, {2}, {3}, {4}};
constexpr Call kMajorSegments[] = {{1}, {2}, {3}, {22}};
constexpr Call kMajorZones[] = {{1}, {2}, {3}, {22}, {23}};

constexpr const char* kPriceInputs = "highs, lows, closes";

// The calls whose functions the registry has; a stage not built yet is skipped.
template <std::size_t N>
std::vector<Call> Calls(const Call (&calls)[N]) {
    std::vector<Call> present;
    for (const Call& call : calls) {
        if (FindFunction(call.number) != nullptr) present.push_back(call);
    }
    return present;
}

bool InRange(std::uint16_t number, std::uint16_t first, std::uint16_t last) {
    return number >= first && number <= last;
}

}  // namespace

std::vector<Variant> VariantsOf(std::uint16_t number) {
    if (number == 2) {
        std::vector<Variant> rules;
        for (int rule = 0; rule <= 8; ++rule) {
            rules.push_back({"rule" + std::to_string(rule), 0.0F, static_cast<float>(rule)});
        }
        return rules;
    }
    if (number == 4) return {{"per_segment", 0.0F, 0.0F}, {"whole_range", 0.0F, 1.0F}};
    return {{"", 0.0F, 0.0F}};
}

std::vector<Call> SetupFor(std::uint16_t number) {
    switch (number) {
        case 96:
        case 97:
            return {};
        case 1:
        case 94:
        case 95:
        case 99:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 92:
        case 93:
        case 2:
            return Calls(kLoad);
        case 3:
        case 98:
        case 13:
        case 31:
        case 32:
            return Calls(kStrokes);
        case 4:
        case 12:
        case 22:
            return Calls(kSegments);
        case 23:
            return Calls(kMajorSegments);
        default:
            break;
    }
    if (InRange(number, 5, 11) || number == 14 || number == 33 || number == 34) return Calls(kZones);
    return Calls(kMajorZones);  // the major range fills 24 to 30, and anything new
}

std::vector<Call> StandardFormula() {
    std::vector<Call> formula;
    auto add = [&formula](std::uint16_t number) {
        if (FindFunction(number) != nullptr) formula.push_back({number});
    };
    for (std::uint16_t number : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 33, 34, 98, 22, 23}) add(number);
    for (std::uint16_t number = 24; number <= 30; ++number) add(number);
    for (std::uint16_t number : {12, 13, 31, 32}) add(number);
    return formula;
}

bool TakesPrices(const FunctionInfo& function) {
    return std::strcmp(function.inputs, kPriceInputs) == 0;
}

HostSeries::HostSeries(const PriceSeries& prices) : prices_(prices) {}

const float* HostSeries::Parameter(float value) {
    for (const auto& [v, series] : parameters_) {
        if (v == value) return series.data();
    }
    parameters_.emplace_back(value, std::vector<float>(static_cast<std::size_t>(std::max(length(), 1)), value));
    return parameters_.back().second.data();
}

void HostSeries::Prepare(const Call& call) {
    Parameter(0.0F);
    Parameter(call.b);
    Parameter(call.c);
}

void HostSeries::Run(AnalysisContext& context, const FunctionInfo& function, const Call& call, float* out) {
    HostCall host{length(), out, prices_.high.data(), prices_.low.data(), prices_.close.data()};
    if (!TakesPrices(function)) {
        host.inA = Parameter(0.0F);
        host.inB = Parameter(call.b);
        host.inC = Parameter(call.c);
    }
    function.run(context, host);
}

void HostSeries::RunHostEntry(const FunctionInfo& function, const Call& call, float* out) {
    const float* a = prices_.high.data();
    const float* b = prices_.low.data();
    const float* c = prices_.close.data();
    if (!TakesPrices(function)) {
        a = Parameter(0.0F);
        b = Parameter(call.b);
        c = Parameter(call.c);
    }
    // The host's signature takes the inputs as float*; the entries only read them.
    function.hostEntry(length(), out, const_cast<float*>(a), const_cast<float*>(b), const_cast<float*>(c));
}

void HostSeries::Run(AnalysisContext& context, const Call& call, float* out) {
    const FunctionInfo* function = FindFunction(call.number);
    if (function == nullptr) throw std::invalid_argument("no table function " + std::to_string(call.number));
    Run(context, *function, call, out);
}

}  // namespace qorb::bench
