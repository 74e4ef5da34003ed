// qorb.screen's C++ side: the screening core `qorb scan` runs (the files a
// folder stands for, one file's row, the table of rows), bound as it is, so
// that the screen and the scan list the same files and give the same columns.
// Texts go back as bytes: Python decodes names as file names and the rest as
// the UTF-8 the tool writes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/ext/options.h"
#include "tools/qorb/scan.h"

namespace py = pybind11;

namespace qorb::python {
namespace {

using qorb::tool::Column;
using qorb::tool::ScanOptions;
using qorb::tool::ScanRow;

py::bytes Bytes(const std::string& text) { return {text.data(), text.size()}; }

py::list ByteList(const std::vector<std::string>& texts) {
    py::list list;
    for (const std::string& text : texts) list.append(Bytes(text));
    return list;
}

// The files the paths stand for and the directory entries passed over, with why.
py::tuple ScanInputs(const std::vector<std::string>& paths) {
    std::vector<std::string> skipped;
    std::vector<std::string> files;
    try {
        files = qorb::tool::ScanInputs(paths, &skipped);
    } catch (const std::runtime_error& error) {
        throw py::value_error(error.what());
    }
    return py::make_tuple(ByteList(files), ByteList(skipped));
}

// A cell as Python takes it: bytes for text (None when empty), int for a
// count, float for a number (None when it has no value).
py::object Cell(const Column& column, std::size_t row) {
    if (column.isText) return column.text[row].empty() ? py::object(py::none()) : py::object(Bytes(column.text[row]));
    if (column.isCount) {
        const std::int64_t count = column.Count(row);
        return count == Column::kNoCount ? py::object(py::none()) : py::object(py::int_(count));
    }
    const float value = column.Number(row);
    return std::isnan(value) ? py::object(py::none()) : py::object(py::float_(value));
}

// The milliseconds a Timestamp of the bar holds: the wall clock for a series
// without a zone, else the instant (since 1970 UTC).
std::int64_t Held(const qorb::tool::BarTime& bar) {
    if (bar.zone == qorb::prices::kNoOffset) return bar.time;
    return bar.time - std::int64_t{bar.offset} * 60'000;
}

// A bar's time as Python makes its Timestamp: Held (an int) for a series
// without a zone; else (Held, the zone's offset from UTC in minutes, or None
// for UTC).
py::object TimeCell(const qorb::tool::BarTime& bar) {
    if (bar.zone == qorb::prices::kNoOffset) return py::int_(Held(bar));
    return py::make_tuple(Held(bar), bar.zone == qorb::tool::kMixedOffsets ? py::object(py::none())
                                                                            : py::object(py::int_(bar.zone)));
}

// The series of a row whose times become Timestamps (its timeframes', when
// grouped), each as (its first time, its last time, its bars), times as Held.
py::list Spans(const ScanRow& row) {
    py::list spans;
    auto add = [&](const ScanRow& series) {
        const ScanRow::Times& t = series.times;
        if (t.first && t.last) spans.append(py::make_tuple(Held(*t.first), Held(*t.last), series.bars));
    };
    add(row);
    for (const ScanRow& level : row.timeframes) add(level);
    return spans;
}

const char* KindOf(const Column& column, bool bar) {
    if (bar) return "bar";
    return column.isText ? "text" : column.isCount ? "count" : "number";
}

const char* DatingOf(const ScanRow& row) {
    switch (row.dating) {
        case qorb::tool::Dating::kTimes: return "times";
        case qorb::tool::Dating::kTexts: return "texts";
        case qorb::tool::Dating::kNone: break;
    }
    return "none";
}

// The rows of `files` as `qorb scan` makes them, on `threads` threads (0:
// every core): {"columns": [(name, kind)], "rows": [{"cells", "dating",
// "notes", "spans"}]}. A column of kind "bar" names bars: its cell is the
// bar's time (TimeCell) when the row's dates are times, else its label.
// "spans": Spans.
//
// `levels` -1 takes no points (--level none); else the points as qorb.points
// takes them.
py::dict Scan(const std::vector<std::string>& files, int strokeRule, int separation, int zoneMode,
              const std::string& missing, const std::vector<std::string>& timeframes, bool grouped,
              const std::optional<std::string>& dayStart, unsigned threads, int levels, int strength,
              double divergenceRatio, int minZones) {
    ScanOptions options;
    options.withPoints = levels >= 0;
    if (options.withPoints) options.points = MakePointOptions(levels, strength, divergenceRatio, minZones);
    options.analysis = MakeOptions(strokeRule, separation, zoneMode);
    options.read = MakeReadOptions(missing);
    for (const std::string& timeframe : timeframes) options.timeframes.push_back(qorb::prices::ParseTimeframe(timeframe));
    options.grouped = grouped && !options.timeframes.empty();
    if (dayStart) options.resample.dayStart = qorb::prices::ParseDayStart(*dayStart);
    options.threads = threads;

    std::vector<ScanRow> rows;
    std::vector<Column> table;
    qorb::tool::ScanTimes times;
    {
        py::gil_scoped_release release;
        rows = qorb::tool::Scan(files, options);
        table = qorb::tool::ScanColumns(rows, options, &times);
    }
    py::list columns;
    for (const Column& column : table) columns.append(py::make_tuple(column.name, KindOf(column, times.count(column.name) != 0)));
    py::list out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        py::list cells;
        for (const Column& column : table) {
            const auto found = times.find(column.name);
            if (found != times.end() && found->second[r]) {
                cells.append(TimeCell(*found->second[r]));
            } else {
                cells.append(Cell(column, r));
            }
        }
        py::dict row;
        row["cells"] = cells;
        row["dating"] = DatingOf(rows[r]);
        row["notes"] = ByteList(rows[r].notes);
        row["spans"] = Spans(rows[r]);
        out.append(row);
    }
    py::dict result;
    result["columns"] = columns;
    result["rows"] = out;
    return result;
}

}  // namespace

void DefineScreen(py::module_& m) {
    m.def("scan_inputs", &ScanInputs, py::arg("paths"),
          "The files a screen reads (a directory stands for its price files) and the entries it passed over.");
    m.def("scan", &Scan, py::arg("files"), py::arg("stroke_rule"), py::arg("separation"), py::arg("zone_mode"),
          py::arg("missing"), py::arg("timeframes"), py::arg("grouped"), py::arg("day_start"), py::arg("threads"),
          py::arg("levels"), py::arg("strength"), py::arg("divergence_ratio"), py::arg("min_zones"),
          "The rows of `qorb scan` for these files: the columns with their kinds, and each row's cells.");
}

}  // namespace qorb::python
