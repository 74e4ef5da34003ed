/*
 * Scans many price files at once and turns the results into a table that can be filtered and
 * sorted. ScanInputs expands directory arguments into sorted lists of price files. Scan gives
 * files to worker threads, and each worker reads its file and analyses it through ScanOne and
 * Summarize, storing one ScanRow at the file's position. ScanColumns lays those rows out as
 * columns, either flat or with one group per timeframe. SelectedRows and SelectRows apply --where
 * conditions and a --sort key to such a table. The only state the workers share is the next-file
 * counter and the done count, which is kept under a mutex, and each worker reuses its own
 * ScanMemory from file to file.
 */
#include "tools/qorb/scan.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "tools/qorb/output_file.h"
#include "tools/qorb/points.h"

namespace qorb::tool {
namespace {

namespace fs = std::filesystem;

// The extension is lowercased so that ".CSV" or ".Tsv" match the checks in ScanInputs.
std::string Extension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

void DrawProgress(std::size_t done, std::size_t total) {
    constexpr std::size_t kWidth = 30;
    // For example, 7 of 20 files gives 7 * 30 / 20 = 10 hashes, and a total of zero draws a full
    // bar.
    const std::size_t filled = total == 0 ? kWidth : done * kWidth / total;
    // The leading carriage return brings the cursor back to the start of the line, so each draw
    // overwrites the last one.
    std::fprintf(stderr, "\r[%s%s] %zu/%zu files", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), done, total);
    std::fflush(stderr);
}

}  // namespace

// Arguments that are not directories are passed on unchecked. A directory is listed one level
// deep, its price files are appended in sorted order, and the notes on skipped entries go to
// `skipped`, sorted, when it is given. The function throws when a directory cannot be listed or
// holds no candidate files.
std::vector<std::string> ScanInputs(const std::vector<std::string>& arguments, std::vector<std::string>* skipped) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        std::error_code error;
        // With an error code this does not throw: a path that cannot be inspected counts as not a
        // directory and is kept as a file, so it fails later when it is read.
        if (!fs::is_directory(argument, error)) {
            files.push_back(argument);
            continue;
        }
        std::vector<std::string> found, passed;
        // If opening the directory fails, the loop runs zero times and `error` is set, which the
        // check after the loop turns into an exception.
        for (const auto& entry : fs::directory_iterator(argument, error)) {
            std::error_code ignored;
            const std::string path = entry.path().string();
            const std::string extension = Extension(entry.path());
            // An entry whose type cannot be read counts as neither a directory nor a regular file,
            // so it is reported as not a regular file.
            if (entry.is_directory(ignored)) {
                passed.push_back(path + ": skipped: a directory (scan does not descend into folders)");
            } else if (!entry.is_regular_file(ignored)) {
                passed.push_back(path + ": skipped: not a regular file");
            } else if (extension == ".csv" || extension == ".tsv") {
                found.push_back(path);
            } else if (extension == ".txt") {
                if (prices::LooksLikePriceFile(path)) found.push_back(path);
                else passed.push_back(path + ": skipped: its first line is not a price header");
            } else {
                passed.push_back(path + ": skipped: not a .csv, .tsv or .txt file");
            }
        }
        if (error) throw std::runtime_error(fmt::format("{}: cannot list the directory: {}", argument, error.message()));
        std::sort(passed.begin(), passed.end());
        if (skipped) skipped->insert(skipped->end(), passed.begin(), passed.end());
        if (found.empty()) throw std::runtime_error(argument + ": no .csv, .tsv or .txt price files in the directory");
        // Sorting by path makes the order of the rows the same from run to run.
        std::sort(found.begin(), found.end());
        // A temporary output file left by a killed run is never a price file.
        std::erase_if(found, [](const std::string& path) {
            return fs::path(path).filename().string().starts_with(kTemporaryPrefix);
        });
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

