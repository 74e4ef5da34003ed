// Resampling against bars worked out by hand, and against a plain reference
// that groups bars by a calendar key on random series with gaps.
#include "resample/resample.h"

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace qorb::prices {
namespace {

// Timestamps count milliseconds: a minute is 60,000 of them.
constexpr Timestamp kMin = 60'000;
constexpr Timestamp kHour = 60 * kMin;
constexpr Timestamp kDay = kMillisecondsPerDay;

// Milliseconds of a civil date and wall-clock time, built on the day number DaysFromCivil gives.
Timestamp At(int year, int month, int day, int hour = 0, int minute = 0) {
    return DaysFromCivil(year, month, day) * kDay + hour * kHour + minute * kMin;
}

// A column-wise series in the shape Resample takes; To parses the timeframe name and passes the
// day start along.
struct Series {
    std::vector<Timestamp> times;
    std::vector<float> open, high, low, close;
    std::vector<double> volume;
    // Volume defaults to 1, so a bucket's volume counts its source bars.
    void Add(Timestamp t, float o, float h, float l, float c, float v = 1.0F) {
        times.push_back(t);
        open.push_back(o);
        high.push_back(h);
        low.push_back(l);
        close.push_back(c);
        volume.push_back(v);
    }
    [[nodiscard]] std::size_t size() const { return times.size(); }
    [[nodiscard]] ResampledBars To(std::string_view timeframe, Timestamp dayStart = 0) const {
        return Resample(times, open, high, low, close, volume, ParseTimeframe(timeframe), {dayStart});
    }
};

// One resampled bar. The defaulted == compares every field exactly, which the small whole and half
// values used in these tests allow.
struct Bar {
    Timestamp time;
    float open, high, low, close;
    double volume;
    friend bool operator==(const Bar&, const Bar&) = default;
};

// gtest finds this PrintTo and uses it to show a Bar in failure messages; the value FormatDate
// returns is taken as the length of the text it wrote.
void PrintTo(const Bar& bar, std::ostream* out) {
    char text[kMaxDateText];
    *out << std::string_view(text, FormatDate(bar.time, DateLayout{}, true, false, text)) << " o=" << bar.open
         << " h=" << bar.high << " l=" << bar.low << " c=" << bar.close << " v=" << bar.volume;
}

// Flattens ResampledBars into Bars; a result without volumes shows 0, so comparisons still work.
std::vector<Bar> Bars(const ResampledBars& r) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < r.size(); ++i) {
        bars.push_back({r.times[i], r.open[i], r.high[i], r.low[i], r.close[i], r.volume.empty() ? 0.0 : r.volume[i]});
    }
    return bars;
}

// A regular session of 1-minute bars, 09:30 to 15:59 on Tuesday 2024-01-02:
// 390 bars. Minute m (0 at 09:30) opens at 1000 + m and closes at 2000 + m, so
// a bucket's open and close name its first and last minute; highs are 300 and
// lows 100 except for the spikes planted below; every volume is 1.
Series SessionDay() {
    Series s;
    for (int m = 0; m < 390; ++m) {
        float high = 300.0F, low = 100.0F;
        if (m == 1) high = 500.0F;    // 09:31
        if (m == 14) low = 50.0F;     // 09:44
        if (m == 15) high = 450.0F;   // 09:45
        if (m == 89) low = 60.0F;     // 10:59
        if (m == 90) high = 480.0F;   // 11:00
        if (m == 389) low = 10.0F;    // 15:59
        s.Add(At(2024, 1, 2, 9, 30) + m * kMin, 1000.0F + m, high, low, 2000.0F + m, 1.0F);
    }
    return s;
}

