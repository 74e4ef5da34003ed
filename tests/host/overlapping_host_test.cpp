// A host that breaks its promise and runs table functions on several threads
// at once (two chart windows computed in parallel) through the built plug-in.
// The calls share the plug-in's one context, so their values interleave; what
// must hold is that nothing crashes, hangs, or writes outside the output the
// host passed, and that whole formulas taking turns give exactly what a
// single thread gets.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/sample_data.h"

namespace {

using HostCalcFunc = void (*)(std::int32_t, float*, float*, float*, float*);
using HostRegister = std::int32_t (*)(void**);

constexpr int kThreads = 4;
constexpr int kRounds = 50;
constexpr std::size_t kGuard = 64;                   // floats on either side of out
constexpr std::uint32_t kGuardBits = 0x7FC0DEADU;   // a NaN no function writes

// One call of a formula: the function and, for those that read parameters,
// the values their second and third series carry.
struct Step {
    std::uint16_t number;
    bool parameters = false;
    float b = 0.0F, c = 0.0F;
};

// A chart's formula: load, fractals, strokes, segments, zones and their
// fills, major segments and zones and theirs, the readers, and a one-call
// load with strokes.
std::vector<Step> FullFormula() {
    std::vector<Step> steps;
    for (std::uint16_t n : {95, 15, 16, 17, 18, 19, 93, 99, 1, 20, 21}) steps.push_back({n});
    steps.push_back({2, true, 1.0F, 7.0F});
    for (std::uint16_t n : {13, 31, 32}) steps.push_back({n});
    steps.push_back({3, true, 0.0F, 0.0F});
    steps.push_back({12});
    steps.push_back({4, true, 0.0F, 0.0F});
    for (std::uint16_t n : {5, 6, 7, 8, 9, 10, 11, 14, 33, 34, 98}) steps.push_back({n});
    steps.push_back({4, true, 0.0F, 1.0F});
    steps.push_back({3, true, 0.0F, 0.0F});
    for (std::uint16_t n : {22, 23, 24, 25, 26, 27, 28, 29, 30, 14, 5, 9, 33, 34, 94, 13, 12, 96, 97}) {
        steps.push_back({n});
    }
    return steps;
}

// The host's view of the plug-in: its table, read as raw rows.
class Plugin {
public:
    Plugin() {
        module_ = dlopen(QORB_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) return;
        auto* entry = reinterpret_cast<HostRegister>(dlsym(module_, "RegisterTdxFunc"));
        if (entry == nullptr) return;
        void* table = nullptr;
        entry(&table);
        const auto* bytes = static_cast<const unsigned char*>(table);
        for (std::size_t offset = 0;; offset += 2 + sizeof(void*)) {
            std::uint16_t number = 0;
            HostCalcFunc function = nullptr;
            std::memcpy(&number, bytes + offset, 2);
            std::memcpy(&function, bytes + offset + 2, sizeof(void*));
            if (number == 0) break;
            if (number < std::size(functions_)) functions_[number] = function;
        }
    }
    bool loaded() const { return module_ != nullptr; }
    HostCalcFunc operator[](std::uint16_t number) const { return functions_[number]; }

private:
    void* module_ = nullptr;
    HostCalcFunc functions_[100] = {};
};

// One chart window: its series, the parameter series of its formula, and an
// output with guard zones for every step.
class Chart {
public:
    Chart(const qorb::testing::PriceSeries& prices, const std::vector<Step>& formula)
        : prices_(prices), formula_(formula) {
        const auto n = static_cast<std::size_t>(prices_.size());
        for (const Step& step : formula_) {
            b_.push_back(std::vector<float>(n, step.b));
            c_.push_back(std::vector<float>(n, step.c));
            outs_.push_back(std::vector<float>(kGuard + n + kGuard));
        }
    }

    // Runs the whole formula; returns the outputs (guards excluded).
    std::vector<std::vector<float>> Run(const Plugin& plugin) {
        const auto n = static_cast<std::size_t>(prices_.size());
        for (std::size_t s = 0; s < formula_.size(); ++s) {
            std::vector<float>& out = outs_[s];
            std::fill(out.begin(), out.end(), std::bit_cast<float>(kGuardBits));
            std::fill(out.begin() + kGuard, out.begin() + static_cast<std::ptrdiff_t>(kGuard + n), -777.0F);
            const Step& step = formula_[s];
            float* b = step.parameters ? b_[s].data() : prices_.low.data();
            float* c = step.parameters ? c_[s].data() : prices_.close.data();
            plugin[step.number](prices_.size(), out.data() + kGuard, prices_.high.data(), b, c);
        }
        std::vector<std::vector<float>> results;
        for (const auto& out : outs_) results.emplace_back(out.begin() + kGuard, out.end() - kGuard);
        return results;
    }

    // Whether every step left the floats around its output as they were.
    bool GuardsIntact() const {
        for (const auto& out : outs_) {
            for (std::size_t k = 0; k < kGuard; ++k) {
                if (std::bit_cast<std::uint32_t>(out[k]) != kGuardBits ||
                    std::bit_cast<std::uint32_t>(out[out.size() - 1 - k]) != kGuardBits) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    qorb::testing::PriceSeries prices_;
    const std::vector<Step>& formula_;
    std::vector<std::vector<float>> b_, c_, outs_;
};

// Four different series of different lengths, so that one window's calls
// meet bars another window loaded.
std::vector<qorb::testing::PriceSeries> Windows() {
    std::vector<qorb::testing::PriceSeries> series{qorb::testing::SamplePrices()};
    for (int t = 1; t < kThreads; ++t) series.push_back(qorb::testing::RandomWalk(300 + 170 * t, 40 + t));
    return series;
}

bool SameBits(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size() || std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(float)) != 0) {
            return false;
        }
    }
    return true;
}

bool Covers(const Plugin& plugin, const std::vector<Step>& formula) {
    for (const Step& step : formula) {
        if (plugin[step.number] == nullptr) return false;
    }
    return true;
}

TEST(OverlappingHost, FourWindowsAtOnceStayInsideTheirOutputs) {
    const Plugin plugin;
    ASSERT_TRUE(plugin.loaded()) << dlerror();
    const auto formula = FullFormula();
    ASSERT_TRUE(Covers(plugin, formula));
    const auto series = Windows();

    std::vector<Chart> charts;
    for (const auto& prices : series) charts.emplace_back(prices, formula);
    std::vector<int> intact(kThreads, 1);
    std::latch start(kThreads);  // all windows begin together, for the most overlap
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int round = 0; round < kRounds; ++round) {
                    charts[t].Run(plugin);
                    if (!charts[t].GuardsIntact()) intact[t] = 0;
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(intact[t]) << "window " << t << " wrote outside its output";
}

TEST(OverlappingHost, FormulasTakingTurnsMatchASingleThread) {
    const Plugin plugin;
    ASSERT_TRUE(plugin.loaded()) << dlerror();
    const auto formula = FullFormula();
    ASSERT_TRUE(Covers(plugin, formula));
    const auto series = Windows();

    std::vector<Chart> charts;
    for (const auto& prices : series) charts.emplace_back(prices, formula);
    std::vector<std::vector<std::vector<float>>> alone;
    for (Chart& chart : charts) alone.push_back(chart.Run(plugin));

    std::mutex turn;
    std::vector<int> same(kThreads, 1);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    const std::lock_guard whole(turn);
                    if (!SameBits(charts[t].Run(plugin), alone[t]) || !charts[t].GuardsIntact()) same[t] = 0;
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(same[t]) << "window " << t << " differs from a single thread";
}

}  // namespace
