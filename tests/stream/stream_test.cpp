// The analysis of a growing series against a batch analysis of every prefix,
// bit for bit: every column (values and which positions hold one), every
// record and the state, after every append and after revisions of the last bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "qorb/stream.h"
#include "tests/stream/growing_series.h"
#include "tests/support/sample_data.h"

namespace qorb {
namespace {

using testing::PriceSeries;

// Floats compared by their bits: -0 is not 0, and a NaN equals itself.
bool SameBits(std::span<const float> a, std::span<const float> b) {
    // The empty check keeps memcmp from being called when there are no floats, so an empty span's
    // data pointer is never passed to it; a size difference fails before any bytes are read.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Holds the full result of Read to a batch analysis. Each ASSERT leaves only this helper, so once
// one list differs the later lists are not compared.
void ExpectSameAnalysis(const Analysis& batch, const Analysis& streamed, const std::string& where) {
    ASSERT_EQ(batch.bars, streamed.bars) << where;
    ASSERT_EQ(batch.columns.size(), streamed.columns.size()) << where;
    // Columns are matched by position, so their order must agree as well as their names.
    for (std::size_t i = 0; i < batch.columns.size(); ++i) {
        const BarColumn& a = batch.columns[i];
        const BarColumn& b = streamed.columns[i];
        ASSERT_EQ(a.name, b.name) << where;
        // Bit comparison, so a -0 against a 0, or a NaN in only one column, counts as a
        // difference.
        ASSERT_TRUE(SameBits(a.values, b.values)) << where << " column " << a.name;
        ASSERT_EQ(a.written, b.written) << where << " column " << a.name;
    }
    ASSERT_EQ(batch.fractals, streamed.fractals) << where;
    ASSERT_EQ(batch.strokes, streamed.strokes) << where;
    ASSERT_EQ(batch.segments, streamed.segments) << where;
    ASSERT_EQ(batch.zones, streamed.zones) << where;
    ASSERT_EQ(batch.majorSegments, streamed.majorSegments) << where;
    ASSERT_EQ(batch.majorZones, streamed.majorZones) << where;
    ASSERT_EQ(batch.state, streamed.state) << where;
}

// The records the stream shows without a Read, against the batch analysis.
void ExpectSameRecords(const Analysis& batch, const Stream& stream, const std::string& where) {
    // Unlike ExpectSameAnalysis, this reads the stream's accessors directly and does not compare
    // columns.
    ASSERT_EQ(stream.Bars(), batch.bars) << where;
    ASSERT_TRUE(std::ranges::equal(stream.Fractals(), batch.fractals)) << where;
    ASSERT_TRUE(std::ranges::equal(stream.Strokes(), batch.strokes)) << where;
    ASSERT_TRUE(std::ranges::equal(stream.Segments(), batch.segments)) << where;
    ASSERT_TRUE(std::ranges::equal(stream.Zones(), batch.zones)) << where;
    ASSERT_TRUE(std::ranges::equal(stream.MajorSegments(), batch.majorSegments)) << where;
    ASSERT_TRUE(std::ranges::equal(stream.MajorZones(), batch.majorZones)) << where;
    ASSERT_EQ(stream.State(), batch.state) << where;
}

// Every list equals the one before below its changed index.
template <class T>
void ExpectUnchangedBelow(std::span<const T> before, std::span<const T> after, std::size_t changed,
                          const std::string& where) {
    // Precondition: the changed index lies within both lists, since the loop below indexes both.
    // For example, with 5 strokes before, 6 after and a changed index of 4, indices 0 to 3 must
    // match.
    ASSERT_LE(changed, std::min(before.size(), after.size()) + 0) << where;
    for (std::size_t i = 0; i < changed; ++i) ASSERT_EQ(before[i], after[i]) << where << " index " << i;
    // A changed index equal to both sizes means the lists are the same length and nothing in them
    // changed.
    if (changed == before.size() && changed == after.size()) return;
    // Below the index nothing changed; at it something did (or a list grew or shrank).
    ASSERT_TRUE(changed < before.size() || changed < after.size()) << where;
}

TEST(Stream, RevisionBeforeAnyBarIsRefused) {
    Stream stream;
    // A revision needs a last bar, so on an empty stream it is a logic error.
    EXPECT_THROW(stream.ReviseLast(1.0F, 1.0F, 1.0F), std::logic_error);
    const std::vector<float> three(3, 1.0F), two(2, 1.0F);
    // Arrays of unequal length (3, 2, 3) are refused, and the Bars check below shows that no bar
    // was added.
    EXPECT_THROW(stream.Append(three, two, three), std::invalid_argument);
    EXPECT_EQ(stream.Bars(), 0U);
}

TEST(Stream, EveryPrefixOfTheSampleUnderEveryOptionSet) {
    const PriceSeries& sample = testing::SamplePrices();
    // At most 300 bars, because each prefix is analysed again from scratch under all 72 option
    // sets.
    const std::size_t n = std::min<std::size_t>(sample.high.size(), 300);
    for (int rule = 0; rule < 9; ++rule) {
        for (int separation = 0; separation < 4; ++separation) {
            for (int mode = 0; mode < 2; ++mode) {
                const Options options{static_cast<StrokeRule>(rule), static_cast<SeparationTest>(separation),
                                      static_cast<ZoneMode>(mode)};
                Stream stream(options);
                // Starts from the empty analysis of a fresh stream, so the first bar's change is
                // measured against empty lists.
                Analysis before = stream.Read();
                for (std::size_t k = 0; k < n; ++k) {
                    stream.Append(sample.high[k], sample.low[k], sample.close[k]);
                    const std::string where = "options " + std::to_string(rule) + "/" + std::to_string(separation) +
                                              "/" + std::to_string(mode) + " after bar " + std::to_string(k);
                    const std::span<const float> h(sample.high.data(), k + 1), l(sample.low.data(), k + 1),
                        c(sample.close.data(), k + 1);
                    const Analysis batch = Analyze(h, l, c, options);
                    ExpectSameRecords(batch, stream, where);
                    const StreamChange& change = stream.LastChange();
                    // LastChange gives the first changed stroke and zone; everything below those
                    // indices must equal the previous prefix's batch result.
                    ExpectUnchangedBelow<Move>(before.strokes, batch.strokes, change.strokes, where);
                    ExpectUnchangedBelow<Zone>(before.zones, batch.zones, change.zones, where);
                    // The full Read comparison is costly, so it runs only at bars 0, 37, 74, … and
                    // at the last bar.
                    if (k % 37 == 0 || k + 1 == n) ExpectSameAnalysis(batch, stream.Read(), where);
                    before = batch;
                }
            }
        }
    }
}

TEST(Stream, RevisionsOfTheLastBarAndChunks) {
    // Seeded once with a fixed value and shared by every seed and rule, so the chunk sizes are
    // deterministic but differ from one loop to the next.
    std::mt19937 random(7);
    for (std::uint32_t seed : {1U, 2U, 3U}) {
        const PriceSeries walk = testing::RandomWalk(700, seed);
        for (int rule : {0, 3, 7}) {
            const Options options{static_cast<StrokeRule>(rule), SeparationTest::kBothClear,
                                  seed == 2 ? ZoneMode::kWholeRange : ZoneMode::kPerSegment};
            Stream stream(options);
            std::vector<float> h, l, c;
            std::size_t k = 0;
            while (k < walk.high.size()) {
                // One time in five a chunk of 1 to 20 bars goes in one Append; otherwise a single
                // bar does.
                const std::size_t chunk = random() % 5 == 0 ? 1 + random() % 20 : 1;
                // The end is clamped so that the last chunk stops at the walk's last bar.
                const std::size_t end = std::min(walk.high.size(), k + chunk);
                stream.Append(std::span(walk.high).subspan(k, end - k), std::span(walk.low).subspan(k, end - k),
                              std::span(walk.close).subspan(k, end - k));
                // The vectors h, l and c mirror every bar given to the stream, for the batch
                // analyses.
                h.insert(h.end(), walk.high.begin() + k, walk.high.begin() + end);
                l.insert(l.end(), walk.low.begin() + k, walk.low.begin() + end);
                c.insert(c.end(), walk.close.begin() + k, walk.close.begin() + end);
                k = end;
                // A bar still forming: its range widens, then it closes as the walk has it.
                for (int r = 0; r < 3 && random() % 3 == 0; ++r) {
                    // The widening is one of 0, 0.05, … 0.30. For example, a draw of 4 gives a
                    // widening of 0.2: the high rises by 0.2 and the low falls by 0.1.
                    const float widen = 0.05F * static_cast<float>(random() % 7);
                    const float high = h.back() + widen, low = l.back() - widen * 0.5F;
                    stream.ReviseLast(high, low, c.back());
                    // These are copies, so h and l keep the closed bar for the final revision.
                    std::vector<float> rh = h, rl = l;
                    rh.back() = high;
                    rl.back() = low;
                    const std::string where = "seed " + std::to_string(seed) + " rule " + std::to_string(rule) +
                                              " revised bar " + std::to_string(k - 1);
                    ExpectSameRecords(Analyze(rh, rl, c, options), stream, where);
                }
                // This always restores the bar as the walk has it, even after zero revisions, so
                // the stream matches h, l and c before the check.
                stream.ReviseLast(h.back(), l.back(), c.back());
                const std::string where =
                    "seed " + std::to_string(seed) + " rule " + std::to_string(rule) + " bar " + std::to_string(k - 1);
                const Analysis batch = Analyze(h, l, c, options);
                ExpectSameRecords(batch, stream, where);
                // This holds when the last chunk ended on or passed a multiple of 101. For
                // example, k = 205 with a chunk of 4 gives 205 % 101 = 3 < 4, since bar 202 was
                // crossed. So the full comparison runs about every 101 bars whatever the chunk
                // sizes are.
                if (k % 101 < chunk) ExpectSameAnalysis(batch, stream.Read(), where);
            }
        }
    }
}

// Where each list of `after` first differs from `before`, as LastChange says it.
template <class T>
std::size_t FirstDifference(const std::vector<T>& before, const std::vector<T>& after) {
    // mismatch stops at the shorter list's end, so when one list extends the other the result is
    // the shorter length, and equal lists give their size.
    return static_cast<std::size_t>(std::ranges::mismatch(before, after).in1 - before.begin());
}
StreamChange ChangeBetween(const Analysis& before, const Analysis& after) {
    // Aggregate initialisation: the order fractals, strokes, segments, zones, major segments,
    // major zones must follow StreamChange's member order.
    return {FirstDifference(before.fractals, after.fractals),
            FirstDifference(before.strokes, after.strokes),
            FirstDifference(before.segments, after.segments),
            FirstDifference(before.zones, after.zones),
            FirstDifference(before.majorSegments, after.majorSegments),
            FirstDifference(before.majorZones, after.majorZones)};
}

// Every generated shape under every option set: after every new bar and
// every revision of a bar still forming, the records and the state equal a
// batch analysis of the prefix, and LastChange says where each list first
// differs from the one before.
// One test per shape, so that they run side by side.
class GeneratedShape : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GeneratedShape, EveryPrefixUnderEveryOptionSet) {
    const std::size_t n = 260;
    {
        const testing::GrowingShape& shape = testing::GrowingShapes()[GetParam()];
        const PriceSeries target = shape.make(n, 11);
        for (int rule = 0; rule < 9; ++rule) {
            for (int separation = 0; separation < 4; ++separation) {
                for (int mode = 0; mode < 2; ++mode) {
                    const Options options{static_cast<StrokeRule>(rule), static_cast<SeparationTest>(separation),
                                          static_cast<ZoneMode>(mode)};
                    // rule*8 + separation*2 + mode gives each of the 72 option sets its own seed,
                    // from 0 to 71.
                    std::mt19937 random(static_cast<std::uint32_t>(rule * 8 + separation * 2 + mode));
                    testing::FedStream fed(options);
                    const Stream& stream = fed.stream;
                    const PriceSeries& grown = fed.series;
                    Analysis before = stream.Read();
                    // Batch-analyses fed.series and holds the stream to it. It then compares
                    // LastChange with the first differences from the previous check's batch, which
                    // is why every Append and ReviseLast is followed by its own check.
                    auto check = [&](const std::string& where) {
                        const Analysis batch = Analyze(grown.high, grown.low, grown.close, options);
                        ExpectSameRecords(batch, stream, where);
                        ASSERT_EQ(stream.LastChange(), ChangeBetween(before, batch)) << where;
                        before = batch;
                    };
                    for (std::size_t k = 0; k < n; ++k) {
                        const std::string where = std::string(shape.name) + " options " + std::to_string(rule) + "/" +
                                                  std::to_string(separation) + "/" + std::to_string(mode) +
                                                  " bar " + std::to_string(k);
                        // One bar in four is first given as a bar still forming.
                        if (random() % 4 == 0) {
                            const auto forming =
                                testing::FormingBar(target.high[k], target.low[k], target.close[k], random);
                            // Bar 0 always takes this branch; otherwise each branch has an even
                            // chance.
                            if (random() % 2 == 0 || k == 0) {
                                fed.Append(forming.high, forming.low, forming.close);
                            } else {
                                // Appended as it closes, then revised while still forming.
                                fed.Append(target.high[k], target.low[k], target.close[k]);
                                check(where + " appended");
                                // A failed ASSERT inside the lambda leaves only the lambda, so the
                                // test returns here to stop at the first difference.
                                if (HasFatalFailure()) return;
                                fed.ReviseLast(forming.high, forming.low, forming.close);
                            }
                            check(where + " forming");
                            if (HasFatalFailure()) return;
                            // Closes the forming bar at the target's prices; the check that
                            // follows sees this revision as the last change.
                            fed.ReviseLast(target.high[k], target.low[k], target.close[k]);
                        } else {
                            fed.Append(target.high[k], target.low[k], target.close[k]);
                        }
                        check(where);
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

// One test per shape. gtest allows only letters, digits and underscores in a parameter name, so
// each '-' in a shape name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Stream, GeneratedShape, ::testing::Range<std::size_t>(0, testing::GrowingShapes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = testing::GrowingShapes()[info.param].name;
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace qorb