// 390 minutes make 78 five-minute buckets. Bucket 0 holds minutes 0 to 4: open 1000, close 2004,
// and the 500 high from 09:31. Bucket 2 (minutes 10 to 14) catches the 50 low and bucket 17 (85 to
// 89) the 60 low. firstBar[3] = 15 is the index of the first source bar of the 09:45 bucket.
TEST(ResampleTest, SessionDayIntoFiveMinutes) {
    const ResampledBars r = SessionDay().To("5min");
    ASSERT_EQ(r.size(), 78U);
    const auto bars = Bars(r);
    EXPECT_EQ(bars[0], (Bar{At(2024, 1, 2, 9, 30), 1000, 500, 100, 2004, 5}));
    EXPECT_EQ(bars[1], (Bar{At(2024, 1, 2, 9, 35), 1005, 300, 100, 2009, 5}));
    EXPECT_EQ(bars[2], (Bar{At(2024, 1, 2, 9, 40), 1010, 300, 50, 2014, 5}));
    EXPECT_EQ(bars[3], (Bar{At(2024, 1, 2, 9, 45), 1015, 450, 100, 2019, 5}));
    EXPECT_EQ(bars[17], (Bar{At(2024, 1, 2, 10, 55), 1085, 300, 60, 2089, 5}));
    EXPECT_EQ(bars[18], (Bar{At(2024, 1, 2, 11, 0), 1090, 480, 100, 2094, 5}));
    EXPECT_EQ(bars[77], (Bar{At(2024, 1, 2, 15, 55), 1385, 300, 10, 2389, 5}));
    EXPECT_FALSE(r.lastIncomplete);  // 15:55 to 16:00, and the last bar, 15:59, ends at 16:00
    EXPECT_EQ(r.firstBar[3], 15U);
}

// 390 minutes make 26 fifteen-minute buckets. Bucket 0 spans minutes 0 to 14, so it takes both the
// 500 high and the 50 low and closes at 2014. Bucket 5 (10:45) holds the 10:59 low, and bucket 6
// starts with the 11:00 high.
TEST(ResampleTest, SessionDayIntoFifteenMinutes) {
    const ResampledBars r = SessionDay().To("15min");
    ASSERT_EQ(r.size(), 26U);
    const auto bars = Bars(r);
    EXPECT_EQ(bars[0], (Bar{At(2024, 1, 2, 9, 30), 1000, 500, 50, 2014, 15}));
    EXPECT_EQ(bars[1], (Bar{At(2024, 1, 2, 9, 45), 1015, 450, 100, 2029, 15}));
    EXPECT_EQ(bars[5], (Bar{At(2024, 1, 2, 10, 45), 1075, 300, 60, 2089, 15}));
    EXPECT_EQ(bars[6], (Bar{At(2024, 1, 2, 11, 0), 1090, 480, 100, 2104, 15}));
    EXPECT_EQ(bars[25], (Bar{At(2024, 1, 2, 15, 45), 1375, 300, 10, 2389, 15}));
    EXPECT_FALSE(r.lastIncomplete);
}

// Hour buckets align to the clock, not to the first bar, so the 09:00 bucket holds only minutes 0
// to 29: volume 30, close 2029.
TEST(ResampleTest, SessionDayIntoHoursStartsAtTheClockHour) {
    const ResampledBars r = SessionDay().To("60min");
    EXPECT_EQ(Bars(r), (std::vector<Bar>{
                           {At(2024, 1, 2, 9, 0), 1000, 500, 50, 2029, 30},  // 09:30-09:59 only
                           {At(2024, 1, 2, 10, 0), 1030, 300, 60, 2089, 60},
                           {At(2024, 1, 2, 11, 0), 1090, 480, 100, 2149, 60},
                           {At(2024, 1, 2, 12, 0), 1150, 300, 100, 2209, 60},
                           {At(2024, 1, 2, 13, 0), 1210, 300, 100, 2269, 60},
                           {At(2024, 1, 2, 14, 0), 1270, 300, 100, 2329, 60},
                           {At(2024, 1, 2, 15, 0), 1330, 300, 10, 2389, 60},
                       }));
    // 1h and 60min name the same timeframe.
    EXPECT_EQ(Bars(SessionDay().To("1h")), Bars(r));
    EXPECT_FALSE(r.lastIncomplete);
    // The whole session falls in one calendar day: the first minute's open, the last minute's
    // close 2389, the 10 low at 15:59 and volume 390.
    const ResampledBars day = SessionDay().To("1d");
    EXPECT_EQ(Bars(day), (std::vector<Bar>{{At(2024, 1, 2), 1000, 500, 10, 2389, 390}}));
    EXPECT_TRUE(day.lastIncomplete);  // on the clock the day runs to midnight
    EXPECT_EQ(day.lastEnd, At(2024, 1, 3));
}

