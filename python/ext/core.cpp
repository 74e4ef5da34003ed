// qorb._core: the C++ analysis API and the price file reader for Python.
//
// The binding takes float32 arrays that the Python layer has already made
// contiguous (one conversion, in numpy), runs the analysis with the GIL
// released and hands the results back as numpy arrays that own the C++
// vectors (no copy). Records go out as columns, ready for a DataFrame.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <tuple>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prices/price_file.h"
#include "python/ext/options.h"
#include "resample/resample.h"
#include "qorb/analysis.h"
#include "qorb/fields.h"
#include "qorb/history.h"
#include "qorb/points.h"

namespace py = pybind11;
using qorb::python::Checked;
using qorb::python::CheckedRange;
using qorb::python::MakeOptions;
using qorb::python::MakePointOptions;
using qorb::python::MakeReadOptions;

namespace {

using FloatArray = py::array_t<float, py::array::c_style>;

template <class T>
py::array_t<T> Own(std::vector<T>&& values) {
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule release(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), release);
}

std::span<const float> Span(const FloatArray& array, const char* name) {
    if (array.ndim() != 1) {
        throw py::value_error(std::string(name) + " must be one-dimensional, not " + std::to_string(array.ndim()) +
                              "-dimensional");
    }
    return {array.data(), static_cast<std::size_t>(array.shape(0))};
}