namespace {

using Analysed = std::function<void(std::size_t timeframe, const PriceFile&, const qorb::Analysis&)>;

// What one worker keeps from file to file: the analyzer's memory and the
// analysis written over and over, so that a market of files does not
// allocate (and fault in) a fresh analysis for every file.
struct ScanMemory {
    qorb::Analyzer analyzer;
    // Overwritten by Analyzer::Analyze in Summarize and then read by PointsOf; it is left
    // untouched when only the state is computed.
    qorb::Analysis analysis;
};

// How Python zones these dates (BarTime::zone).
prices::UtcOffset ZoneOf(const prices::Dates& dates) {
    // A single offset is returned only when every bar has one and all of them are equal. Different
    // offsets give kMixedOffsets, for example +60, +60, +120, but the scan continues, so a later
    // missing offset still gives kNoOffset.
    if (dates.offsets.empty() || dates.offsets.size() != dates.times.size()) return prices::kNoOffset;
    prices::UtcOffset zone = dates.offsets.front();
    for (const prices::UtcOffset offset : dates.offsets) {
        if (offset == prices::kNoOffset) return prices::kNoOffset;
        if (offset != zone) zone = kMixedOffsets;
    }
    return zone;
}

// The state at the last bar of one series of bars and its latest trading
// point; with `analysed`, the analysis is passed on before the row is filled.
void Summarize(ScanRow& row, const TimeframeBars& bars, std::size_t timeframe, const ScanOptions& options,
               ScanMemory& memory, const Analysed& analysed) {
    const PriceFile& prices = bars.prices;
    // The points are read off the records, so the whole analysis runs when they
    // (or a chart) are asked for; otherwise the state alone, at a fraction of the cost.
    const bool whole = options.withPoints || analysed;
    // With a chart callback, the callback sees the full analysis before any field of the row is
    // set.
    if (whole) {
        memory.analyzer.Analyze(prices.high, prices.low, prices.close, options.analysis, memory.analysis);
        if (analysed) analysed(timeframe, prices, memory.analysis);
        row.state = memory.analysis.state;
    } else {
        // Only the state is computed here, so memory.analysis keeps whatever the previous file
        // left in it; PointsOf is reached only when withPoints is set, which makes `whole` true.
        row.state = memory.analyzer.AnalyzeState(prices.high, prices.low, prices.close, options.analysis);
    }
    row.bars = prices.size();
    // This needs at least one bar, and so does time(prices.size() - 1) below.
    row.lastClose = prices.close.back();
    row.lastIncomplete = bars.lastIncomplete;
    row.described = DescribeBars(bars);
    // The dating is times when the dates are understood, none when the file has no dates, and
    // texts when there are dates that are not understood.
    row.dating = prices.dates.understood() ? Dating::kTimes : prices.dates.empty() ? Dating::kNone : Dating::kTexts;
    const prices::UtcOffset zone = prices.dates.understood() ? ZoneOf(prices.dates) : prices::kNoOffset;
    // Gives nothing when there is no bar or the dates are not understood; otherwise it gives the
    // bar's time, that bar's own offset and the zone shared by the whole file.
    auto time = [&](const std::optional<std::size_t>& bar) -> std::optional<BarTime> {
        if (!bar || !prices.dates.understood()) return std::nullopt;
        return BarTime{prices.dates.times[*bar], prices.dates.Offset(*bar), zone};
    };
    auto label = [&](const std::optional<std::size_t>& bar) { return bar ? BarLabel(prices, *bar) : std::string(); };
    if (!prices.dates.empty()) row.lastDate = prices.dates.back();
    row.times.first = time(0);
    row.times.last = time(prices.size() - 1);
    row.strokeStart = label(row.state.stroke.startBar);
    row.segmentStart = label(row.state.segment.startBar);
    row.majorStart = label(row.state.majorSegment.startBar);
    row.times.stroke = time(row.state.stroke.startBar);
    row.times.segment = time(row.state.segment.startBar);
    row.times.major = time(row.state.majorSegment.startBar);
    if (row.state.zone) {
        row.zoneStart = BarLabel(prices, row.state.zone->startBar);
        row.zoneEnd = BarLabel(prices, row.state.zone->endBar);
        row.times.zoneStart = time(row.state.zone->startBar);
        row.times.zoneEnd = time(row.state.zone->endBar);
    }
    if (options.withPoints) row.point = qorb::LatestPoint(PointsOf(prices, memory.analysis, options.points));
    if (row.point) {
        row.pointAt = BarLabel(prices, row.point->bar);
        row.times.point = time(row.point->bar);
        // For example, with 100 bars and the point at bar 97, 100 - 1 - 97 gives 2 bars since the
        // point.
        row.barsSincePoint = prices.size() - 1 - row.point->bar;
    }
}

// What went wrong, as the row says it.
template <class Work>
std::string Failure(const std::string& path, Work work) {
    // Runs `work` and turns any exception into the text of the row's error, and an empty string
    // means success. Only the messages for out-of-memory and non-standard exceptions get the path
    // added here.
    try {
        work();
    } catch (const std::bad_alloc&) {
        return path + ": out of memory";
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return path + ": failed";
    }
    return "";
}

// One file's row at the options' timeframes; never throws.
ScanRow ScanOne(const std::string& path, const ScanOptions& options, ScanMemory& memory, const Analysed& analysed) {
    ScanRow row;
    row.path = path;
    row.symbol = fs::path(path).stem().string();
    PriceFile prices;
    row.error = Failure(path, [&] {
        // The state needs highs, lows and closes, and the dates for its labels;
        // a chart of the file also draws its opens and volume.
        prices::ReadOptions needed = options.read;
        // Opens and volume are read only when a chart callback is given or timeframes are
        // requested.
        if (!analysed && options.timeframes.empty()) needed.keepOpen = needed.keepVolume = false;
        prices = ReadPriceFile(path, needed);
        row.notes = prices.notes;
        if (options.timeframes.empty()) {
            // The file can be moved here because this branch never needs `prices` again, while the
            // other paths copy it because the grouped loop below reads it once per timeframe.
            Summarize(row, AtTimeframe(std::move(prices), std::nullopt, options.resample), 0, options, memory, analysed);
        } else if (!options.grouped) {
            // Without grouping, only the first requested timeframe is summarised.
            Summarize(row, AtTimeframe(prices, options.timeframes.front(), options.resample), 0, options, memory, analysed);
        }
    });
    // A file that could not be read, or any ungrouped scan, is finished here.
    if (!row.error.empty() || !options.grouped) return row;
    // Each timeframe on its own: a daily file in a scan at 5min and 1d still
    // gives its 1d group.
    bool any = false;
    for (std::size_t k = 0; k < options.timeframes.size(); ++k) {
        ScanRow& level = row.timeframes.emplace_back();
        level.path = path;
        level.symbol = row.symbol;
        level.error = Failure(path, [&] {
            Summarize(level, AtTimeframe(prices, options.timeframes[k], options.resample), k, options, memory, analysed);
        });
        // A failed timeframe is reset to a row holding only the path, the symbol and the error,
        // which discards anything Summarize had filled before it threw.
        if (!level.error.empty()) level = ScanRow{path, row.symbol, std::move(level.error)};
        any = any || level.error.empty();
    }
    // The file's own error is set only when every timeframe failed, and it takes the first
    // timeframe's message.
    if (!any) row.error = row.timeframes.front().error;
    return row;
}

}  // namespace