// Hourly bars on Friday 2024-01-05 and Monday 2024-01-08 (a Monday), 10:00 to 12:00.
Series AcrossAWeekend() {
    Series s;
    s.Add(At(2024, 1, 5, 10), 10, 12, 9, 11, 100);
    s.Add(At(2024, 1, 5, 11), 11, 15, 10, 14, 200);
    s.Add(At(2024, 1, 5, 12), 14, 14, 8, 9, 300);
    s.Add(At(2024, 1, 8, 10), 20, 21, 19, 20, 1);
    s.Add(At(2024, 1, 8, 11), 20, 25, 18, 24, 2);
    s.Add(At(2024, 1, 8, 12), 24, 24, 17, 23, 4);
    return s;
}

// Days with no bars make no buckets. The Friday's three hours sum to volume 600 and the Monday's
// to 7. The Friday's week starts on the Monday four days earlier, and the 2h buckets split each
// day at 12:00.
TEST(ResampleTest, AWeekendGapMakesNoBars) {
    EXPECT_EQ(Bars(AcrossAWeekend().To("1d")), (std::vector<Bar>{
                                                    {At(2024, 1, 5), 10, 15, 8, 9, 600},
                                                    {At(2024, 1, 8), 20, 25, 17, 23, 7},
                                                }));
    EXPECT_EQ(Bars(AcrossAWeekend().To("1w")), (std::vector<Bar>{
                                                    {At(2024, 1, 1), 10, 15, 8, 9, 600},  // Monday 1 January
                                                    {At(2024, 1, 8), 20, 25, 17, 23, 7},
                                                }));
    const ResampledBars hours = AcrossAWeekend().To("2h");
    EXPECT_EQ(Bars(hours), (std::vector<Bar>{
                               {At(2024, 1, 5, 10), 10, 15, 9, 14, 300},
                               {At(2024, 1, 5, 12), 14, 14, 8, 9, 300},
                               {At(2024, 1, 8, 10), 20, 25, 18, 24, 3},
                               {At(2024, 1, 8, 12), 24, 24, 17, 23, 4},
                           }));
    EXPECT_TRUE(hours.lastIncomplete);  // 12:00 to 14:00, the last hourly bar ends at 13:00
}

// The Friday bar falls in the week of the Monday four days before, in its own month, and in the
// quarter that starts in January. The next two days share a week, a month and a quarter.
TEST(ResampleTest, DailyBarsIntoWeeksMonthsAndQuarters) {
    Series s;  // Friday 29 March to Tuesday 2 April 2024, then 1 July
    s.Add(At(2024, 3, 29), 1, 5, 1, 4);
    s.Add(At(2024, 4, 1), 4, 6, 3, 5);
    s.Add(At(2024, 4, 2), 5, 9, 2, 8);
    s.Add(At(2024, 7, 1), 8, 8, 7, 7);
    EXPECT_EQ(Bars(s.To("1w")), (std::vector<Bar>{{At(2024, 3, 25), 1, 5, 1, 4, 1},
                                                  {At(2024, 4, 1), 4, 9, 2, 8, 2},
                                                  {At(2024, 7, 1), 8, 8, 7, 7, 1}}));
    EXPECT_EQ(Bars(s.To("1mo")), (std::vector<Bar>{{At(2024, 3, 1), 1, 5, 1, 4, 1},
                                                   {At(2024, 4, 1), 4, 9, 2, 8, 2},
                                                   {At(2024, 7, 1), 8, 8, 7, 7, 1}}));
    EXPECT_EQ(Bars(s.To("3mo")), (std::vector<Bar>{{At(2024, 1, 1), 1, 5, 1, 4, 1},
                                                   {At(2024, 4, 1), 4, 9, 2, 8, 2},
                                                   {At(2024, 7, 1), 8, 8, 7, 7, 1}}));
}