// Text naming a file (a path, the reader's notes and messages, which begin with
// the path) as Python names files: bytes that are not UTF-8 become the
// surrogates of os.fsdecode, so that the name goes back through os.fsencode.
py::str FileText(const std::string& text) {
    PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// Text read from a file (a date as written) as the tool's JSON shows it:
// bytes that are not UTF-8 become U+FFFD.
py::str ContentText(std::string_view text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::list FileTexts(const std::vector<std::string>& texts) {
    py::list list;
    for (const std::string& text : texts) list.append(FileText(text));
    return list;
}

// --- Records, through their field tables (qorb/fields.h) -------------------------------------

const char* KindName(qorb::fields::Kind kind) {
    switch (kind) {
        case qorb::fields::Kind::kCount: return "count";
        case qorb::fields::Kind::kPrice: return "price";
        case qorb::fields::Kind::kBar: return "bar";
        case qorb::fields::Kind::kDate: return "date";
        case qorb::fields::Kind::kWord: break;
    }
    return "word";
}

py::str Name(std::string_view name) { return py::str(name.data(), name.size()); }

// A record's fields for the Python layer: (name, kind, optional, words) each,
// words the categories of a word field in code order.
template <class Record>
py::tuple FieldsOf() {
    py::list fields;
    for (const auto& field : qorb::fields::Of<Record>()) {
        py::list words;
        for (std::int64_t code = 0; code < field.words; ++code) words.append(Name(field.word(code)));
        fields.append(py::make_tuple(Name(field.name), KindName(field.kind), field.optional, py::tuple(words)));
    }
    return py::tuple(fields);
}

// A list of records as columns, one per field: words as int8 codes, bars,
// dates and counts as int64 (dates as positions: the Python layer makes them
// index values), prices as float32; -1 (NaN) where a record has no value.
template <class Record>
py::dict RecordColumns(std::span<const Record> records) {
    const std::size_t n = records.size();
    py::dict columns;
    for (const auto& field : qorb::fields::Of<Record>()) {
        auto each = [&](auto none, auto of) {
            std::vector<decltype(none)> values(n, none);
            for (std::size_t i = 0; i < n; ++i) {
                const qorb::fields::Value v = field.get(records[i]);
                if (v.present) values[i] = of(v);
            }
            columns[Name(field.name)] = Own(std::move(values));
        };
        switch (field.kind) {
            case qorb::fields::Kind::kWord:
                each(std::int8_t{-1}, [](const qorb::fields::Value& v) { return static_cast<std::int8_t>(v.whole); });
                break;
            case qorb::fields::Kind::kPrice:
                each(std::numeric_limits<float>::quiet_NaN(),
                     [](const qorb::fields::Value& v) { return static_cast<float>(v.number); });
                break;
            default:
                each(std::int64_t{-1}, [](const qorb::fields::Value& v) { return v.whole; });
                break;
        }
    }
    return columns;
}

// One record as a dict: words as text, None where it has no value.
template <class Record>
py::dict RecordDict(const Record& record) {
    py::dict d;
    for (const auto& field : qorb::fields::Of<Record>()) {
        const qorb::fields::Value v = field.get(record);
        py::object value = py::none();
        if (v.present) {
            switch (field.kind) {
                case qorb::fields::Kind::kWord: value = Name(field.Word(v)); break;
                case qorb::fields::Kind::kPrice: value = py::float_(v.number); break;
                default: value = py::int_(v.whole); break;
            }
        }
        d[Name(field.name)] = value;
    }
    return d;
}

py::dict StateDict(const qorb::State& state) {
    py::dict d = RecordDict(state);
    for (const auto& level : qorb::fields::kStateLevels) d[Name(level.name)] = RecordDict(state.*level.level);
    d[Name(qorb::fields::kStateZone)] = state.zone ? py::object(RecordDict(*state.zone)) : py::none();
    return d;
}

py::dict AnalysisDict(qorb::Analysis&& analysis);

py::dict Analyze(const FloatArray& high, const FloatArray& low, const FloatArray& close, int strokeRule,
                 int separation, int zoneMode) {
    const auto h = Span(high, "high"), l = Span(low, "low"), c = Span(close, "close");
    const qorb::Options options = MakeOptions(strokeRule, separation, zoneMode);
    qorb::Analysis analysis;
    {
        // The arrays stay referenced by the caller's frame while the GIL is away.
        py::gil_scoped_release release;
        analysis = qorb::Analyze(h, l, c, options);
    }
    return AnalysisDict(std::move(analysis));
}

py::dict AnalysisDict(qorb::Analysis&& analysis) {
    py::list columns;
    for (qorb::BarColumn& column : analysis.columns) {
        py::object written = column.written.empty() ? py::object(py::none()) : py::object(Own(std::move(column.written)));
        columns.append(py::make_tuple(py::str(std::string(column.name)), Own(std::move(column.values)), written));
    }
    py::dict result;
    result["columns"] = columns;
    result["fractals"] = RecordColumns<qorb::Fractal>(analysis.fractals);
    result["strokes"] = RecordColumns<qorb::Move>(analysis.strokes);
    result["segments"] = RecordColumns<qorb::Move>(analysis.segments);
    result["zones"] = RecordColumns<qorb::Zone>(analysis.zones);
    result["major_segments"] = RecordColumns<qorb::Move>(analysis.majorSegments);
    result["major_zones"] = RecordColumns<qorb::Zone>(analysis.majorZones);
    result["state"] = StateDict(analysis.state);
    return result;
}

py::dict AnalyzeState(const FloatArray& high, const FloatArray& low, const FloatArray& close, int strokeRule,
                      int separation, int zoneMode) {
    const auto h = Span(high, "high"), l = Span(low, "low"), c = Span(close, "close");
    const qorb::Options options = MakeOptions(strokeRule, separation, zoneMode);
    qorb::State state;
    {
        py::gil_scoped_release release;
        state = qorb::AnalyzeState(h, l, c, options);
    }
    return StateDict(state);
}

py::dict PriceDict(qorb::prices::PriceFile&& prices) {
    py::dict d;
    d["path"] = FileText(prices.path);
    if (prices.dates.understood()) {
        d["times"] = Own(std::move(prices.dates.times));
        d["texts"] = py::none();
        // Minutes east of UTC each row wrote (kNoOffset where none), or None.
        d["offsets"] = prices.dates.offsets.empty() ? py::object(py::none())
                                                    : py::object(Own(std::move(prices.dates.offsets)));
    } else {
        d["times"] = py::none();
        d["offsets"] = py::none();
        py::object texts = py::none();
        if (!prices.dates.empty()) {
            py::list list;
            for (const std::string& text : prices.dates.Texts()) list.append(ContentText(text));
            texts = std::move(list);
        }
        d["texts"] = texts;
    }
    auto optional = [](auto&& values) {
        return values.empty() ? py::object(py::none()) : py::object(Own(std::move(values)));
    };
    const bool empty = prices.size() == 0;
    // As the file wrote them (double) when the reader kept them; resampled
    // bars are the float prices the analysis takes.
    auto price = [](std::vector<float>&& read, std::vector<double>&& written) {
        return written.size() == read.size() && !read.empty() ? py::object(Own(std::move(written)))
                                                              : py::object(Own(std::move(read)));
    };
    d["open"] = prices.open.empty() ? py::object(py::none())
                                    : price(std::move(prices.open), std::move(prices.written.open));
    d["high"] = price(std::move(prices.high), std::move(prices.written.high));
    d["low"] = price(std::move(prices.low), std::move(prices.written.low));
    d["close"] = price(std::move(prices.close), std::move(prices.written.close));
    d["volume"] = empty ? py::object(py::none()) : optional(std::move(prices.volume));
    d["notes"] = FileTexts(prices.notes);
    return d;
}

// A timeframe request as the tool takes it: the timeframe's text (none: the
// file's own bars) and the day's start ("-6h"; none: midnight).
struct TimeframeRequest {
    std::optional<qorb::prices::Timeframe> timeframe;
    qorb::prices::ResampleOptions options;
};

TimeframeRequest MakeTimeframeRequest(const std::optional<std::string>& timeframe,
                                      const std::optional<std::string>& dayStart) {
    TimeframeRequest request;
    if (timeframe) request.timeframe = qorb::prices::ParseTimeframe(*timeframe);
    if (dayStart) request.options.dayStart = qorb::prices::ParseDayStart(*dayStart);
    return request;
}

// The file resampled to the requested timeframe (as the tool's --timeframe),
// keeping the reader's notes; the file itself without one.
bool AtTimeframe(qorb::prices::PriceFile& prices, const TimeframeRequest& request) {
    if (!request.timeframe) return false;
    qorb::prices::ResampledFile resampled = qorb::prices::Resample(prices, *request.timeframe, request.options);
    resampled.prices.notes = std::move(prices.notes);
    prices = std::move(resampled.prices);
    return resampled.lastIncomplete;
}

py::dict ReadPrices(const std::string& path, const std::string& missing, const std::optional<std::string>& timeframe,
                    const std::optional<std::string>& dayStart,
                    const std::vector<std::pair<std::string, std::string>>& columns) {
    qorb::prices::ReadOptions options = MakeReadOptions(missing);
    options.writtenPrices = true;  // the user's own prices, for joins against them
    for (const auto& [role, column] : columns) qorb::prices::MapColumn(options.columns, role, column);
    const TimeframeRequest request = MakeTimeframeRequest(timeframe, dayStart);
    qorb::prices::PriceFile prices;
    bool lastIncomplete = false;
    {
        py::gil_scoped_release release;
        prices = qorb::prices::ReadPriceFile(path, options);
        lastIncomplete = AtTimeframe(prices, request);
    }
    py::dict d = PriceDict(std::move(prices));
    d["last_incomplete"] = lastIncomplete;
    return d;
}

// The canonical name of a timeframe ("30MIN" -> "30min"), after checking the
// day's start too: a screen refuses a bad request before it reads any file.
std::optional<std::string> CheckTimeframe(const std::optional<std::string>& timeframe,
                                          const std::optional<std::string>& dayStart) {
    const TimeframeRequest request = MakeTimeframeRequest(timeframe, dayStart);
    if (!request.timeframe) return std::nullopt;
    return qorb::prices::NameOf(*request.timeframe);
}

// --- What was known at each bar ---------------------------------------------------


// A table built one row at a time: numbers in double (NaN for none; the
// Python layer makes bars nullable integers) and names as text (None for none).
class Rows {
public:
    using Names = std::vector<std::pair<std::string, bool>>;  // name, whether text
    explicit Rows(const Names& columns) {
        for (const auto& [name, text] : columns) {
            order_.emplace_back(name, text);
            if (text) {
                texts_[name] = py::list();
            } else {
                numbers_[name];
            }
        }
    }
    void Next() {
        for (auto& [name, values] : numbers_) values.push_back(std::numeric_limits<double>::quiet_NaN());
        for (auto& [name, values] : texts_) values.append(py::none());
    }
    void Number(std::string_view name, double value) { numbers_.find(name)->second.back() = value; }
    void Text(std::string_view name, std::string_view value) {
        py::list& list = texts_.find(name)->second;
        list[py::len(list) - 1] = Name(value);
    }
    // A record's field: a word as text, a bar, date or count as its number, a
    // price as the float the tool writes; nothing where the record has none.
    template <class Record>
    void Field(std::string_view column, const qorb::fields::Field<Record>& field, const Record& record) {
        const qorb::fields::Value v = field.get(record);
        if (!v.present) return;
        switch (field.kind) {
            case qorb::fields::Kind::kWord: Text(column, field.Word(v)); break;
            case qorb::fields::Kind::kPrice: Number(column, static_cast<float>(v.number)); break;
            default: Number(column, static_cast<double>(v.whole)); break;
        }
    }
    template <class Record>
    void Field(const qorb::fields::Field<Record>& field, const Record& record) {
        Field(field.name, field, record);
    }
    py::dict Take() {
        py::dict columns;
        for (const auto& [name, text] : order_) {
            if (text) {
                columns[name.c_str()] = texts_.find(name)->second;
            } else {
                columns[name.c_str()] = Own(std::move(numbers_.find(name)->second));
            }
        }
        return columns;
    }

private:
    std::vector<std::pair<std::string, bool>> order_;
    std::map<std::string, std::vector<double>, std::less<>> numbers_;
    std::map<std::string, py::list, std::less<>> texts_;
};

double Bar(std::size_t bar) { return static_cast<double>(bar); }

// A date beside its bar (a move's `start` beside `start_bar`): the tables
// that give bars as numbers leave it out, the Python layer adds the labels.
template <class Record>
bool BesideItsBar(const qorb::fields::Field<Record>& field) {
    if (field.kind != qorb::fields::Kind::kDate) return false;
    const std::string bar = std::string(field.name) + "_bar";
    for (const auto& other : qorb::fields::Of<Record>()) {
        if (other.name == bar) return true;
    }
    return false;
}

// Adds the fields of Record not in the columns yet (dates beside their bars left out).
template <class Record>
void AddFieldNames(Rows::Names& columns) {
    for (const auto& field : qorb::fields::Of<Record>()) {
        if (BesideItsBar(field)) continue;
        bool known = false;
        for (const auto& column : columns) known = known || column.first == field.name;
        if (!known) columns.emplace_back(field.name, field.kind == qorb::fields::Kind::kWord);
    }
}

template <class Record>
void RecordFields(Rows& rows, const Record& record) {
    for (const auto& field : qorb::fields::Of<Record>()) {
        if (!BesideItsBar(field)) rows.Field(field, record);
    }
}

// The columns of `qorb replay`, bars as numbers (the Python layer adds the labels).
Rows::Names EventColumnNames() {
    Rows::Names columns = {{"at_bar", false}, {"record", true}, {"level", true}, {"event", true}, {"revision", false}};
    AddFieldNames<qorb::Move>(columns);
    AddFieldNames<qorb::Zone>(columns);
    columns.emplace_back("from_bar", false);
    columns.emplace_back("from_price", false);
    for (const auto& c : qorb::fields::kEventPointColumns) {
        columns.emplace_back(c.name, c.field->kind == qorb::fields::Kind::kWord);
    }
    return columns;
}

py::dict EventColumns(std::span<const qorb::Event> log) {
    static const Rows::Names names = EventColumnNames();
    Rows rows(names);
    for (const qorb::Event& e : log) {
        rows.Next();
        rows.Number("at_bar", Bar(e.atBar));
        rows.Text("record", qorb::NameOf(e.record));
        rows.Text("event", qorb::NameOf(e.event));
        rows.Number("revision", e.revision ? 1.0 : 0.0);
        switch (e.record) {
            case qorb::RecordKind::kStroke:
            case qorb::RecordKind::kSegment:
            case qorb::RecordKind::kMajorSegment:
                RecordFields(rows, e.move);
                if (e.event == qorb::EventKind::kMoved) {
                    rows.Number("from_bar", Bar(e.fromBar));
                    rows.Number("from_price", e.fromPrice);
                }
                break;
            case qorb::RecordKind::kZone:
            case qorb::RecordKind::kMajorZone:
                RecordFields(rows, e.zone);
                break;
            case qorb::RecordKind::kPoint: {
                rows.Field(qorb::fields::Named<qorb::Point>("level"), e.point);
                rows.Field(qorb::fields::Named<qorb::Point>("status"), e.point);
                for (const auto& c : qorb::fields::kEventPointColumns) rows.Field(c.name, *c.field, e.point);
                break;
            }
        }
    }
    return rows.Take();
}

std::span<const std::int64_t> Times(const std::optional<py::array_t<std::int64_t, py::array::c_style>>& times) {
    if (!times) return {};
    return {times->data(), static_cast<std::size_t>(times->shape(0))};
}

py::dict Replay(const FloatArray& high, const FloatArray& low, const FloatArray& close, int strokeRule, int separation,
                int zoneMode, int levels, int strength, double divergenceRatio, int minZones) {
    const auto h = Span(high, "high"), l = Span(low, "low"), c = Span(close, "close");
    const qorb::Options options = MakeOptions(strokeRule, separation, zoneMode);
    const qorb::PointOptions points = MakePointOptions(levels, strength, divergenceRatio, minZones);
    std::vector<qorb::Event> log;
    {
        py::gil_scoped_release release;
        log = qorb::EventLog(h, l, c, {}, options, points);
    }
    return EventColumns(log);
}

// Bars resampled as the tool's --timeframe resamples a file (times in
// milliseconds of the wall clock): the coarse bars, their times, and the
// first fine bar of each. For replay and points of a series of fine bars.
py::dict ResampleBars(const py::array_t<std::int64_t, py::array::c_style>& times, const FloatArray& high,
                      const FloatArray& low, const FloatArray& close, const std::string& timeframe,
                      const std::optional<std::string>& dayStart) {
    const auto h = Span(high, "high"), l = Span(low, "low"), c = Span(close, "close");
    const TimeframeRequest request = MakeTimeframeRequest(timeframe, dayStart);
    const std::span<const std::int64_t> t(times.data(), static_cast<std::size_t>(times.shape(0)));
    qorb::prices::ResampledBars bars;
    {
        py::gil_scoped_release release;
        bars = qorb::prices::Resample(t, {}, h, l, c, {}, *request.timeframe, request.options);
    }
    py::dict d;
    d["times"] = Own(std::move(bars.times));
    d["high"] = Own(std::move(bars.high));
    d["low"] = Own(std::move(bars.low));
    d["close"] = Own(std::move(bars.close));
    std::vector<std::int64_t> first(bars.firstBar.begin(), bars.firstBar.end());
    d["first_bar"] = Own(std::move(first));
    d["last_incomplete"] = bars.lastIncomplete;
    return d;
}

// The listings write a point's fields in the table's order, its zone by band
// and span, and whether it was voided only for sightings (as `qorb points`).
bool Listed(const qorb::fields::Field<qorb::Point>& field) {
    return &field != &qorb::fields::Named<qorb::Point>("voided_bar");
}
bool IsZone(const qorb::fields::Field<qorb::Point>& field) {
    return &field == &qorb::fields::Named<qorb::Point>("zone");
}

// The columns of `qorb points` (without the file and the dates), bars as numbers.
Rows::Names PointColumns(bool sightings, const std::vector<std::size_t>& horizons) {
    Rows::Names columns;
    for (const auto& field : qorb::fields::Of<qorb::Point>()) {
        if (!Listed(field)) continue;
        if (IsZone(field)) {
            for (const auto& zone : qorb::fields::kPointZoneColumns) columns.emplace_back(zone.name, false);
        } else {
            columns.emplace_back(field.name, field.kind == qorb::fields::Kind::kWord);
        }
    }
    if (sightings) {
        for (const char* name : {"shown_bar", "gone_bar", "voided_bar"}) columns.emplace_back(name, false);
    }
    for (const std::size_t horizon : horizons) {
        columns.emplace_back("change_" + std::to_string(horizon), false);
        columns.emplace_back("against_" + std::to_string(horizon), false);
    }
    return columns;
}

void PointRow(Rows& rows, std::span<const float> close, const qorb::Point& p, const qorb::Zone* zone,
              const qorb::Sighting* seen, std::optional<std::size_t> voided, const std::vector<std::size_t>& horizons,
              const Rows::Names& names) {
    rows.Next();
    for (const auto& field : qorb::fields::Of<qorb::Point>()) {
        if (!Listed(field)) continue;
        if (IsZone(field)) {
            if (!zone) continue;
            for (const auto& column : qorb::fields::kPointZoneColumns) rows.Field(column.name, *column.field, *zone);
        } else if (seen && &field == &qorb::fields::Named<qorb::Point>("status")) {
            rows.Text(field.name, qorb::NameOf(seen->status));  // as the sighting stands
        } else {
            rows.Field(field, p);
        }
    }
    qorb::Point from = p;
    if (seen) {
        rows.Number("shown_bar", Bar(seen->shownBar));
        if (seen->goneBar) rows.Number("gone_bar", Bar(*seen->goneBar));
        if (voided) rows.Number("voided_bar", Bar(*voided));
        from.bar = seen->shownBar;  // measured from the close of the bar at which it was shown
    }
    // The horizons' columns are the last, two per horizon.
    const std::size_t first = names.size() - 2 * horizons.size();
    for (std::size_t h = 0; h < horizons.size(); ++h) {
        if (const auto followed = qorb::FollowPoint(close, from, horizons[h])) {
            rows.Number(names[first + 2 * h].first, static_cast<float>(followed->change));
            rows.Number(names[first + 2 * h + 1].first, static_cast<float>(followed->against));
        }
    }
}

py::dict Points(const FloatArray& high, const FloatArray& low, const FloatArray& close, int strokeRule, int separation,
                int zoneMode, int levels, int strength, double divergenceRatio, int minZones, bool hindsight,
                const std::vector<std::size_t>& horizons) {
    const auto h = Span(high, "high"), l = Span(low, "low"), c = Span(close, "close");
    const qorb::Options options = MakeOptions(strokeRule, separation, zoneMode);
    const qorb::PointOptions pointOptions = MakePointOptions(levels, strength, divergenceRatio, minZones);
    for (const std::size_t horizon : horizons) {
        if (horizon == 0) throw py::value_error("forward: a horizon must be a whole number of bars above 0");
    }
    const Rows::Names names = PointColumns(!hindsight, horizons);
    Rows rows(names);
    if (hindsight) {
        qorb::Analysis analysis;
        std::vector<qorb::Point> points;
        {
            py::gil_scoped_release release;
            analysis = qorb::Analyze(h, l, c, options);
            // Above one zone, a group counted as it stood when the leaving leg ended.
            points = pointOptions.minZones <= 1 ? qorb::FindPoints(analysis, c, pointOptions)
                                                : qorb::FindPoints(h, l, c, options, pointOptions);
        }
        for (const qorb::Point& p : points) {
            const auto& zones = p.level == qorb::Level::kStroke ? analysis.zones : analysis.majorZones;
            PointRow(rows, c, p, &zones[p.zone], nullptr, std::nullopt, horizons, names);
        }
        return rows.Take();
    }
    std::vector<qorb::Event> log;
    std::vector<qorb::Sighting> sightings;
    {
        py::gil_scoped_release release;
        log = qorb::EventLog(h, l, c, {}, options, pointOptions);
        sightings = qorb::Sightings(log);
    }
    // The zone each point was read from and the bar that voided it while
    // shown come with the sighting (qorb::Sightings walks the log for them).
    for (const qorb::Sighting& s : sightings) {
        PointRow(rows, c, s.point, s.zone ? &*s.zone : nullptr, &s, s.voidedBar, horizons, names);
    }
    return rows.Take();
}

// A growing series for Python: the history, and the events not yet taken.
class PyStream {
public:
    PyStream(int strokeRule, int separation, int zoneMode, int levels, int strength, double divergenceRatio,
             int minZones)
        : history_(MakeOptions(strokeRule, separation, zoneMode),
                   MakePointOptions(levels, strength, divergenceRatio, minZones)) {}

    void Append(const FloatArray& high, const FloatArray& low, const FloatArray& close) {
        const auto h = Span(high, "high"), l = Span(low, "low"), c = Span(close, "close");
        if (l.size() != h.size() || c.size() != h.size()) {
            throw py::value_error("high, low and close must have the same length");
        }
        py::gil_scoped_release release;
        for (std::size_t i = 0; i < h.size(); ++i) Keep(history_.Append(h[i], l[i], c[i]));
    }
    void ReviseLast(float high, float low, float close) {
        if (history_.GetStream().Bars() == 0) throw py::value_error("revise_last: there is no bar yet to revise");
        Keep(history_.ReviseLast(high, low, close));
    }
    std::size_t Bars() const { return history_.GetStream().Bars(); }
    py::dict State() const { return StateDict(history_.GetStream().State()); }
    py::dict Analysis() const {
        qorb::Analysis analysis;
        {
            py::gil_scoped_release release;
            analysis = history_.GetStream().Read();
        }
        return AnalysisDict(std::move(analysis));
    }
    py::dict TakeEvents() {
        py::dict columns = EventColumns(pending_);
        pending_.clear();
        return columns;
    }

private:
    qorb::History history_;
    std::vector<qorb::Event> pending_;
    void Keep(std::span<const qorb::Event> events) { pending_.insert(pending_.end(), events.begin(), events.end()); }
};

// An option set as a Python enum, from the library's description of it:
// members named as the short names (upper case, '_' for '-'), each with its
// meaning as its docstring.
template <class Enum>
void DefineEnum(py::module_& m, const char* name, const char* doc) {
    py::enum_<Enum> e(m, name, doc, py::arithmetic());
    for (const qorb::OptionValue& value : qorb::OptionValues<Enum>()) {
        std::string member(value.name);
        for (char& ch : member) ch = ch == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::string meaning(value.meaning);
        meaning[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(meaning[0])));
        // pybind11 keeps the name and doc pointers: intern them for the module's lifetime.
        const char* interned = PyUnicode_AsUTF8(py::str(member).release().ptr());
        const char* text = PyUnicode_AsUTF8(py::str(meaning + ".").release().ptr());
        e.value(interned, static_cast<Enum>(value.number), text);
    }
    e.def_property_readonly(
        "option_name", [](Enum v) { return std::string(qorb::NameOf(v)); },
        "The option's short name, as the command-line tool and qorb.analyze accept it.");
}

}  // namespace