std::vector<ScanRow> Scan(const std::vector<std::string>& files, const ScanOptions& options) {
    std::vector<ScanRow> rows(files.size());
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    // A threads option of zero means one worker per core, and hardware_concurrency may report 0,
    // hence the minimum of 1; there are never more workers than files.
    const std::size_t threads = std::min<std::size_t>(options.threads == 0 ? cores : options.threads, files.size());

    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    std::mutex mutex;
    std::condition_variable progressed;
    auto work = [&] {
        ScanMemory memory;  // one per thread, reused from file to file
        // Each fetch-and-increment of the atomic counter hands out a distinct index, so each
        // rows[i] is written by one worker only and needs no lock.
        for (std::size_t i = next++; i < files.size(); i = next++) {
            // The callback passed to ScanOne adds the file's index i to options.analysed.
            rows[i] = ScanOne(files[i], options, memory,
                              options.analysed ? Analysed([&](std::size_t timeframe, const PriceFile& prices,
                                                              const qorb::Analysis& analysis) {
                                  options.analysed(i, timeframe, prices, analysis);
                              })
                                               : Analysed());
            {
                // The count is changed under the mutex so that the progress loop, which waits on
                // the same mutex, reads it consistently.
                const std::lock_guard lock(mutex);
                ++done;
            }
            progressed.notify_one();
        }
    };
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    try {
        for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::system_error& error) {
        // A process or memory limit: go on with the workers there are, or
        // with this thread alone.
        std::fprintf(stderr, "qorb: note: could start only %zu of %zu workers (%s); scanning with %zu\n",
                     workers.size(), threads, std::strerror(error.code().value()), std::max<std::size_t>(workers.size(), 1));
        // If no worker could start, this thread scans every file itself; if some did start, they
        // share all the files between them.
        if (workers.empty()) work();
    }

    if (options.progress) {
        std::unique_lock lock(mutex);
        while (done < files.size()) {
            DrawProgress(done, files.size());
            // The 100 ms timeout makes the bar redraw even when a notification comes between
            // checks.
            progressed.wait_for(lock, std::chrono::milliseconds(100));
        }
        DrawProgress(done, files.size());
        // Clears the progress line so that later output starts on a clean line.
        std::fputs("\r\033[K", stderr);
    }
    // Destroying the jthreads joins them, so every row is complete once this returns, whether or
    // not progress was drawn.
    workers.clear();  // joins
    return rows;
}

