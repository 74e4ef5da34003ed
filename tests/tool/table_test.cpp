// The table writer's fast paths against the plain forms they replace: numbers
// through the integer path and fmt's compiled format against FormatNumber,
// borrowed columns and dates printed from their times against owned copies,
// compacted columns bit for bit against the floats they came from, the
// price file columns a command leaves out, and counts and bar numbers past
// 2^24, where a float no longer holds every whole number.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/qorb/analysis.h"
#include "tools/qorb/scan.h"
#include "tools/qorb/structure.h"
#include "tools/qorb/table.h"

namespace qorb::tool {
namespace {

// Both helpers write into a string stream and hand back the whole text, so two tables can be
// compared as a single string. WriteCsv is used here and WriteJson in Json below.
std::string Csv(const std::vector<Column>& columns) {
    std::ostringstream out;
    WriteCsv(out, columns);
    return out.str();
}

std::string Json(const std::vector<Column>& columns) {
    std::ostringstream out;
    WriteJson(out, columns);
    return out.str();
}

// Whole numbers both sides of the integer path's limit, signed zeros, fractions,
// the extremes, infinities, NaN, and a spread of random bit patterns.
std::vector<float> Awkward() {
    // Kept in a name so that both signs of infinity can be listed.
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = {0.0F, -0.0F, 1.0F, -1.0F, 2.0F, -2.0F, 10.0F, -100.0F, 999999.0F, -999999.0F,
                                 1e6F, -1e6F, 16777216.0F, 1e15F, 1e16F, 3e38F, 127.49F, 0.1F, 1e-5F, -3.25F,
                                 std::numeric_limits<float>::denorm_min(), inf, -inf,
                                 std::numeric_limits<float>::quiet_NaN()};
    // The fixed seed 7 makes the random patterns repeat on every run, so a failure can be
    // reproduced. Bit-casting raw 32-bit words reaches NaN payloads, denormals and huge exponents
    // that decimal literals seldom hit.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    return values;
}

TEST(Table, NumbersAreWrittenAsFormatNumberWritesThem) {
    const std::vector<float> values = Awkward();
    std::string want = "x\n";
    // The expected text is the header followed by one FormatNumber line per value. Whatever
    // shortcut WriteCsv takes must give the same characters for every value, including NaN and the
    // infinities.
    for (const float v : values) want += FormatNumber(v) + "\n";
    EXPECT_EQ(Csv({Column::Numbers("x", values)}), want);
}

TEST(Table, BorrowedColumnsWriteWhatOwnedCopiesWrite) {
    const std::vector<float> values = Awkward();
    // Every third row (k = 0, 3, 6, ...) is marked unwritten in the borrowed column and set to NaN
    // in the owned copy. An unwritten row must therefore print exactly as a NaN does, in both CSV
    // and JSON.
    std::vector<std::uint8_t> written(values.size(), 1);
    std::vector<float> masked = values;
    for (std::size_t k = 0; k < values.size(); k += 3) {
        written[k] = 0;
        masked[k] = std::numeric_limits<float>::quiet_NaN();
    }
    // Column a tests borrowing alone. Column b adds the written mask on top of borrowing.
    const std::vector<Column> owned = {Column::Numbers("a", values), Column::Numbers("b", masked)};
    const std::vector<Column> borrowed = {Column::BorrowedNumbers("a", values),
                                          Column::BorrowedNumbers("b", values, written)};
    EXPECT_EQ(Csv(borrowed), Csv(owned));
    EXPECT_EQ(Json(borrowed), Json(owned));
}

TEST(Table, CompactedColumnsHoldEveryValueBitForBit) {
    struct Case {
        const char* what;
        std::vector<float> values;
        bool compacts;
    };
    std::vector<float> marks, distinct256, distinct257;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int k = 0; k < 5000; ++k) {
        // 7919 mod 8 is 7, which shares no factor with 8. So (k * 7919) % 8 visits all eight marks
        // in each run of eight rows: k = 1 gives index 7 (NaN), k = 2 gives 6 (-0.0).
        marks.push_back(std::vector<float>{0.0F, 1.0F, -1.0F, 2.0F, -10.0F, 100.0F, -0.0F, nan}[(k * 7919) % 8]);
        // k % 256 + 0.5 gives exactly 256 distinct values, and k % 257 gives 257. The cases expect
        // the first to compact and the second not, which places the limit between them.
        distinct256.push_back(static_cast<float>(k % 256) + 0.5F);
        distinct257.push_back(static_cast<float>(k % 257) + 0.5F);
    }
    const std::vector<Case> cases = {
        {"marks, signed zeros and NaN", marks, true},
        {"256 values", distinct256, true},
        {"257 values", distinct257, false},
        {"prices", Awkward(), false},
        {"one value", std::vector<float>(1000, 3.5F), true},
    };
    for (const Case& c : cases) {
        Column column = Column::Numbers("x", c.values);
        // The text is taken before Compact, so the text after it must match what the original
        // floats printed.
        const std::string before = Csv({column});
        column.Compact();
        // A compacted column holds codes and no values. One that declines to compact keeps its
        // values and has no codes.
        EXPECT_EQ(!column.codes.empty(), c.compacts) << c.what;
        EXPECT_EQ(column.values.empty(), c.compacts) << c.what;
        ASSERT_EQ(column.size(), c.values.size()) << c.what;
        for (std::size_t k = 0; k < c.values.size(); ++k) {
            // Bits are compared rather than floats because NaN never equals itself and 0.0 equals
            // -0.0. Comparing bits separates the signed zeros and still matches NaN.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(column.Number(k)), std::bit_cast<std::uint32_t>(c.values[k]))
                << c.what << " row " << k;
        }
        EXPECT_EQ(Csv({column}), before) << c.what;
    }
}

TEST(Table, DatesPrintedFromTheirTimesReadAsTheFileWroteThem) {
    const std::string text =
        "date,open,high,low,close,volume\n"
        "2024-03-07 09:30:00,1,2,0.5,1.5,100\n"
        "2024-03-07 09:31:00,1.5,2.5,1,2,200\n"
        "2024-03-08 09:30:00,2,3,1.5,2.5,300\n";
    const PriceFile file = ParsePriceText(text, "minutes.csv");
    // The owned table copies the dates as texts and the high prices as numbers.
    std::vector<Column> owned = {Column::Texts("date", file.dates.Texts()), Column::Numbers("high", file.high)};
    const std::vector<Column> borrowed = PriceColumns(file);
    // Indexes 0 and 2 of PriceColumns are compared against date and high, so this check relies on
    // that column order.
    EXPECT_EQ(Csv({borrowed[0], borrowed[2]}), Csv(owned));
    EXPECT_EQ(Json({borrowed[0], borrowed[2]}), Json(owned));
    // This makes sure the second day's date actually appears, so the equality above cannot pass on
    // empty dates.
    EXPECT_NE(Csv(owned).find("2024-03-08"), std::string::npos);
}

TEST(Table, ColumnsACommandLeavesOutAreNotKeptButStillChecked) {
    const std::string text =
        "date,open,high,low,close,volume\n2024-01-02,1,2,0.5,1.5,123456789\n2024-01-03,1.5,2.5,1,2,x\n";
    ReadOptions lean;
    lean.keepOpen = lean.keepVolume = false;
    const PriceFile full = ParsePriceText(text, "p.csv");
    // The same text is parsed twice, once with every column and once with open and volume left
    // out. The checks that follow compare the columns both keep.
    const PriceFile file = ParsePriceText(text, "p.csv", lean);
    EXPECT_EQ(full.open.size(), 2U);
    ASSERT_EQ(full.volume.size(), 2U);
    EXPECT_EQ(full.volume[0], 123456789.0);  // exact: volumes are not narrowed to float
    EXPECT_TRUE(file.open.empty());
    EXPECT_TRUE(file.volume.empty());
    // The kept columns must not change when other columns are dropped.
    EXPECT_EQ(file.high, full.high);
    EXPECT_EQ(file.close, full.close);
    EXPECT_TRUE(file.dates == full.dates.Texts());
    // A bad open still fails the file.
    EXPECT_THROW((void)ParsePriceText("date,open,high,low,close\n2024-01-02,y,2,0.5,1.5\n", "p.csv", lean),
                 PriceFileError);
}

// 16,777,217 = 2^24 + 1, the first whole number a float cannot hold: as a
// float it was printed 16777216.
constexpr std::int64_t kPastFloat = (std::int64_t{1} << 24) + 1;

TEST(Table, CountsAreWrittenWholeAndEmptyWhereMissing) {
    // The counts sit around 10^6, around 2^24, and at 2^53 + 1, which even a double cannot hold
    // whole. The last entry, kNoCount, is the missing cell.
    const std::vector<std::int64_t> counts = {0, 1, 999999, 1000000, kPastFloat - 1, kPastFloat, kPastFloat + 2,
                                              (std::int64_t{1} << 53) + 1, Column::kNoCount};
    // The expected output is built by hand: a missing count is an empty CSV cell and JSON null.
    // The first JSON row follows "\n", later rows follow ",\n", and the array closes with "\n]\n".
    std::string csv = "n,bar\n", json = "[";
    for (std::size_t r = 0; r < counts.size(); ++r) {
        const std::string cell = counts[r] == Column::kNoCount ? "" : std::to_string(counts[r]);
        csv += cell + "," + std::to_string(r) + "\n";
        json += std::string(r == 0 ? "\n" : ",\n") + "  {\"n\": " + (cell.empty() ? "null" : cell) +
                ", \"bar\": " + std::to_string(r) + "}";
    }
    json += "\n]\n";
    // RowNumbers numbers the rows 0 to n-1, which matches std::to_string(r) above.
    const std::vector<Column> table = {Column::Counts("n", counts), Column::RowNumbers("bar", counts.size())};
    EXPECT_EQ(Csv(table), csv);
    EXPECT_EQ(Json(table), json);
    // Reading the missing count as a number gives NaN, not a sentinel value.
    EXPECT_TRUE(std::isnan(table[0].Number(counts.size() - 1)));
}

// scan's bar counts, filtered and sorted on, and the structure's bar
// positions: a file of 2^24 + 1 bars is not one of 2^24.
TEST(Table, ScanAndStructureKeepCountsPastAFloatsRange) {
    std::vector<ScanRow> rows(3);
    // As floats, 2^24 + 1 rounds to 2^24, which collides with the first row, while 2^24 + 2 is
    // exact. Only whole integer counts keep all three bar counts distinct.
    const std::int64_t bars[] = {kPastFloat - 1, kPastFloat, kPastFloat + 1};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        rows[r].symbol = "s" + std::to_string(r);
        rows[r].bars = static_cast<std::size_t>(bars[r]);
        rows[r].state.stroke.barsSinceEnd = static_cast<std::size_t>(bars[r]);
    }
    const std::vector<Column> table = ScanColumns(rows);
    const std::string csv = Csv(table);
    // Each bar count must appear whole, between two commas.
    for (const std::int64_t n : bars) EXPECT_NE(csv.find("," + std::to_string(n) + ","), std::string::npos) << n << csv;