// A session from 18:00 the evening before to 17:00, hourly bars, Sunday
// 2024-01-07 18:00 to Tuesday 2024-01-09 16:00 with the 17:00 break.
Series OvernightSessions() {
    // Hourly bars whose prices rise by one per bar, skipping each 17:00 hour: the 47 hours from
    // Sunday 18:00 to Tuesday 16:00, less Monday's 17:00, make 46 bars.
    Series s;
    float price = 100;
    for (Timestamp t = At(2024, 1, 7, 18); t <= At(2024, 1, 9, 16); t += kHour) {
        if (MillisecondOfDay(t) == 17 * kHour) continue;
        s.Add(t, price, price + 2, price - 1, price + 1, 1);
        price += 1;
    }
    return s;
}

TEST(ResampleTest, ASessionCrossingMidnightWithTheDayStartOffset) {
    // 23 bars a session: Sun 18:00 .. Mon 16:00 opens at 100; Mon 18:00 .. Tue 16:00 at 123.
    const Series s = OvernightSessions();
    ASSERT_EQ(s.size(), 46U);
    // A day start of -6h puts day boundaries at 18:00. Session one is bars 0 to 22: open 100,
    // close 100 + 22 + 1 = 123, high 124, low 99. Session two opens at 123.
    const ResampledBars days = s.To("1d", -6 * kHour);
    EXPECT_EQ(Bars(days), (std::vector<Bar>{{At(2024, 1, 7, 18), 100, 124, 99, 123, 23},
                                            {At(2024, 1, 8, 18), 123, 147, 122, 146, 23}}));
    EXPECT_TRUE(days.lastIncomplete);  // the last bar ends at 17:00, the day at 18:00
    EXPECT_EQ(ParseDayStart("-6h"), -6 * kHour);
    EXPECT_EQ(ParseDayStart("-06:00"), -6 * kHour);
    EXPECT_EQ(Bars(s.To("1d", 18 * kHour)), Bars(days));  // the same boundaries, counted forwards
    // Without the offset the sessions are cut at midnight: Sunday evening, Monday, Tuesday.
    const ResampledBars midnight = s.To("1d");
    // Midnight cuts: Sunday 18:00 to 23:00 (6 bars, close 106, high 107), then Monday, then
    // Tuesday.
    ASSERT_EQ(midnight.size(), 3U);
    EXPECT_EQ(Bars(midnight)[0], (Bar{At(2024, 1, 7), 100, 107, 99, 106, 6}));
    // The week starts with Monday's session, on Sunday at 18:00.
    EXPECT_EQ(Bars(s.To("1w", -6 * kHour)), (std::vector<Bar>{{At(2024, 1, 7, 18), 100, 147, 99, 146, 46}}));
    // Intraday buckets count from the session's start: 4 hours from 18:00.
    const ResampledBars fours = s.To("4h", -6 * kHour);
    // With the day start, the 4h buckets begin at 18:00, 22:00, 02:00, 06:00, 10:00 and 14:00, and
    // the seventh at 18:00 again.
    EXPECT_EQ(fours.times[0], At(2024, 1, 7, 18));
    EXPECT_EQ(fours.times[1], At(2024, 1, 7, 22));
    EXPECT_EQ(fours.times[5], At(2024, 1, 8, 14));  // 14:00 to 17:00 only: 3 bars
    EXPECT_EQ(fours.volume[5], 3.0F);
    EXPECT_EQ(fours.times[6], At(2024, 1, 8, 18));
}