namespace {

// One column group per timeframe between the symbol and the error: each
// timeframe's own columns, named "5min.stroke", "1h.zone_top", ...; then
// each timeframe's error ("1d.error": why that timeframe could not be had).
std::vector<Column> GroupedColumns(const std::vector<ScanRow>& rows, const ScanOptions& options, ScanTimes* times) {
    // The symbol column comes first, then each timeframe's own columns, then every timeframe's
    // error column, and finally the row's error and the file path.
    std::vector<Column> columns, groupErrors;
    std::vector<std::string> symbols, errors, paths;
    for (const ScanRow& row : rows) {
        symbols.push_back(row.symbol);
        errors.push_back(row.error);
        paths.push_back(row.path);
    }
    columns.push_back(Column::Texts("symbol", std::move(symbols)));
    for (std::size_t k = 0; k < options.timeframes.size(); ++k) {
        // Holds only this timeframe, so each level gets the incomplete column that ScanColumns
        // adds when timeframes are present.
        ScanOptions one;
        one.timeframes = {options.timeframes[k]};
        std::vector<ScanRow> level;
        level.reserve(rows.size());
        for (const ScanRow& row : rows) {
            if (k < row.timeframes.size()) {
                level.push_back(row.timeframes[k]);
            } else {
                // A file with no k-th timeframe, because it failed before its groups were built,
                // gets an error so that its cells in this group stay empty; the text is "failed"
                // when the row itself has no error.
                level.emplace_back().error = row.error.empty() ? "failed" : row.error;  // empty cells
            }
        }
        const std::string prefix = prices::NameOf(options.timeframes[k]) + ".";
        ScanTimes levelTimes;
        for (Column& column : ScanColumns(level, one, times ? &levelTimes : nullptr)) {
            // The symbol and the file are written once for the whole table, not once per group.
            if (column.name == "symbol" || column.name == "file") continue;
            const bool error = column.name == "error";
            if (error) {
                // The row's own error is said once, in its own column.
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    // A file that failed as a whole shows its message only in the final error
                    // column, not again in each timeframe's error column.
                    if (!rows[r].error.empty()) column.text[r].clear();
                }
            }
            // For example, the prefix "1h." and the name "zone_top" give "1h.zone_top", and the
            // keys in `times` get the same prefix.
            column.name = prefix + column.name;
            (error ? groupErrors : columns).push_back(std::move(column));
        }
        if (times) {
            for (auto& [name, cells] : levelTimes) (*times)[prefix + name] = std::move(cells);
        }
    }
    for (Column& column : groupErrors) columns.push_back(std::move(column));
    columns.push_back(Column::Texts("error", std::move(errors)));
    columns.push_back(Column::Texts("file", std::move(paths)));
    return columns;
}

}  // namespace