    // If bars were held as floats, rows s0 and s1 would both equal 16777217 and both would match.
    // Only s1 may match.
    const std::vector<Column> one = SelectRows(table, {"bars=16777217"}, "");
    ASSERT_EQ(one.front().size(), 1U);
    EXPECT_EQ(one.front().text[0], "s1");
    // Rows s1 and s2 pass the filter and s0 (2^24) does not. The descending sort on bars puts s2
    // (16777218) first.
    const std::vector<Column> after = SelectRows(table, {"stroke_bars_since_end>16777216"}, "-bars");
    ASSERT_EQ(after.front().size(), 2U);
    EXPECT_EQ(after.front().text[0], "s2");
    EXPECT_EQ(after.front().text[1], "s1");

    PriceFile prices;
    const qorb::Move move{static_cast<std::size_t>(kPastFloat), static_cast<std::size_t>(kPastFloat + 2), 1.0F, 2.0F,
                          qorb::Direction::kUp, qorb::Status::kConfirmed};
    // The PriceFile is default-constructed and empty. The CSV must still carry both bar positions,
    // 16777217 and 16777219, whole.
    const std::string moves = Csv(MoveColumns(prices, {move}));
    EXPECT_NE(moves.find(",16777217,16777219,"), std::string::npos) << moves;
}

}  // namespace
}  // namespace qorb::tool
