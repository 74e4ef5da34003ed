// Screening many price files: one summary row per file, files analysed in
// parallel, each on a context of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/qorb/analysis.h"
#include "tools/qorb/table.h"

namespace qorb::tool {

struct ScanOptions {
    AnalysisOptions analysis;
    unsigned threads = 0;   // 0: one per core
    bool progress = false;  // draw a progress bar on standard error
    prices::ReadOptions read;
    // Called on a worker thread with each file read and analysed, by its place
    // in the list (scan --charts draws it); what it throws fails the file.
    std::function<void(std::size_t file, const PriceFile&, const qorb::Analysis&)> analysed;
};

struct ScanRow {
    std::string path;
    std::string symbol;      // the file name without its extension
    std::string error;       // why the file failed; empty when it did not
    std::vector<std::string> notes;  // what the reader did that the user should know
    std::size_t bars = 0;
    std::string lastDate;
    float lastClose = 0.0F;
    qorb::State state;               // the state at the last bar
    std::string strokeStart, segmentStart, majorStart;  // start bars of the current moves, as labels
    std::string zoneStart, zoneEnd;  // the zone's first and last bar: date, or bar number without dates
};

// The files to scan: each argument that is a directory stands for its price
// files in name order: *.csv, *.tsv and *.txt (any case of the extension;
// a .txt file only when its first line is a price header); other arguments
// as given. Every other entry of a directory is named in `skipped`, with why.
std::vector<std::string> ScanInputs(const std::vector<std::string>& arguments,
                                    std::vector<std::string>* skipped = nullptr);

// One file's row; never throws (a failure goes into the row's error). The
// analyzer's memory is reused from file to file. With `analysed`, the file
// gets the whole analysis (not only its state), passed on before the row is filled.
ScanRow ScanFile(const std::string& path, const AnalysisOptions& options, qorb::Analyzer& analyzer,
                 const prices::ReadOptions& read = {},
                 const std::function<void(const PriceFile&, const qorb::Analysis&)>& analysed = {});
ScanRow ScanFile(const std::string& path, const AnalysisOptions& options);

// Rows in the order of `files`.
std::vector<ScanRow> Scan(const std::vector<std::string>& files, const ScanOptions& options);

std::vector<Column> ScanColumns(const std::vector<ScanRow>& rows);

// Keeps the rows of a table that pass every condition "column=value" (also
// !=, <, <=, >, >=; numbers compare as numbers, text as text) and sorts them
// by a column ("-column" descending; empty cells last). A bad column name or
// condition throws std::invalid_argument naming it.
std::vector<Column> SelectRows(const std::vector<Column>& table, const std::vector<std::string>& where,
                               const std::string& sort);

}  // namespace qorb::tool