// Rows that carry an error get empty cells everywhere except symbol, error and file: empty text,
// NaN numbers and kNoCount counts.
std::vector<Column> ScanColumns(const std::vector<ScanRow>& rows, const ScanOptions& options, ScanTimes* times) {
    if (options.grouped) return GroupedColumns(rows, options, times);
    const float none = std::numeric_limits<float>::quiet_NaN();
    std::vector<Column> columns;
    auto text = [&](const char* name, auto get) {
        std::vector<std::string> values;
        for (const ScanRow& row : rows) values.push_back(row.error.empty() ? std::string(get(row)) : std::string());
        columns.push_back(Column::Texts(name, std::move(values)));
    };
    auto number = [&](const char* name, auto get) {
        std::vector<float> values;
        for (const ScanRow& row : rows) values.push_back(row.error.empty() ? get(row) : none);
        columns.push_back(Column::Numbers(name, std::move(values)));
    };
    auto count = [&](const char* name, auto get) {
        std::vector<std::int64_t> values;
        for (const ScanRow& row : rows) values.push_back(row.error.empty() ? get(row) : Column::kNoCount);
        columns.push_back(Column::Counts(name, std::move(values)));
    };
    // A column naming bars: their labels, and their times for `times`.
    auto bar = [&](const std::string& name, auto get, auto timeOf) {
        text(name.c_str(), get);
        if (!times) return;
        // The cells of each timed column are keyed by the column's name and follow the rows in
        // order.
        auto& cells = (*times)[name];
        for (const ScanRow& row : rows) cells.push_back(row.error.empty() ? timeOf(row.times) : std::nullopt);
    };
    using Times = ScanRow::Times;
    auto optionalCount = [](const auto& value) { return value ? static_cast<std::int64_t>(*value) : Column::kNoCount; };
    // Each level adds five columns: its direction, its status (empty while the level has no start
    // bar), its start label with its time, the side of its last end, and the bars since that end.
    auto level = [&](const std::string& prefix, auto levelOf, auto startOf, auto timeOf) {
        text(prefix.c_str(), [=](const ScanRow& r) { return qorb::NameOf(levelOf(r).direction); });
        text((prefix + "_status").c_str(), [=](const ScanRow& r) {
            return levelOf(r).startBar ? qorb::NameOf(levelOf(r).status) : std::string_view{};
        });
        bar(prefix + "_start", startOf, timeOf);
        text((prefix + "_last_end").c_str(), [=](const ScanRow& r) {
            return levelOf(r).lastEndSide ? qorb::NameOf(*levelOf(r).lastEndSide) : std::string_view{};
        });
        count((prefix + "_bars_since_end").c_str(), [=](const ScanRow& r) { return optionalCount(levelOf(r).barsSinceEnd); });
    };
    std::vector<std::string> symbols;
    for (const ScanRow& row : rows) symbols.push_back(row.symbol);
    columns.push_back(Column::Texts("symbol", std::move(symbols)));
    count("bars", [](const ScanRow& r) { return static_cast<std::int64_t>(r.bars); });
    bar("last_date", [](const ScanRow& r) { return r.lastDate; }, [](const Times& t) { return t.last; });
    number("last_close", [](const ScanRow& r) { return r.lastClose; });
    level("stroke", [](const ScanRow& r) -> const qorb::LevelState& { return r.state.stroke; },
          [](const ScanRow& r) { return r.strokeStart; }, [](const Times& t) { return t.stroke; });
    level("segment", [](const ScanRow& r) -> const qorb::LevelState& { return r.state.segment; },
          [](const ScanRow& r) { return r.segmentStart; }, [](const Times& t) { return t.segment; });
    level("major_segment", [](const ScanRow& r) -> const qorb::LevelState& { return r.state.majorSegment; },
          [](const ScanRow& r) { return r.majorStart; }, [](const Times& t) { return t.major; });
    number("zone_top", [none](const ScanRow& r) { return r.state.zone ? r.state.zone->bandTop : none; });
    number("zone_bottom", [none](const ScanRow& r) { return r.state.zone ? r.state.zone->bandBottom : none; });
    bar("zone_start", [](const ScanRow& r) { return r.zoneStart; }, [](const Times& t) { return t.zoneStart; });
    bar("zone_end", [](const ScanRow& r) { return r.zoneEnd; }, [](const Times& t) { return t.zoneEnd; });
    text("close_vs_zone", [](const ScanRow& r) {
        // When there is no zone this writes the word "none" rather than leaving the cell empty.
        return r.state.zone ? qorb::NameOf(r.state.closeVsZone) : std::string_view("none");
    });
    text("point", [](const ScanRow& r) { return r.point ? qorb::NameOf(r.point->kind) : std::string_view{}; });
    text("point_level", [](const ScanRow& r) { return r.point ? qorb::NameOf(r.point->level) : std::string_view{}; });
    bar("point_at", [](const ScanRow& r) { return r.pointAt; }, [](const Times& t) { return t.point; });
    number("point_price", [none](const ScanRow& r) { return r.point ? r.point->price : none; });
    text("point_status", [](const ScanRow& r) { return r.point ? qorb::NameOf(r.point->status) : std::string_view{}; });
    count("bars_since_point", [](const ScanRow& r) {
        return r.point ? static_cast<std::int64_t>(r.barsSincePoint) : Column::kNoCount;
    });
    if (!options.timeframes.empty()) {
        // Written as 1 or 0, and only when timeframes were requested, since only then can a last
        // bar be incomplete.
        number("incomplete", [](const ScanRow& r) { return r.lastIncomplete ? 1.0F : 0.0F; });
    }
    columns.push_back(Column::Texts("error", {}));
    columns.push_back(Column::Texts("file", {}));
    for (const ScanRow& row : rows) {
        // The error column is the second to last and the file column the last.
        columns[columns.size() - 2].text.push_back(row.error);
        columns.back().text.push_back(row.path);
    }
    return columns;
}

