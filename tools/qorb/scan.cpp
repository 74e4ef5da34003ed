#include "tools/qorb/scan.h"

#include <algorithm>
#include <atomic>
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

namespace qorb::tool {
namespace {

namespace fs = std::filesystem;

std::string Extension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// A bar of the file for a summary: its date when the file has dates, else its 1-based number.
std::string BarLabel(const PriceFile& prices, std::int32_t index) {
    const auto position = static_cast<std::size_t>(index - 1);
    if (index >= 1 && position < prices.dates.size()) return prices.dates[position];
    return std::to_string(index);
}

void DrawProgress(std::size_t done, std::size_t total) {
    constexpr std::size_t kWidth = 30;
    const std::size_t filled = total == 0 ? kWidth : done * kWidth / total;
    std::fprintf(stderr, "\r[%s%s] %zu/%zu files", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), done, total);
    std::fflush(stderr);
}

}  // namespace

std::vector<std::string> ScanInputs(const std::vector<std::string>& arguments, std::vector<std::string>* skipped) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (!fs::is_directory(argument, error)) {
            files.push_back(argument);
            continue;
        }
        std::vector<std::string> found, passed;
        for (const auto& entry : fs::directory_iterator(argument, error)) {
            std::error_code ignored;
            const std::string path = entry.path().string();
            const std::string extension = Extension(entry.path());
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
        std::sort(found.begin(), found.end());
        // A temporary output file left by a killed run is never a price file.
        std::erase_if(found, [](const std::string& path) {
            return fs::path(path).filename().string().starts_with(kTemporaryPrefix);
        });
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

ScanRow ScanFile(const std::string& path, const AnalysisOptions& options, const prices::ReadOptions& read) {
    ScanRow row;
    row.path = path;
    row.symbol = fs::path(path).stem().string();
    try {
        const PriceFile prices = ReadPriceFile(path, read);
        row.notes = prices.notes;
        const Analysis analysis = Analyze(prices, options);
        row.bars = prices.size();
        row.lastClose = prices.close.back();
        if (!prices.dates.empty()) row.lastDate = prices.dates.back();
        row.strokeDirection = LastStrokeDirection(analysis.bars);
        row.segmentDirection = LastSegmentDirection(analysis.bars);
        row.zone = LatestZone(analysis.segmentZones);
        if (row.zone) {
            row.zoneStart = BarLabel(prices, row.zone->startIndex);
            row.zoneEnd = BarLabel(prices, row.zone->endIndex);
            row.place = PlaceAgainstBand(row.lastClose, *row.zone);
        }
    } catch (const std::bad_alloc&) {
        row.error = path + ": out of memory";
    } catch (const std::exception& error) {
        row.error = error.what();
    } catch (...) {
        row.error = path + ": failed";
    }
    return row;
}

std::vector<ScanRow> Scan(const std::vector<std::string>& files, const ScanOptions& options) {
    std::vector<ScanRow> rows(files.size());
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>(options.threads == 0 ? cores : options.threads, files.size());

    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    std::mutex mutex;
    std::condition_variable progressed;
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            rows[i] = ScanFile(files[i], options.analysis, options.read);
            {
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
        if (workers.empty()) work();
    }

    if (options.progress) {
        std::unique_lock lock(mutex);
        while (done < files.size()) {
            DrawProgress(done, files.size());
            progressed.wait_for(lock, std::chrono::milliseconds(100));
        }
        DrawProgress(done, files.size());
        std::fputs("\r\033[K", stderr);
    }
    workers.clear();  // joins
    return rows;
}

std::vector<Column> ScanColumns(const std::vector<ScanRow>& rows) {
    const float none = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::string> symbol, lastDate, stroke, segment, zoneStart, zoneEnd, place, error, path;
    std::vector<float> bars, lastClose, bandTop, bandBottom;
    for (const ScanRow& row : rows) {
        const bool ok = row.error.empty();
        symbol.push_back(row.symbol);
        bars.push_back(ok ? static_cast<float>(row.bars) : none);
        lastDate.push_back(row.lastDate);
        lastClose.push_back(ok ? row.lastClose : none);
        stroke.push_back(row.strokeDirection);
        segment.push_back(row.segmentDirection);
        bandTop.push_back(row.zone ? row.zone->bandTop : none);
        bandBottom.push_back(row.zone ? row.zone->bandBottom : none);
        zoneStart.push_back(row.zoneStart);
        zoneEnd.push_back(row.zoneEnd);
        place.push_back(row.place);
        error.push_back(row.error);
        path.push_back(row.path);
    }
    return {Column::Texts("symbol", symbol),        Column::Numbers("bars", bars),
            Column::Texts("last_date", lastDate),   Column::Numbers("last_close", lastClose),
            Column::Texts("stroke", stroke),        Column::Texts("segment", segment),
            Column::Numbers("zone_top", bandTop),   Column::Numbers("zone_bottom", bandBottom),
            Column::Texts("zone_start", zoneStart), Column::Texts("zone_end", zoneEnd),
            Column::Texts("close_vs_zone", place),  Column::Texts("error", error),
            Column::Texts("file", path)};
}

}  // namespace qorb::tool
