// What an update of a growing series allocates: nothing, once the stream's
// lists have room (a live chart revises its forming bar many times a minute),
// and a few dozen list growths, not one per bar, while the series grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qorb/stream.h"
#include "tests/history/allocation_count.h"
#include "tests/stream/growing_series.h"

namespace qorb {
namespace {

using testing::PriceSeries;

struct Case {
    const char* name;
    PriceSeries (*make)(std::size_t bars, std::uint32_t seed);
    ZoneMode zoneMode;
    std::int32_t strokeRule;
};

// Every generated shape, both zone modes, two stroke rule sets.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const testing::GrowingShape& shape : testing::GrowingShapes()) {
        for (const ZoneMode mode : {ZoneMode::kPerSegment, ZoneMode::kWholeRange}) {
            for (const std::int32_t rule : {0, 7}) cases.push_back({shape.name, shape.make, mode, rule});
        }
    }
    return cases;
}

Options OptionsOf(const Case& c) {
    Options options;
    options.zoneMode = c.zoneMode;
    options.strokeRule = static_cast<StrokeRule>(c.strokeRule);
    return options;
}

std::string Name(const Case& c) {
    return std::string(c.name) + (c.zoneMode == ZoneMode::kWholeRange ? " whole range" : " per segment") + " rule " +
           std::to_string(c.strokeRule);
}

// A forming bar revised back and forth between a few prices, each of which
// moves the structure (a new extreme either way, and back inside): once every
// list has held the largest of these analyses, a revision allocates nothing,
// the segment and major segment markings that run again on it included.
TEST(StreamAllocations, ARevisionOfTheFormingBarAllocatesNothing) {
    for (const Case& c : Cases()) {
        const PriceSeries p = c.make(3000, 11);
        Stream stream(OptionsOf(c));
        stream.Append(p.high, p.low, p.close);
        const float high = p.high.back(), low = p.low.back();
        const float range = std::max(high - low, 1.0F);
        const float revisions[][3] = {
            {high + 20 * range, low, high + 19 * range},      // a new high far out
            {high, low - 20 * range, low - 19 * range},       // a new low far out
            {high, low, (high + low) / 2},                    // back inside
            {high + 3 * range, low + 2 * range, high + 3 * range},
        };
        auto reviseAll = [&] {
            for (const auto& r : revisions) stream.ReviseLast(r[0], r[1], r[2]);
        };
        for (int warm = 0; warm < 3; ++warm) reviseAll();
        const std::size_t before = testing::Allocations();
        for (int round = 0; round < 5; ++round) reviseAll();
        EXPECT_EQ(testing::Allocations() - before, 0U) << Name(c);
    }
}

// Appending bar by bar, the lists grow by doubling: over 3,000 appends from
// 3,000 bars on, each of a few dozen lists grows about once (and whole-range
// zones keep a copy of their walk every 32 legs), so 41 to 53 of the appends
// allocate at all, whatever the shape. An allocation on every append that
// adds a leg shows as hundreds: the zone builder's running maxima of the legs
// once reserved exactly the legs there were, and made 267.
TEST(StreamAllocations, AppendsAllocateOnlyWhenAListGrows) {
    for (const Case& c : Cases()) {
        const PriceSeries p = c.make(6000, 12);
        Stream stream(OptionsOf(c));
        const std::size_t half = p.high.size() / 2;
        stream.Append(std::span(p.high).first(half), std::span(p.low).first(half), std::span(p.close).first(half));
        std::size_t allocating = 0, allocations = 0;
        for (std::size_t k = half; k < p.high.size(); ++k) {
            const std::size_t before = testing::Allocations();
            stream.Append(p.high[k], p.low[k], p.close[k]);
            const std::size_t made = testing::Allocations() - before;
            allocations += made;
            allocating += made > 0 ? 1 : 0;
        }
        EXPECT_LT(allocating, 100U) << Name(c) << ": " << allocations << " allocations";
    }
}

}  // namespace
}  // namespace qorb