namespace qorb::python { void DefineScreen(py::module_& m); }  // qorb.screen's core (screen.cpp)

PYBIND11_MODULE(_core, m) {
    m.doc() = "The C++ core of qorb: analysis, state and price file reading. Use the qorb package, not this module.";

    DefineEnum<qorb::StrokeRule>(m, "StrokeRule", "The nine stroke rule sets; the number is the one a host formula passes.");
    DefineEnum<qorb::SeparationTest>(
        m, "SeparationTest",
        "How clearly a new stroke end's fractal must stand apart from the previous end's. Only the tentative rule "
        "sets (7, 8) read it; the others always apply BOTH_CLEAR.");
    DefineEnum<qorb::ZoneMode>(m, "ZoneMode", "Which stretches the zones of the segment level are found in.");
    // The words of a record's status, by its code in the arrays.
    // Every record's fields, from the library's tables: {"move": (("status", "word", False,
    // ("confirmed", ...)), ...), ...}; and the parts of the state that are records of their own.
    py::dict fields;
    fields["fractal"] = FieldsOf<qorb::Fractal>();
    fields["move"] = FieldsOf<qorb::Move>();
    fields["zone"] = FieldsOf<qorb::Zone>();
    fields["level_state"] = FieldsOf<qorb::LevelState>();
    fields["state"] = FieldsOf<qorb::State>();
    fields["point"] = FieldsOf<qorb::Point>();
    m.attr("FIELDS") = fields;
    py::list levels;
    for (const auto& level : qorb::fields::kStateLevels) levels.append(Name(level.name));
    m.attr("STATE_LEVELS") = py::tuple(levels);
    m.attr("STATE_ZONE") = Name(qorb::fields::kStateZone);

    auto priceFileError = py::register_exception<qorb::prices::PriceFileError>(m, "PriceFileError", PyExc_ValueError);
    priceFileError.attr("__doc__") =
        "A price file could not be read: the message names the file, the line and, for a bad value, the column.";

    m.def("analyze", &Analyze, py::arg("high"), py::arg("low"), py::arg("close"), py::arg("stroke_rule"),
          py::arg("separation"), py::arg("zone_mode"),
          "The whole analysis of contiguous float32 arrays: per-bar columns, records and state as dicts of arrays.");
    m.def("analyze_state", &AnalyzeState, py::arg("high"), py::arg("low"), py::arg("close"), py::arg("stroke_rule"),
          py::arg("separation"), py::arg("zone_mode"), "Only the state at the last bar, as a dict.");
    auto timeframeError = py::register_exception<qorb::prices::TimeframeError>(m, "TimeframeError", PyExc_ValueError);
    timeframeError.attr("__doc__") =
        "A timeframe that cannot be read or applied: bad text, a file without times, or bars coarser than asked.";
    // Both messages name the file as given: decoded as Python decodes file
    // names (tried before the translations registered above).
    static PyObject* const priceFileErrorType = priceFileError.ptr();
    static PyObject* const timeframeErrorType = timeframeError.ptr();
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const qorb::prices::PriceFileError& e) {
            PyErr_SetObject(priceFileErrorType, FileText(e.what()).ptr());
        } catch (const qorb::prices::TimeframeError& e) {
            PyErr_SetObject(timeframeErrorType, FileText(e.what()).ptr());
        }
    });

    m.def("read_prices", &ReadPrices, py::arg("path"), py::arg("missing") = "fail", py::arg("timeframe") = py::none(),
          py::arg("day_start") = py::none(), py::arg("columns") = std::vector<std::pair<std::string, std::string>>{},
          "One price file, resampled when a timeframe is given, as a dict of arrays (times in milliseconds, or "
          "date texts), the reader's notes and whether the last bar is still open.");
    m.def("check_timeframe", &CheckTimeframe, py::arg("timeframe"), py::arg("day_start") = py::none(),
          "The timeframe's short name (None for None); raises TimeframeError for a bad timeframe or day start.");
    qorb::python::DefineScreen(m);
    // The reader's column names, from its one table: {"high": ("high", "h"), ...}.
    py::dict aliases;
    for (const qorb::prices::ColumnAliases& column : qorb::prices::kColumnAliases) {
        py::tuple names(column.names.size());
        for (std::size_t i = 0; i < column.names.size(); ++i) names[i] = py::str(std::string(column.names[i]));
        aliases[py::str(std::string(column.column))] = names;
    }
    m.attr("COLUMN_ALIASES") = aliases;
    m.attr("NO_OFFSET") = qorb::prices::kNoOffset;  // in read_prices' "offsets": the row wrote none
    m.def("looks_like_price_file", &qorb::prices::LooksLikePriceFile, py::arg("path"),
          py::call_guard<py::gil_scoped_release>(),
          "Whether the file's first line (after comments) names high, low and close.");
    m.def("replay", &Replay, py::arg("high"), py::arg("low"), py::arg("close"), py::arg("stroke_rule"),
          py::arg("separation"), py::arg("zone_mode"), py::arg("level"), py::arg("strength"),
          py::arg("divergence_ratio"), py::arg("min_zones"),
          "The event log of a series, bar after bar from the first, as a dict of columns (bars as numbers).");
    m.def("resample", &ResampleBars, py::arg("times"), py::arg("high"), py::arg("low"), py::arg("close"),
          py::arg("timeframe"), py::arg("day_start") = py::none(),
          "Bars resampled as the tool's --timeframe does: coarse times (milliseconds), high, low, close, the first "
          "fine bar of each and whether the last is still open.");
    m.def("points", &Points, py::arg("high"), py::arg("low"), py::arg("close"), py::arg("stroke_rule"),
          py::arg("separation"), py::arg("zone_mode"), py::arg("level"), py::arg("strength"),
          py::arg("divergence_ratio"), py::arg("min_zones"), py::arg("hindsight"), py::arg("forward"),
          "Every sighting of a trading point (or, in hindsight, the points of the whole analysis) as columns.");
    py::class_<PyStream>(m, "Stream", "A growing series: its analysis and the events of every bar.")
        .def(py::init<int, int, int, int, int, double, int>(), py::arg("stroke_rule"), py::arg("separation"),
             py::arg("zone_mode"), py::arg("level"), py::arg("strength"), py::arg("divergence_ratio"),
             py::arg("min_zones"))
        .def("append", &PyStream::Append, py::arg("high"), py::arg("low"), py::arg("close"))
        .def("revise_last", &PyStream::ReviseLast, py::arg("high"), py::arg("low"), py::arg("close"))
        .def("bars", &PyStream::Bars)
        .def("state", &PyStream::State)
        .def("analysis", &PyStream::Analysis)
        .def("take_events", &PyStream::TakeEvents);
}
