// Screening many price files: one summary row per file, files analysed in
// parallel, each on a context of its own.
#pragma once

#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qorb/points.h"
#include "tools/qorb/analysis.h"
#include "tools/qorb/table.h"
#include "tools/qorb/timeframes.h"

namespace qorb::tool {

struct ScanOptions {
    qorb::Options analysis;
    unsigned threads = 0;   // 0: one per core
    bool progress = false;  // draw a progress bar on standard error
    prices::ReadOptions read;
    // The timeframes each file is analysed at; none: the file's own bars.
    // One without `grouped` (--timeframe) gives the usual columns for the
    // resampled bars; `grouped` (--timeframes) gives one column group per
    // timeframe, named "5min.stroke", "1h.segment", ...
    std::vector<Timeframe> timeframes;
    bool grouped = false;
    ResampleOptions resample;
    // Called on a worker thread with each file read and analysed, by its place
    // in the list and the timeframe's place in `timeframes` (0 without any),
    // as scan --charts draws it; what it throws fails that file or group.
    std::function<void(std::size_t file, std::size_t timeframe, const PriceFile&, const qorb::Analysis&)> analysed;
    qorb::PointOptions points = {};  // which trading points the latest point is taken from
    bool withPoints = true;          // false (--level none): no point columns, the state alone is computed
};

// How the row's bars are dated: not at all (labels are bar numbers from 0),
// by texts the reader did not understand (labels as written), or by times.
enum class Dating { kNone, kTexts, kTimes };

// The zone of a series whose bars wrote offsets from UTC that differ (summer
// time): its times are instants shown in UTC.
inline constexpr prices::UtcOffset kMixedOffsets = INT16_MAX;

// A bar's time as a front end that keeps times as times (Python) takes it.
struct BarTime {
    prices::Timestamp time = 0;                    // the wall clock the file wrote
    prices::UtcOffset offset = prices::kNoOffset;  // the offset from UTC written with it
    // The zone of the whole series, as qorb.read_prices zones its index:
    // kNoOffset, wall clock without a zone (no bar wrote an offset, or not
    // every bar did); the one offset every bar wrote; kMixedOffsets.
    prices::UtcOffset zone = prices::kNoOffset;
};

struct ScanRow {
    std::string path;
    std::string symbol;      // the file name without its extension
    std::string error;       // why the file (grouped: this timeframe) failed; empty when it did not
    std::vector<std::string> notes;  // what the reader did that the user should know
    std::size_t bars = 0;
    std::string lastDate;
    float lastClose = 0.0F;
    qorb::State state;               // the state at the last bar
    std::string strokeStart, segmentStart, majorStart;  // start bars of the current moves, as labels
    std::string zoneStart, zoneEnd;  // the zone's first and last bar: date, or bar number without dates
    std::optional<qorb::Point> point;  // the latest trading point
    std::string pointAt;               // its bar: date, or bar number without dates
    std::size_t barsSincePoint = 0;    // last bar - its bar
    bool lastIncomplete = false;     // resampled: the last bar is still open
    std::string described;      // "1 hour bars, resampled from 1 minute" (DescribeBars)
    Dating dating = Dating::kNone;
    // The times of the bars the labels above name, when the dates are times:
    // what a front end that keeps times as times (Python) shows instead.
    struct Times {
        std::optional<BarTime> first, last, stroke, segment, major, zoneStart, zoneEnd, point;
    } times;
    std::vector<ScanRow> timeframes; // grouped: one row per timeframe, in the order asked
};

// The files to scan: each argument that is a directory stands for its price
// files in name order: *.csv, *.tsv and *.txt (any case of the extension;
// a .txt file only when its first line is a price header); other arguments
// as given. Every other entry of a directory is named in `skipped`, with why;
// temporary files a killed run of the tool left behind are passed over.
// Throws std::runtime_error for a directory that cannot be listed or holds no
// price file.
std::vector<std::string> ScanInputs(const std::vector<std::string>& arguments,
                                    std::vector<std::string>* skipped = nullptr);

// Rows in the order of `files`. With several timeframes (`grouped`) a
// timeframe that cannot be made from a file (finer than its bars, no times)
// is an error of that group alone; the row fails when every group does.
std::vector<ScanRow> Scan(const std::vector<std::string>& files, const ScanOptions& options);

// The times behind the columns that name bars (last_date, stroke_start, ...,
// point_at), by column name, a cell per row; none where the row's dates are
// not times or the cell is empty.
using ScanTimes = std::map<std::string, std::vector<std::optional<BarTime>>>;

// The table of the rows: the columns depend on the options' timeframes only.
// Grouped, each timeframe's columns are prefixed with its name, and each
// timeframe's error follows the groups ("5min.error", "1h.error"). With `times`, the times behind the bar columns are put there.
std::vector<Column> ScanColumns(const std::vector<ScanRow>& rows, const ScanOptions& options = {},
                                ScanTimes* times = nullptr);

// The rows of a table that pass every condition "column=value" (also !=, <,
// <=, >, >=; numbers compare as numbers, text as text in any case, so that
// segment=UP finds "up"), sorted by a column ("-column" descending; empty
// cells last): their places in the table, in that order. A bad column name or
// condition throws std::invalid_argument naming it.
std::vector<std::size_t> SelectedRows(const std::vector<Column>& table, const std::vector<std::string>& where,
                                      const std::string& sort);

// The table of those rows, in that order.
std::vector<Column> SelectRows(const std::vector<Column>& table, const std::vector<std::string>& where,
                               const std::string& sort);

}  // namespace qorb::tool