// Thirteen minute bars from 09:30 to 09:42 fill the 09:30 and 09:35 buckets and three minutes of
// the 09:40 one, which stays open until 09:45. Adding 09:43 and 09:44 completes it and also fills
// 09:30 to 09:45 for 15min; 30min still waits for 10:00.
TEST(ResampleTest, TheIncompleteLastBucket) {
    Series s;
    for (int m = 0; m <= 12; ++m) s.Add(At(2024, 1, 2, 9, 30) + m * kMin, 1, 2, 0.5F, 1.5F);
    const ResampledBars open = s.To("5min");  // 09:40 .. 09:42 of 09:40-09:45
    EXPECT_EQ(open.size(), 3U);
    EXPECT_TRUE(open.lastIncomplete);
    EXPECT_EQ(open.lastEnd, At(2024, 1, 2, 9, 45));
    EXPECT_EQ(open.volume.back(), 3.0F);
    s.Add(At(2024, 1, 2, 9, 43), 1, 2, 0.5F, 1.5F);
    s.Add(At(2024, 1, 2, 9, 44), 1, 2, 0.5F, 1.5F);
    EXPECT_FALSE(s.To("5min").lastIncomplete);  // 09:44 ends at 09:45
    EXPECT_FALSE(s.To("15min").lastIncomplete);  // 09:30 to 09:45, all there
    EXPECT_TRUE(s.To("30min").lastIncomplete);
    // One bar: its length is unknown, so its bucket is open.
    Series one;
    one.Add(At(2024, 1, 2, 9, 30), 1, 2, 0.5F, 1.5F);
    EXPECT_TRUE(one.To("1min").lastIncomplete);
    EXPECT_EQ(Bars(one.To("1min")), (std::vector<Bar>{{At(2024, 1, 2, 9, 30), 1, 2, 0.5F, 1.5F, 1}}));
    Series none;
    EXPECT_EQ(none.To("1h").size(), 0U);
    EXPECT_FALSE(none.To("1h").lastIncomplete);
}

// A NaN volume adds nothing, so the Friday sums 100 + 300 = 400. All-NaN volumes give NaN, no
// volume column gives no volumes, and no open column gives no opens.
TEST(ResampleTest, VolumeAndOpenAreOptional) {
    Series s = AcrossAWeekend();
    s.volume[1] = std::nanf("");
    const ResampledBars r = Resample(s.times, {}, s.high, s.low, s.close, s.volume, ParseTimeframe("1d"));
    EXPECT_TRUE(r.open.empty());
    EXPECT_EQ(r.volume[0], 400.0F);  // the bar without a volume adds nothing
    std::vector<double> noVolume(s.size(), std::nan(""));
    EXPECT_TRUE(std::isnan(Resample(s.times, s.open, s.high, s.low, s.close, noVolume, ParseTimeframe("1d")).volume[0]));
    EXPECT_TRUE(Resample(s.times, s.open, s.high, s.low, s.close, {}, ParseTimeframe("1d")).volume.empty());
    // Volumes far beyond a float's 2^24 add up exactly (the second bar still has none).
    for (double& v : s.volume) v = std::isnan(v) ? v : 123456789.0;
    EXPECT_EQ(s.To("1d").volume[0], 2 * 123456789.0);
}

// Equal times are refused, with both bars named and counted from 1 in the message. A column of
// another length and a timeframe finer than the bars' one-hour spacing are refused as well, while
// that same spacing is taken.
TEST(ResampleTest, RefusesDisorderedTimesUnequalLengthsAndFinerTimeframes) {
    Series s = AcrossAWeekend();
    s.times[2] = s.times[1];
    try {
        (void)s.To("1d");
        FAIL() << "equal times were taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(),
                     "resample: bar 3 (2024-01-05T11:00:00) is at the same time as bar 2 (2024-01-05T11:00:00): "
                     "times must increase strictly");
    }
    // A time earlier than the one before it is refused too.
    s.times[2] = s.times[0] - kHour;
    EXPECT_THROW((void)s.To("1d"), std::invalid_argument);
    s = AcrossAWeekend();
    EXPECT_THROW((void)Resample(s.times, s.open, s.high, std::span(s.low).first(5), s.close, {}, ParseTimeframe("1d")),
                 std::invalid_argument);
    try {
        (void)s.To("30min");
        FAIL() << "a finer timeframe was taken";
    } catch (const TimeframeError& error) {
        EXPECT_STREQ(error.what(), "30min is finer than the bars it would be made from (1h): resampling makes bars only coarser");
    }
    EXPECT_NO_THROW((void)s.To("1h"));
    // With a day start of 24 hours, resampling to 1h throws TimeframeError.
    EXPECT_THROW((void)s.To("1h", 24 * kHour), TimeframeError);
}