namespace {

std::string Folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Condition {
    std::size_t column;
    std::string op;
    std::string value;
};

// When the name is not found, the exception lists every column name, prefixed by `what`.
std::size_t ColumnIndex(const std::vector<Column>& table, const std::string& name, const std::string& what) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) return i;
    }
    std::string names;
    for (const Column& c : table) names += (names.empty() ? "" : ", ") + c.name;
    throw std::invalid_argument(fmt::format("{}: no column \"{}\" (columns: {})", what, name, names));
}

Condition ParseCondition(const std::vector<Column>& table, const std::string& text) {
    // The two-character operators are tried first, so "bars<=5" splits at "<=" and not at "<". The
    // first operator in this list that occurs at a position after 0 wins, so a leading operator
    // never leaves an empty column name.
    for (const char* op : {"!=", "<=", ">=", "=", "<", ">"}) {
        const std::size_t at = text.find(op);
        if (at == std::string::npos || at == 0) continue;
        return {ColumnIndex(table, text.substr(0, at), "--where " + text), op, text.substr(at + std::strlen(op))};
    }
    throw std::invalid_argument("--where " + text + ": expected COLUMN=VALUE (or !=, <, <=, >, >=)");
}

// The condition's value is parsed each time a row is tested, and a value that is not a number
// throws even when the cell is empty. Empty count cells and NaN cells match only "!=".
bool Holds(const Column& column, std::size_t row, const Condition& c) {
    int order = 0;
    if (column.isText) {
        // Words in any case: segment=UP is segment=up.
        order = Folded(column.text[row]).compare(Folded(c.value));
    } else if (column.isCount) {
        double value = 0;
        const auto [end, error] = std::from_chars(c.value.data(), c.value.data() + c.value.size(), value);
        if (error != std::errc() || end != c.value.data() + c.value.size()) {
            throw std::invalid_argument(fmt::format("--where: \"{}\" is not a number, and {} holds numbers", c.value, column.name));
        }
        const std::int64_t cell = column.Count(row);
        if (cell == Column::kNoCount) return c.op == "!=";
        // Exact for every count below 2^53.
        const auto whole = static_cast<double>(cell);
        order = whole < value ? -1 : whole > value ? 1 : 0;
    } else {
        const float cell = column.values[row];
        float value = 0;
        const auto [end, error] = std::from_chars(c.value.data(), c.value.data() + c.value.size(), value);
        if (error != std::errc() || end != c.value.data() + c.value.size()) {
            throw std::invalid_argument(fmt::format("--where: \"{}\" is not a number, and {} holds numbers", c.value, column.name));
        }
        if (std::isnan(cell)) return c.op == "!=";
        order = cell < value ? -1 : cell > value ? 1 : 0;
    }
    if (c.op == "=") return order == 0;
    if (c.op == "!=") return order != 0;
    if (c.op == "<") return order < 0;
    if (c.op == "<=") return order <= 0;
    if (c.op == ">") return order > 0;
    // The only operator left here is ">=", because ParseCondition produces just these six.
    return order >= 0;
}

}  // namespace

