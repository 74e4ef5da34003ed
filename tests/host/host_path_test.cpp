// The host's own path: load the built plug-in, register, walk the table as
// raw bytes, and call the functions with arrays.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/sample_data.h"
#include "tests/support/table_checks.h"

namespace {

// What a foreign host knows: a 2-byte number followed by a pointer, packed.
using HostCalcFunc = void (*)(std::int32_t, float*, float*, float*, float*);
using HostRegister = std::int32_t (*)(void**);

// One table row, decoded. Its two fields are filled by separate memcpy calls because the table
// packs the pointer at byte 2, which is unaligned. This struct is not packed, so the table must
// never be read through a Row pointer.
struct Row {
    std::uint16_t number;
    HostCalcFunc function;
};

class HostPath : public ::testing::Test {
protected:
    // Runs once for the whole suite, so every test shares the loaded module, the table pointer and
    // the decoded rows. An ASSERT failing here only leaves this function early, and the tests then
    // see an empty rows_.
    static void SetUpTestSuite() {
        module_ = dlopen(QORB_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        auto* entry = reinterpret_cast<HostRegister>(dlsym(module_, "RegisterTdxFunc"));
        ASSERT_NE(entry, nullptr);
        // The first registration must report 1 and fill table_ with the table's address.
        ASSERT_EQ(entry(&table_), 1);
        // again starts out equal to table_, so the next two checks prove that a repeated
        // registration reports 0 and leaves the caller's pointer on the same table.
        void* again = table_;
        EXPECT_EQ(entry(&again), 0);
        EXPECT_EQ(again, table_);
        const auto* bytes = static_cast<const unsigned char*>(table_);
        // The row stride is 2 + sizeof(void*). With 8-byte pointers, row k has its number at byte
        // 10k and its function at byte 10k + 2. The loop has no bound of its own and stops only at
        // a row numbered 0.
        for (std::size_t offset = 0;; offset += 2 + sizeof(void*)) {
            Row row{};
            std::memcpy(&row.number, bytes + offset, 2);
            std::memcpy(&row.function, bytes + offset + 2, sizeof(void*));
            // The terminator row has number 0 and must carry a null function; it is not kept in
            // rows_.
            if (row.number == 0) {
                EXPECT_EQ(row.function, nullptr);
                break;
            }
            rows_.push_back(row);
        }
    }

    // Linear search in table order. It returns nullptr for a number the table lacks, and Call
    // turns that into a test failure rather than a call.
    static HostCalcFunc Function(std::uint16_t number) {
        for (const Row& row : rows_) {
            if (row.number == number) return row.function;
        }
        return nullptr;
    }

    // The inputs are taken by value because the plug-in takes non-const float pointers, so any
    // write lands on a copy. out matches a.size(), not dataLen, and starts at -777 everywhere; a
    // slot at or past dataLen that still reads -777 shows the function wrote nothing there.
    static std::vector<float> Call(std::uint16_t number, std::vector<float> a, std::vector<float> b,
                                   std::vector<float> c, std::int32_t dataLen) {
        std::vector<float> out(a.size(), -777.0F);
        HostCalcFunc f = Function(number);
        EXPECT_NE(f, nullptr) << number;
        // Skipping the call on a null function keeps a missing number a reported failure instead
        // of a crash.
        if (f != nullptr) f(dataLen, out.data(), a.data(), b.data(), c.data());
        return out;
    }

    // Calls `number` through the plug-in and on `mine`, a context of the
    // test's own; the two outputs must agree bit for bit.
    static std::vector<float> Both(qorb::detail::AnalysisContext& mine, std::uint16_t number, std::int32_t dataLen,
                                   const std::vector<float>& a, const std::vector<float>& b,
                                   const std::vector<float>& c) {
        const auto host = Call(number, a, b, c, dataLen);
        const auto direct = qorb::testing::CallFunction(mine, number, dataLen, a, b, c);
        EXPECT_EQ(host.size(), direct.size());
        EXPECT_EQ(0, std::memcmp(host.data(), direct.data(), host.size() * sizeof(float))) << number;
        return host;
    }

    // Calls through the plug-in, as the shared checks drive them.
    static qorb::testing::TableCall ThroughThePlugIn() {
        // Reorders the shared checks' arguments (number, dataLen, a, b, c) into Call's order
        // (number, a, b, c, dataLen).
        return [](std::uint16_t number, std::int32_t dataLen, const std::vector<float>& a, const std::vector<float>& b,
                  const std::vector<float>& c) { return Call(number, a, b, c, dataLen); };
    }

    // These statics outlive each test. The module is never closed, so the plug-in's process-wide
    // context carries state from one test into the next.
    static inline void* module_ = nullptr;
    static inline void* table_ = nullptr;
    static inline std::vector<Row> rows_;
};

// Table order must equal both the expected list of function numbers and the registry's own order,
// and every row must hold an address.
TEST_F(HostPath, TableHoldsEveryFunctionNumberAscendingWithAddresses) {
    ASSERT_FALSE(rows_.empty());
    std::vector<std::uint16_t> numbers;
    for (const Row& row : rows_) {
        numbers.push_back(row.number);
        EXPECT_NE(row.function, nullptr) << row.number;
    }
    EXPECT_EQ(numbers, qorb::testing::AllFunctionNumbers());
    // Every row of the registry reaches the host and nothing else does.
    std::vector<std::uint16_t> registered;
    for (const qorb::detail::FunctionInfo& f : qorb::detail::Functions()) registered.push_back(f.number);
    EXPECT_EQ(numbers, registered);
}

TEST_F(HostPath, OutputsMatchTheLibraryOnAContextOfItsOwn) {
    // The plug-in's process-wide context and a private context run the same
    // call sequence and must agree bit for bit.
    const auto& prices = qorb::testing::SamplePrices();
    // mine is fresh while the plug-in's context already holds whatever earlier tests left.
    // Matching outputs therefore need each function's result to depend only on this loop's call
    // sequence.
    qorb::detail::AnalysisContext mine;
    const std::int32_t n = prices.size();
    for (const qorb::detail::FunctionInfo& f : qorb::detail::Functions()) {
        if (f.number == 92) continue;  // the clock
        const auto host = Call(f.number, prices.high, prices.low, prices.close, n);
        const auto direct = qorb::testing::CallFunction(mine, f.number, n, prices.high, prices.low, prices.close);
        // ASSERT stops at the first mismatch, because every later call would build on diverging
        // state.
        ASSERT_EQ(0, std::memcmp(host.data(), direct.data(), host.size() * sizeof(float))) << f.number;
    }
}

TEST_F(HostPath, ShrinkingLoadsAndReaders) { qorb::testing::ExpectShrinkingLoadsLeaveSlotsBeyond(ThroughThePlugIn()); }

TEST_F(HostPath, StrokesForEveryRuleSetInOneCallOrAfterFunctionOne) {
    // Function 94 takes the rule set from the closes and the separation rule
    // from the lows, element 0 of each, truncated; function 2 reads the same
    // elements. Rule set 9 lies outside the table.
    const auto& prices = qorb::testing::SamplePrices();
    const std::int32_t n = prices.size();
    // Rule sets 0 to 9, each also tried with a half added; 3.5, for instance, must act as 3. The
    // zone values 0.75, 2.75 and 3.75 check truncation of the separation rule in the same way.
    for (std::int32_t rule = 0; rule <= 9; ++rule) {
        for (float zone : {0.0F, 0.75F, static_cast<float>(rule % 4), 2.75F, 3.75F}) {
            for (float fraction : {0.0F, 0.5F}) {
                SCOPED_TRACE(::testing::Message() << "rule set " << rule + fraction << ", separation rule " << zone);
                auto lows = prices.low;
                auto closes = prices.close;
                lows[0] = zone;
                closes[0] = static_cast<float>(rule) + fraction;
                // together comes from the plug-in's long-lived context, direct from the fresh
                // context once; both must agree bit for bit.
                const auto together = Call(94, prices.high, lows, closes, n);
                qorb::detail::AnalysisContext once;
                const auto direct = qorb::testing::CallFunction(once, 94, n, prices.high, lows, closes);
                ASSERT_EQ(0, std::memcmp(together.data(), direct.data(), together.size() * sizeof(float)));
                // Loading with function 1 and then calling function 2 on the same series must
                // reproduce the one-call result of 94, first through the plug-in and then on
                // another fresh context.
                Call(1, prices.high, lows, closes, n);
                EXPECT_EQ(Call(2, prices.high, lows, closes, n), together);
                qorb::detail::AnalysisContext twice;
                qorb::testing::CallFunction(twice, 1, n, prices.high, lows, closes);
                EXPECT_EQ(qorb::testing::CallFunction(twice, 2, n, prices.high, lows, closes), together);
            }
        }
    }
}

// Checks each zone's ordering: rangeLow ≤ bandBottom ≤ bandMid ≤ bandTop ≤ rangeHigh, at least two
// legs, and 1 ≤ startIndex < endIndex ≤ bars. An empty list passes.
void ExpectZonesHold(const std::vector<qorb::detail::ZoneRecord>& zones, std::int32_t bars, const char* what) {
    for (const qorb::detail::ZoneRecord& z : zones) {
        EXPECT_LE(z.rangeLow, z.bandBottom) << what;
        EXPECT_LE(z.bandBottom, z.bandMid) << what;
        EXPECT_LE(z.bandMid, z.bandTop) << what;
        EXPECT_LE(z.bandTop, z.rangeHigh) << what;
        EXPECT_GE(z.legCount, 2) << what;
        EXPECT_LT(z.startIndex, z.endIndex) << what;
        EXPECT_GE(z.startIndex, 1) << what;
        EXPECT_LE(z.endIndex, bars) << what;
    }
}

// The whole analysis as a host formula runs it, through the plug-in and on a
// context of the test's own: the outputs agree bit for bit, and the private
// context shows the zones behind them.
TEST_F(HostPath, StandardFormulaOnTheRealPrices) {
    qorb::detail::AnalysisContext mine;
    const auto& prices = qorb::testing::SamplePrices();
    const std::int32_t n = prices.size();
    // Series ten slots longer than the chart: nothing may be written past it.
    auto padded = [n](std::vector<float> v) { v.resize(static_cast<std::size_t>(n) + 10, 0.0F); return v; };
    const auto high = padded(prices.high), low = padded(prices.low), close = padded(prices.close);
    auto parameter = [n](float value) { return std::vector<float>(static_cast<std::size_t>(n) + 10, value); };
    const auto none = parameter(0);

    std::size_t segmentZones = 0, majorZones = 0;
    // Eighteen runs, nine rule sets by two modes. Each run reloads with function 1, then calls 2
    // with the rule set in the third series, 3, and 4 with the mode in the third series.
    for (std::int32_t rule = 0; rule <= 8; ++rule) {
        for (float mode : {0.0F, 1.0F}) {
            SCOPED_TRACE(::testing::Message() << "rule set " << rule << ", mode " << mode);
            Both(mine, 1, n, high, low, close);
            Both(mine, 2, n, none, parameter(0), parameter(static_cast<float>(rule)));
            Both(mine, 3, n, none, none, none);
            Both(mine, 4, n, none, none, parameter(mode));
            // Zones are sampled after function 4 as segment zones and after function 23 as major
            // zones.
            segmentZones += mine.zones.size();
            ExpectZonesHold(mine.zones, n, "segment zones");
            for (std::uint16_t number : {5, 6, 7, 8, 9, 10, 11, 14, 33, 34}) {
                const auto out = Both(mine, number, n, none, none, none);
                for (std::size_t i = static_cast<std::size_t>(n); i < out.size(); ++i) {
                    ASSERT_EQ(out[i], -777.0F) << number;
                }
            }
            const auto major = Both(mine, 22, n, none, none, none);
            for (std::size_t i = static_cast<std::size_t>(n); i < major.size(); ++i) ASSERT_EQ(major[i], -777.0F);
            Both(mine, 23, n, none, none, none);
            majorZones += mine.zones.size();
            ExpectZonesHold(mine.zones, n, "major zones");
            if (rule == 6) {
                // Only the finest strokes give this chart enough segments for a major structure.
                EXPECT_TRUE(std::count(major.begin(), major.end(), 1.0F) > 0);
                EXPECT_TRUE(std::count(major.begin(), major.end(), -1.0F) > 0);
                EXPECT_FALSE(mine.zones.empty());
            }
            for (std::uint16_t number : {24, 25, 26, 27, 28, 29, 30, 14}) {
                const auto out = Both(mine, number, n, none, none, none);
                for (std::size_t i = static_cast<std::size_t>(n); i < out.size(); ++i) {
                    ASSERT_EQ(out[i], -777.0F) << number;
                }
            }
            Both(mine, 98, n, none, none, none);
        }
    }
    // 18U * 2 is 36, so the eighteen runs must average more than two segment zones each.
    EXPECT_GT(segmentZones, 18U * 2);
    EXPECT_GT(majorZones, 0U);
}

TEST_F(HostPath, ZonesOfALongerSeriesMeetAShorterCall) {
    qorb::detail::AnalysisContext mine;
    // A 300-bar walk from seed 9 is carried through the stages, so that at least one zone ends
    // past bar 120.
    const auto walk = qorb::testing::RandomWalk(300, 9);
    const std::vector<float> none(300, 0.0F);
    Both(mine, 1, 300, walk.high, walk.low, walk.close);
    Both(mine, 2, 300, none, none, none);
    Both(mine, 3, 300, none, none, none);
    Both(mine, 4, 300, none, none, none);
    // Copied here so that the check receives the zones as they stood after the 300-bar run,
    // whatever the 120-bar reload then does to mine.zones.
    const std::vector<qorb::detail::ZoneRecord> zones = mine.zones;
    ASSERT_TRUE(std::any_of(zones.begin(), zones.end(), [](const qorb::detail::ZoneRecord& z) { return z.endIndex > 120; }));
    Both(mine, 1, 120, walk.high, walk.low, walk.close);
    qorb::testing::ExpectFillsClipZonesToAShorterLoad(
        [&mine](std::uint16_t number, std::int32_t dataLen, const std::vector<float>& a, const std::vector<float>& b,
                const std::vector<float>& c) { return Both(mine, number, dataLen, a, b, c); },
        zones, 120, 300);
}

TEST_F(HostPath, SegmentsAndCandidatesOnRealAndRandomSeries) {
    // Functions 1, 2, 3, 98 and 12 through the plug-in agree with the same
    // calls on a private context, for every stroke rule set.
    std::vector<qorb::testing::PriceSeries> series = {qorb::testing::SamplePrices()};
    // The shipped prices plus three 900-bar walks from seeds 21 to 23.
    for (std::uint32_t seed = 21; seed <= 23; ++seed) series.push_back(qorb::testing::RandomWalk(900, seed));
    for (const auto& prices : series) {
        const std::int32_t n = prices.size();
        const std::vector<float> none(static_cast<std::size_t>(n), 0.0F);
        for (std::int32_t rule = 0; rule <= 8; ++rule) {
            const auto ruleSeries = qorb::testing::ParameterSeries(n, static_cast<float>(rule));
            // A fresh private context for each rule set, while the plug-in keeps one context
            // throughout. Reloading both with function 1 and then calling 2 puts them on equal
            // footing before the compared calls.
            qorb::detail::AnalysisContext mine;
            Call(1, prices.high, prices.low, prices.close, n);
            qorb::testing::CallFunction(mine, 1, n, prices.high, prices.low, prices.close);
            Call(2, none, none, ruleSeries, n);
            qorb::testing::CallFunction(mine, 2, n, none, none, ruleSeries);
            int ends = 0;
            for (std::uint16_t number : {3, 98, 12}) {
                const auto host = Call(number, none, none, none, n);
                const auto direct = qorb::testing::CallFunction(mine, number, n, none, none, none);
                ASSERT_EQ(0, std::memcmp(host.data(), direct.data(), host.size() * sizeof(float)))
                    << number << " rule set " << rule;
                if (number == 3) {
                    // Only function 3's output is counted, for values of exactly 1 or -1. Each
                    // rule set must yield at least one on every series.
                    for (float v : host) ends += v == 1.0F || v == -1.0F;
                }
            }
            EXPECT_GT(ends, 0) << "rule set " << rule;
        }
    }
}

}  // namespace