// Dates from a file come back as ISO text. Whole-day buckets show a date alone. A file whose rows
// share one UTC offset keeps it, and rows whose offsets change give wall-clock times with no
// offset. A file with no dates cannot be resampled.
TEST(ResampleTest, ResampledDatesShowAsIsoWithTheFilesOffsetAndFilesWithoutTimesAreRefused) {
    const PriceFile daily = ParsePriceText(
        "Date,Open,High,Low,Close\n"
        "29.03.2024,1,5,1,4\n01.04.2024,4,6,3,5\n02.04.2024,5,9,2,8\n",
        "daily.csv");
    // The Friday row opens the week of its Monday, and the next Monday and Tuesday make the second
    // week, which runs past the last daily bar and so stays open. Under a -6h day start the first
    // day begins at 18:00 the evening before, so its date shows that time.
    const ResampledFile weekly = Resample(daily, ParseTimeframe("1w"));
    EXPECT_EQ(weekly.prices.dates, (std::vector<std::string>{"2024-03-25", "2024-04-01"}));
    EXPECT_EQ(weekly.prices.high, (std::vector<float>{5, 9}));
    EXPECT_EQ(weekly.firstBar, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(weekly.lastIncomplete);
    // A time of day: shown with it.
    EXPECT_EQ(Resample(daily, ParseTimeframe("1d"), {-6 * kHour}).prices.dates.front(), "2024-03-28T18:00:00");

    const PriceFile intraday = ParsePriceText(
        "time,open,high,low,close,volume\n"
        "2024-01-02 09:30,1,2,0,1,10\n2024-01-02 09:31,1,3,1,2,20\n2024-01-02 10:05,2,2,1,1,5\n",
        "intraday.csv");
    const ResampledFile hourly = Resample(intraday, ParseTimeframe("1h"));
    EXPECT_EQ(hourly.prices.dates, (std::vector<std::string>{"2024-01-02T09:00:00", "2024-01-02T10:00:00"}));
    // One offset through the file: the bars made from its rows keep it; offsets that change: wall clock.
    const PriceFile zoned = ParsePriceText(
        "time,high,low,close\n2024-01-02T09:30:00+01:00,2,0,1\n2024-01-02T10:05:00+01:00,2,1,1\n", "zoned.csv");
    EXPECT_EQ(Resample(zoned, ParseTimeframe("1h")).prices.dates,
              (std::vector<std::string>{"2024-01-02T09:00:00+01:00", "2024-01-02T10:00:00+01:00"}));
    const PriceFile changing = ParsePriceText(
        "time,high,low,close\n2024-10-27T01:30:00+02:00,2,0,1\n2024-10-27T02:10:00+01:00,2,1,1\n", "dst.csv");
    EXPECT_EQ(Resample(changing, ParseTimeframe("1h")).prices.dates,
              (std::vector<std::string>{"2024-10-27T01:00:00", "2024-10-27T02:00:00"}));
    // The 09:30 and 09:31 rows sum to 30 in the 09:00 hour; 10:05 alone gives 5.
    EXPECT_EQ(hourly.prices.volume, (std::vector<double>{30, 5}));

    const PriceFile noDates = ParsePriceText("high,low,close\n2,1,1.5\n3,2,2.5\n", "bare.csv");
    try {
        (void)Resample(noDates, ParseTimeframe("1h"));
        FAIL();
    } catch (const TimeframeError& error) {
        EXPECT_STREQ(error.what(), "bare.csv: cannot resample to 1h: the file has no date column");
    }
    try {
        (void)Resample(intraday, ParseTimeframe("30s"));
        FAIL();
    } catch (const TimeframeError& error) {
        EXPECT_STREQ(error.what(),
                     "intraday.csv: 30s is finer than the bars it would be made from (1min): resampling makes "
                     "bars only coarser");
    }
}

// Names parse in either case and with spelled-out units, and print back in one short form; a bare
// unit means a count of 1. 'm' alone is refused as ambiguous, hours past 24 must be given in days,
// and a list may hold no empty entry and no two names of one timeframe.
TEST(ResampleTest, TimeframeNames) {
    const std::vector<std::tuple<std::string, Timeframe::Unit, int, std::string>> good = {
        {"5min", Timeframe::Unit::kMinute, 5, "5min"},   {"15MIN", Timeframe::Unit::kMinute, 15, "15min"},
        {"30 minutes", Timeframe::Unit::kMinute, 30, "30min"}, {"1h", Timeframe::Unit::kHour, 1, "1h"},
        {"4h", Timeframe::Unit::kHour, 4, "4h"},         {"h", Timeframe::Unit::kHour, 1, "1h"},
        {"1d", Timeframe::Unit::kDay, 1, "1d"},          {"1w", Timeframe::Unit::kWeek, 1, "1w"},
        {"1mo", Timeframe::Unit::kMonth, 1, "1mo"},      {"3months", Timeframe::Unit::kMonth, 3, "3mo"},
        {"15s", Timeframe::Unit::kSecond, 15, "15s"},    {"1440min", Timeframe::Unit::kMinute, 1440, "1440min"},
    };
    for (const auto& [text, unit, count, name] : good) {
        const Timeframe timeframe = ParseTimeframe(text);
        EXPECT_EQ(timeframe, (Timeframe{unit, count})) << text;
        EXPECT_EQ(NameOf(timeframe), name) << text;
    }
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "bad timeframe '': empty (say e.g. 5min, 1h, 1d, 1w or 1mo)"},
        {"5m", "bad timeframe '5m': 'm' could be minutes or months: say min or mo"},
        {"0min", "bad timeframe '0min': the count must be at least 1"},
        {"5", "bad timeframe '5': no unit (s, min, h, d, w or mo)"},
        {"5 fortnights", "bad timeframe '5 fortnights': unknown unit (s, min, h, d, w or mo)"},
        {"25h", "bad timeframe '25h': longer than a day: count in days (1d, 2d, ...)"},
        {"-5min", "bad timeframe '-5min': unknown unit (s, min, h, d, w or mo)"},
    };
    for (const auto& [text, message] : bad) {
        try {
            (void)ParseTimeframe(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const TimeframeError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    EXPECT_EQ(ParseTimeframes("5min,1h, 1d").size(), 3U);
    EXPECT_THROW((void)ParseTimeframes("5min,,1h"), TimeframeError);
    EXPECT_THROW((void)ParseTimeframes("1h,60min"), TimeframeError) << "the same bars twice under two names";
    EXPECT_THROW((void)ParseDayStart("24h"), TimeframeError);
    EXPECT_THROW((void)ParseDayStart("1d"), TimeframeError);
    EXPECT_EQ(ParseDayStart("+17h"), 17 * kHour);
    // DescribeStep names a spacing given in milliseconds: 30 days reads as 1mo, and 90,000 ms,
    // which is not a whole number of minutes, reads as 90s.
    EXPECT_EQ(DescribeStep(kMin), "1min");
    EXPECT_EQ(DescribeStep(kDay), "1d");
    EXPECT_EQ(DescribeStep(30 * kDay), "1mo");
    EXPECT_EQ(DescribeStep(90'000), "90s");
}

// The plain reference: each bar's bucket from its calendar parts, bars grouped
// in a map.
std::vector<Bar> Reference(const Series& s, const Timeframe& tf, Timestamp dayStart) {
    // Buckets are keyed by start time, and std::map keeps them in time order for the result.
    std::map<Timestamp, Bar> buckets;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Shifting by the day start turns every day boundary into a plain multiple of kDay; the
        // start is shifted back before it becomes the key.
        const Timestamp shifted = s.times[i] - dayStart;
        // Floor division, so times before day zero go to the earlier day: shifted = -1 gives day
        // -1, not 0.
        const std::int64_t day = shifted >= 0 ? shifted / kDay : (shifted - kDay + 1) / kDay;
        const CalendarDate date = CivilFromDays(day);
        Timestamp start = 0;
        switch (tf.unit) {
            case Timeframe::Unit::kSecond:
            case Timeframe::Unit::kMinute:
            case Timeframe::Unit::kHour: {
                const Timestamp length = ShortestLength(tf);
                // Intraday buckets count from the shifted day's start in whole steps of
                // ShortestLength(tf). With 4h and a -6h day start, a shifted 01:30 gives a shifted
                // start of 00:00, which is 18:00 real time.
                start = day * kDay + (shifted - day * kDay) / length * length;
                break;
            }
            // The day, week and month cases use the unit alone and ignore the count, so they match
            // only names of count 1, as in the random test.
            case Timeframe::Unit::kDay: start = day * kDay; break;
            case Timeframe::Unit::kWeek: {
                // day % 7 is negative for days before day zero; adding 7 before the last % keeps
                // the weekday in 0 to 6.
                const std::int64_t weekday = ((day % 7) + 7 + 3) % 7;  // Monday 0
                start = (day - weekday) * kDay;
                break;
            }
            case Timeframe::Unit::kMonth: start = DaysFromCivil(date.year, date.month, 1) * kDay; break;
        }
        start += dayStart;
        // The first bar of a bucket sets its open. Volume starts at 0 because the lines below add
        // every bar's volume, the first bar's included; the first bar's own high and low leave max
        // and min unchanged.
        auto [at, fresh] = buckets.try_emplace(start, Bar{start, s.open[i], s.high[i], s.low[i], s.close[i], 0});
        Bar& bar = at->second;
        bar.high = std::max(bar.high, s.high[i]);
        bar.low = std::min(bar.low, s.low[i]);
        bar.close = s.close[i];
        bar.volume += s.volume[i];
    }
    std::vector<Bar> bars;
    for (const auto& [start, bar] : buckets) bars.push_back(bar);
    return bars;
}

// Each round builds 5000 bars from a fixed seed, so failures repeat. It checks eight timeframes
// against Reference under one of three day starts.
TEST(ResampleTest, AgreesWithAPlainReferenceOnRandomSeriesWithGaps) {
    std::mt19937 random(20240102);
    for (int round = 0; round < 20; ++round) {
        Series s;
        Timestamp t = At(2023, 12, 20, 7, 0) + static_cast<Timestamp>(random() % 1440) * kMin;
        float price = 100;
        for (int i = 0; i < 5000; ++i) {
            // Moves run from -1.25 to 1.25 in eighths. The high is price + 1 + move² and the low
            // price - 1 - |move|, so each bar's high is at least its open and close and its low at
            // most both.
            const float move = static_cast<float>(static_cast<int>(random() % 21) - 10) / 8.0F;
            s.Add(t, price, price + 1 + move * move, price - 1 - std::abs(move), price + move,
                  static_cast<float>(random() % 100));
            price += move;
            const auto gap = random() % 1000;
            // Of 1000 draws, 950 step one minute, 40 skip 2 to 8 minutes, and 10 jump 1 to 3 days
            // plus 0 to 4 hours.
            t += gap < 950 ? kMin : gap < 990 ? (gap % 7 + 2) * kMin : (gap % 3 + 1) * kDay + (gap % 5) * kHour;
        }
        // Day starts cycle through midnight, 7 hours before it and 08:30 after it.
        const Timestamp dayStart = round % 3 == 0 ? 0 : round % 3 == 1 ? -7 * kHour : 8 * kHour + 30 * kMin;
        for (const char* name : {"1min", "5min", "15min", "1h", "4h", "1d", "1w", "1mo"}) {
            const Timeframe tf = ParseTimeframe(name);
            EXPECT_EQ(Bars(s.To(name, dayStart)), Reference(s, tf, dayStart)) << name << " round " << round;
        }
    }
}

}  // namespace
}  // namespace qorb::prices