std::vector<std::size_t> SelectedRows(const std::vector<Column>& table, const std::vector<std::string>& where,
                                      const std::string& sort) {
    std::vector<Condition> conditions;
    for (const std::string& text : where) conditions.push_back(ParseCondition(table, text));
    // The number of rows is taken from the first column, so an empty table selects nothing.
    const std::size_t rows = table.empty() ? 0 : table.front().size();
    std::vector<std::size_t> kept;
    for (std::size_t r = 0; r < rows; ++r) {
        bool pass = true;
        // Every condition must hold for a row to be kept, and the test stops at the first one that
        // fails.
        for (const Condition& c : conditions) pass = pass && Holds(table[c.column], r, c);
        if (pass) kept.push_back(r);
    }
    if (!sort.empty()) {
        // A leading "-" means descending order, for example "-bars".
        const bool descending = sort.front() == '-';
        const std::string name = descending ? sort.substr(1) : sort;
        const Column& key = table[ColumnIndex(table, name, "--sort " + sort)];
        auto empty = [&](std::size_t r) {
            return key.isText ? key.text[r].empty() : key.isCount ? key.Count(r) == Column::kNoCount : std::isnan(key.values[r]);
        };
        auto compare = [](const auto& a, const auto& b) { return a < b ? -1 : a > b ? 1 : 0; };
        std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
            // Empty cells sort last in both directions; two empty cells compare equal, so the
            // stable sort keeps them in their filtered order.
            if (empty(a) || empty(b)) return !empty(a) && empty(b);
            // Text is compared with its case kept, unlike in --where, so "Up" sorts before "up".
            const int order = key.isText    ? key.text[a].compare(key.text[b])
                              : key.isCount ? compare(key.Count(a), key.Count(b))
                                            : compare(key.values[a], key.values[b]);
            return descending ? order > 0 : order < 0;
        });
    }
    return kept;
}

// The result has the same columns and kinds as the input, holding only the kept rows in their
// selected and sorted order.
std::vector<Column> SelectRows(const std::vector<Column>& table, const std::vector<std::string>& where,
                               const std::string& sort) {
    const std::vector<std::size_t> kept = SelectedRows(table, where, sort);
    std::vector<Column> selected;
    for (const Column& column : table) {
        Column out = column.isText    ? Column::Texts(column.name, {})
                     : column.isCount ? Column::Counts(column.name, {})
                                      : Column::Numbers(column.name, {});
        for (const std::size_t r : kept) {
            if (column.isText) {
                out.text.push_back(column.text[r]);
            } else if (column.isCount) {
                out.counts.push_back(column.Count(r));
            } else {
                out.values.push_back(column.values[r]);
            }
        }
        selected.push_back(std::move(out));
    }
    return selected;
}

}  // namespace qorb::tool
