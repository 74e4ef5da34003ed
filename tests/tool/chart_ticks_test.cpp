// Axis labels of the SVG chart, as pure functions of the bars and the room.
#include "tools/qorb/chart/ticks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prices/dates.h"

namespace qorb::tool::ticks {
namespace {

// Collects each tick's price in order, so the result can be compared with a plain list.
std::vector<double> PricesOf(const std::vector<PriceTick>& ticks) {
    std::vector<double> prices;
    for (const PriceTick& t : ticks) prices.push_back(t.price);
    return prices;
}

// Collects each tick's text as the tick builder formatted it.
std::vector<std::string> TextsOf(const std::vector<PriceTick>& ticks) {
    std::vector<std::string> texts;
    for (const PriceTick& t : ticks) texts.push_back(t.text);
    return texts;
}

// Each case pairs a span and a wanted count with the expected step and the decimals that step
// needs. The step is not always above span / count: 7 on one tick gives 10, but 123 on one tick
// gives 100, and 5.4 on five gives 1 rather than 1.08. The 1e-7 step expects 6 decimals.
TEST(ChartTicks, NiceStepsAndTheirDecimals) {
    const struct {
        double span;
        int count;
        double step;
        int decimals;
    } cases[] = {
        {10.0, 5, 2.0, 0},     {1.0, 10, 0.1, 1},    {7.0, 1, 10.0, 0},         {0.034, 4, 0.01, 2},
        {5.4, 5, 1.0, 0},      {3000.0, 6, 500.0, 0}, {1.4e-7, 1, 1e-7, 6},      {123.0, 1, 100.0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(NiceStep(c.span, c.count), c.step) << c.span << " / " << c.count;
        EXPECT_EQ(DecimalsFor(c.step), c.decimals) << c.step;
    }
}

TEST(ChartTicks, LinearPricesAreMultiplesOfTheStepInsideTheRange) {
    // With step 1 the ticks are the whole numbers 99 to 103 inside 98.3 to 103.7; the range ends
    // are not multiples of the step and get no tick.
    const auto ticks = LinearPrices(98.3, 103.7, 5);
    EXPECT_EQ(PricesOf(ticks), (std::vector<double>{99, 100, 101, 102, 103}));
    // A count of four yields five ticks here, each text with the three decimals a 0.001 step
    // needs.
    EXPECT_EQ(TextsOf(LinearPrices(0.1234, 0.1281, 4)), (std::vector<std::string>{"0.124", "0.125", "0.126", "0.127", "0.128"}));
    // A price far larger than its step still ends the walk.
    EXPECT_LE(LinearPrices(1e9, 1e9 + 1e-3, 4).size(), 100U);
}

TEST(ChartTicks, LogPricesThinOutWithLessRoomPerDecade) {
    // The range 0.8 to 130 spans a little over two decades. With the most room every 1, 2, 5
    // multiple is ticked, with less only 1 and 3, and with the least only powers of ten.
    EXPECT_EQ(PricesOf(LogPrices(0.8, 130.0, 200.0)), (std::vector<double>{1, 2, 5, 10, 20, 50, 100}));
    EXPECT_EQ(PricesOf(LogPrices(0.8, 130.0, 80.0)), (std::vector<double>{1, 3, 10, 30, 100}));
    EXPECT_EQ(PricesOf(LogPrices(0.8, 130.0, 30.0)), (std::vector<double>{1, 10, 100}));
}

// Builds one timestamp per consecutive day, each at midnight in milliseconds, starting from the
// given civil date.
std::vector<prices::Timestamp> Days(int year, int month, int day, int count) {
    std::vector<prices::Timestamp> times;
    const std::int64_t first = prices::DaysFromCivil(year, month, day);
    for (int k = 0; k < count; ++k) times.push_back((first + k) * prices::kMillisecondsPerDay);
    return times;
}

TEST(ChartTicks, CalendarLabelsWhereTheYearMonthAndDayChange) {
    // 2015-12-20 .. 2016-02-07: a year, two months; days every stride bars.
    const auto times = Days(2015, 12, 20, 50);
    // Fifty days at twelve pixels a bar, starting at 2015-12-20.
    const auto ticks = CalendarTimes(times, 0, times.size(), 12.0);
    ASSERT_FALSE(ticks.empty());
    const TimeTick* year = nullptr;
    for (const TimeTick& t : ticks) {
        // Priority 2 marks a year, 1 a month and 0 a day; the last year tick found is the one
        // kept.
        if (t.priority == 2) year = &t;
    }
    ASSERT_NE(year, nullptr);
    // January 1 is twelve days after December 20, and February 1 is 31 days later, at position 43.
    EXPECT_EQ(year->position, 12U);  // 2016-01-01
    EXPECT_EQ(year->text, "2016");
    bool february = false;
    for (const TimeTick& t : ticks) february |= t.text == "Feb" && t.position == 43 && t.priority == 1;
    EXPECT_TRUE(february);
    // With 12 pixels a bar a day label needs 5 bars: only every fifth bar carries one.
    for (const TimeTick& t : ticks) {
        if (t.priority == 0) EXPECT_EQ(t.position % 5, 0U) << t.text;
    }
    // Over more than ten years, only the years.
    const auto decades = Days(2000, 1, 1, 4000);
    // 4000 days is about eleven years; at 0.3 pixels a bar, every tick must be a year.
    for (const TimeTick& t : CalendarTimes(decades, 0, decades.size(), 0.3)) EXPECT_EQ(t.priority, 2) << t.text;
}

TEST(ChartTicks, IntradayLabelsAtRoundTimesAndNewDays) {
    // Two sessions of one-minute bars, 09:30 to 16:00, on 2024-03-04 and 05.
    std::vector<prices::Timestamp> times;
    for (int day = 4; day <= 5; ++day) {
        const prices::Timestamp midnight = prices::DaysFromCivil(2024, 3, day) * prices::kMillisecondsPerDay;
        // Minutes 570 to 959 give 390 bars a session, so the second day's first bar is at position
        // 390.
        for (int minute = 9 * 60 + 30; minute < 16 * 60; ++minute) times.push_back(midnight + minute * 60'000LL);
    }
    const auto ticks = IntradayTimes(times, 0, times.size(), 1000.0);
    bool newDay = false, hour = false;
    for (const TimeTick& t : ticks) {
        newDay |= t.text == "Mar 5" && t.position == 390 && t.priority == 2;
        hour |= t.text == "10:00" && t.priority == 1;
        // Every tick below priority 2 is a round time printed as hours and minutes, five
        // characters.
        if (t.priority <= 1) EXPECT_EQ(t.text.size(), 5U) << t.text;  // HH:MM
    }
    EXPECT_TRUE(newDay);
    EXPECT_TRUE(hour);
}

TEST(ChartTicks, BarNumbersAndPlacingKeepsTheImportantApart) {
    // Over bars 3 to 95 the numbering starts at the first round bar, 10.
    const auto numbers = BarNumbers(3, 95);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front().text, "bar 10");
    const std::vector<TimeTick> ticks = {{10, "a", 0}, {12, "year", 2}, {30, "b", 0}, {31, "month", 1}, {90, "edge", 3}};
    // Positions map to ten pixels a bar over 0 to 800, with at least 50 pixels between labels.
    // "edge" at 900 falls outside. "a" at 100 is 20 pixels from "year" at 120, and "b" at 300 is
    // 10 from "month" at 310, so the tick with the higher priority keeps its place.
    const auto placed = Placed(ticks, [](std::size_t p) { return 10.0 * static_cast<double>(p); }, 0.0, 800.0, 50.0);
    std::vector<std::string> texts;
    for (const TimeTick* t : placed) texts.push_back(t->text);
    // "edge" lies past the right end; "a" and "b" are too close to "year" and "month".
    EXPECT_EQ(texts, (std::vector<std::string>{"year", "month"}));
}

}  // namespace
}  // namespace qorb::tool::ticks
