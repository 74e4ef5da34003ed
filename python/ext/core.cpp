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
#include "resample/resample.h"
#include "qorb/analysis.h"
#include "qorb/history.h"
#include "qorb/points.h"

namespace py = pybind11;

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

// A code of an enum with `count` values, refused with its name when out of range.
template <class Enum>
Enum CheckedRange(int value, int count, const char* what) {
    if (value < 0 || value >= count) {
        throw py::value_error(std::string(what) + " must be 0 to " + std::to_string(count - 1) + ", not " +
                              std::to_string(value));
    }
    return static_cast<Enum>(value);
}

// An option set's code, against the library's description of that set.
template <class Enum>
Enum Checked(int value, const char* what) {
    const auto count = static_cast<int>(qorb::OptionValues<Enum>().size());
    if (value < 0 || value >= count) {
        throw py::value_error(std::string(what) + " must be 0 to " + std::to_string(count - 1) + ", not " +
                              std::to_string(value));
    }
    return static_cast<Enum>(value);
}

qorb::Options MakeOptions(int strokeRule, int separation, int zoneMode) {
    qorb::Options options;
    options.strokeRule = Checked<qorb::StrokeRule>(strokeRule, "stroke_rule");
    options.separation = Checked<qorb::SeparationTest>(separation, "separation");
    options.zoneMode = Checked<qorb::ZoneMode>(zoneMode, "zone_mode");
    return options;
}

qorb::prices::ReadOptions MakeReadOptions(const std::string& missing) {
    qorb::prices::ReadOptions options;
    if (missing == "fail") {
        options.missing = qorb::prices::MissingValues::Fail;
    } else if (missing == "skip") {
        options.missing = qorb::prices::MissingValues::Skip;
    } else {
        throw py::value_error("missing must be \"fail\" or \"skip\", not \"" + missing + "\"");
    }
    return options;
}

// A word of the library's vocabulary; None where the library has none (no
// direction yet, no zone to stand against).
template <class Value>
py::object Word(Value value) {
    const std::string_view word = qorb::NameOf(value);
    return word.empty() ? py::none() : py::object(py::str(std::string(word)));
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

template <class T>
py::object Maybe(const std::optional<T>& value) {
    return value ? py::cast(*value) : py::none();
}

// Moves (strokes, segments, major segments) as columns.
py::dict MoveColumns(const std::vector<qorb::Move>& moves) {
    const std::size_t n = moves.size();
    std::vector<std::int64_t> startBar(n), endBar(n);
    std::vector<float> startPrice(n), endPrice(n);
    std::vector<std::int8_t> direction(n), status(n);
    for (std::size_t i = 0; i < n; ++i) {
        const qorb::Move& m = moves[i];
        startBar[i] = static_cast<std::int64_t>(m.startBar);
        endBar[i] = static_cast<std::int64_t>(m.endBar);
        startPrice[i] = m.startPrice;
        endPrice[i] = m.endPrice;
        direction[i] = static_cast<std::int8_t>(m.direction);
        status[i] = static_cast<std::int8_t>(m.status);
    }
    py::dict columns;
    columns["status"] = Own(std::move(status));
    columns["direction"] = Own(std::move(direction));
    columns["start_bar"] = Own(std::move(startBar));
    columns["end_bar"] = Own(std::move(endBar));
    columns["start_price"] = Own(std::move(startPrice));
    columns["end_price"] = Own(std::move(endPrice));
    return columns;
}

// Zones as columns; `move` is -1 where a zone belongs to no record.
py::dict ZoneColumns(const std::vector<qorb::Zone>& zones) {
    const std::size_t n = zones.size();
    std::vector<std::int64_t> startBar(n), endBar(n), move(n);
    std::vector<float> top(n), bottom(n), mid(n), high(n), low(n);
    std::vector<std::int32_t> legs(n), kind(n), group(n), number(n);
    for (std::size_t i = 0; i < n; ++i) {
        const qorb::Zone& z = zones[i];
        startBar[i] = static_cast<std::int64_t>(z.startBar);
        endBar[i] = static_cast<std::int64_t>(z.endBar);
        top[i] = z.bandTop;
        bottom[i] = z.bandBottom;
        mid[i] = z.bandMid;
        high[i] = z.rangeHigh;
        low[i] = z.rangeLow;
        legs[i] = z.legCount;
        kind[i] = z.kind;
        group[i] = z.group;
        number[i] = z.number;
        move[i] = z.move ? static_cast<std::int64_t>(*z.move) : -1;
    }
    py::dict columns;
    columns["start_bar"] = Own(std::move(startBar));
    columns["end_bar"] = Own(std::move(endBar));
    columns["band_top"] = Own(std::move(top));
    columns["band_bottom"] = Own(std::move(bottom));
    columns["band_mid"] = Own(std::move(mid));
    columns["range_high"] = Own(std::move(high));
    columns["range_low"] = Own(std::move(low));
    columns["leg_count"] = Own(std::move(legs));
    columns["kind"] = Own(std::move(kind));
    columns["group"] = Own(std::move(group));
    columns["number"] = Own(std::move(number));
    columns["move"] = Own(std::move(move));
    return columns;
}

py::dict ZoneDict(const qorb::Zone& z) {
    py::dict zone;
    zone["start_bar"] = z.startBar;
    zone["end_bar"] = z.endBar;
    zone["band_top"] = z.bandTop;
    zone["band_bottom"] = z.bandBottom;
    zone["band_mid"] = z.bandMid;
    zone["range_high"] = z.rangeHigh;
    zone["range_low"] = z.rangeLow;
    zone["leg_count"] = z.legCount;
    zone["kind"] = z.kind;
    zone["group"] = z.group;
    zone["number"] = z.number;
    zone["move"] = Maybe(z.move);
    return zone;
}

py::dict LevelDict(const qorb::LevelState& level) {
    py::dict d;
    d["direction"] = Word(level.direction);
    d["start_bar"] = Maybe(level.startBar);
    d["status"] = level.startBar ? Word(level.status) : py::none();
    d["last_end_bar"] = Maybe(level.lastEndBar);
    d["last_end_side"] =
        level.lastEndSide ? py::object(py::str(*level.lastEndSide == qorb::Side::kTop ? "top" : "bottom")) : py::none();
    d["bars_since_end"] = Maybe(level.barsSinceEnd);
    return d;
}

py::dict StateDict(const qorb::State& state) {
    py::dict d;
    d["bars"] = state.bars;
    d["last_close"] = state.lastClose;
    d["stroke"] = LevelDict(state.stroke);
    d["segment"] = LevelDict(state.segment);
    d["major_segment"] = LevelDict(state.majorSegment);
    d["zone"] = state.zone ? py::object(ZoneDict(*state.zone)) : py::none();
    d["close_vs_zone"] = Word(state.closeVsZone);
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
    std::vector<std::int64_t> fractalBar;
    std::vector<std::int8_t> fractalSide;
    std::vector<float> fractalPrice, fractalEdge;
    for (const qorb::Fractal& f : analysis.fractals) {
        fractalBar.push_back(static_cast<std::int64_t>(f.bar));
        fractalSide.push_back(static_cast<std::int8_t>(f.side));
        fractalPrice.push_back(f.price);
        fractalEdge.push_back(f.edge);
    }
    py::dict fractals;
    fractals["bar"] = Own(std::move(fractalBar));
    fractals["side"] = Own(std::move(fractalSide));
    fractals["price"] = Own(std::move(fractalPrice));
    fractals["edge"] = Own(std::move(fractalEdge));

    py::dict result;
    result["columns"] = columns;
    result["fractals"] = fractals;
    result["strokes"] = MoveColumns(analysis.strokes);
    result["segments"] = MoveColumns(analysis.segments);
    result["zones"] = ZoneColumns(analysis.zones);
    result["major_segments"] = MoveColumns(analysis.majorSegments);
    result["major_zones"] = ZoneColumns(analysis.majorZones);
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

// A bar's date as the Python layer turns it into an index value: milliseconds
// when the file's dates were understood, the text as written when not, and
// nothing when the file has no dates.
py::object DateOf(const qorb::prices::PriceFile& prices, std::size_t bar) {
    if (prices.dates.understood()) return py::int_(prices.dates.times[bar]);
    if (!prices.dates.empty()) return ContentText(prices.dates[bar]);
    return py::none();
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

// One file of a screen: read, analysed to its state, never raising for the
// file's sake (a failure is the row's error); bad options do raise.
py::dict ScreenFile(const std::string& path, int strokeRule, int separation, int zoneMode, const std::string& missing,
                    const std::optional<std::string>& timeframe, const std::optional<std::string>& dayStart) {
    const qorb::Options options = MakeOptions(strokeRule, separation, zoneMode);
    const qorb::prices::ReadOptions read = MakeReadOptions(missing);
    const TimeframeRequest request = MakeTimeframeRequest(timeframe, dayStart);
    bool lastIncomplete = false;
    py::dict row;
    row["file"] = FileText(path);
    row["symbol"] = FileText(std::filesystem::path(path).stem().string());
    qorb::prices::PriceFile prices;
    qorb::State state;
    std::string error;
    {
        py::gil_scoped_release release;
        try {
            prices = qorb::prices::ReadPriceFile(path, read);
            if (prices.size() == 0) {
                throw qorb::prices::PriceFileError(qorb::prices::PriceFileProblem::NoRows, path + ": no bars");
            }
            lastIncomplete = AtTimeframe(prices, request);
            state = qorb::AnalyzeState(prices.high, prices.low, prices.close, options);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = path + ": failed";
        }
    }
    row["error"] = error.empty() ? py::object(py::none()) : py::object(FileText(error));
    row["notes"] = FileTexts(prices.notes);
    if (!error.empty()) return row;
    row["state"] = StateDict(state);
    row["last_incomplete"] = lastIncomplete;
    // The dates of the bars the state names, so that a worker ships a few
    // values rather than the file's dates.
    py::dict dates;
    auto add = [&](const std::optional<std::size_t>& bar) {
        if (bar) dates[py::int_(*bar)] = DateOf(prices, *bar);
    };
    add(0);  // the first and last times: whether pandas can hold the file's dates
    add(prices.size() - 1);
    for (const qorb::LevelState* level : {&state.stroke, &state.segment, &state.majorSegment}) {
        add(level->startBar);
        add(level->lastEndBar);
    }
    if (state.zone) {
        add(state.zone->startBar);
        add(state.zone->endBar);
    }
    row["dates"] = dates;
    row["date_kind"] = prices.dates.understood() ? "times" : prices.dates.empty() ? "none" : "texts";
    return row;
}


// --- What was known at each bar ---------------------------------------------------

qorb::PointOptions MakePointOptions(int levels, int strength, double divergenceRatio, int minZones) {
    qorb::PointOptions options;
    options.levels = CheckedRange<qorb::PointLevels>(levels, 3, "level");
    options.strength = CheckedRange<qorb::StrengthMeasure>(strength, 2, "strength");
    if (!(divergenceRatio >= 0.0) || divergenceRatio == std::numeric_limits<double>::infinity()) {
        throw py::value_error("divergence_ratio must be a finite number at or above 0, not " + std::to_string(divergenceRatio));
    }
    if (minZones < 1) throw py::value_error("min_zones must be at least 1, not " + std::to_string(minZones));
    options.divergenceRatio = divergenceRatio;
    options.minZones = minZones;
    return options;
}

// A table built one row at a time: numbers in double (NaN for none; the
// Python layer makes bars nullable integers) and names as text (None for none).
class Rows {
public:
    explicit Rows(const std::vector<std::pair<const char*, bool>>& columns) {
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
    void Number(const char* name, double value) { numbers_.at(name).back() = value; }
    void Text(const char* name, std::string_view value) {
        py::list& list = texts_.at(name);
        list[py::len(list) - 1] = py::str(std::string(value));
    }
    py::dict Take() {
        py::dict columns;
        for (const auto& [name, text] : order_) {
            if (text) {
                columns[name.c_str()] = texts_.at(name);
            } else {
                columns[name.c_str()] = Own(std::move(numbers_.at(name)));
            }
        }
        return columns;
    }

private:
    std::vector<std::pair<std::string, bool>> order_;
    std::map<std::string, std::vector<double>> numbers_;
    std::map<std::string, py::list> texts_;
};

double Bar(std::size_t bar) { return static_cast<double>(bar); }

// The columns of `qorb replay`, bars as numbers (the Python layer adds the labels).
const std::vector<std::pair<const char*, bool>> kEventColumns = {
    {"at_bar", false}, {"record", true}, {"level", true}, {"event", true}, {"revision", false},
    {"status", true}, {"direction", true}, {"start_bar", false}, {"end_bar", false}, {"start_price", false},
    {"end_price", false}, {"band_top", false}, {"band_bottom", false}, {"band_mid", false}, {"range_high", false},
    {"range_low", false}, {"leg_count", false}, {"kind", false}, {"group", false}, {"number", false}, {"move", false},
    {"from_bar", false}, {"from_price", false}, {"bar", false}, {"price", false}, {"point", true}, {"side", true},
    {"zone", false}, {"first_leg_start", false}, {"first_leg_end", false}, {"first_strength", false},
    {"second_leg_start", false}, {"second_leg_end", false}, {"second_strength", false}, {"voided_bar", false}};

const char* PointSide(qorb::Side side) { return side == qorb::Side::kBottom ? "buy" : "sell"; }

// The two legs a point was judged on and their strengths, as the event log
// and the listings write them.
void PointLegs(Rows& rows, const qorb::Point& p) {
    rows.Number("first_leg_start", Bar(p.first.startBar));
    rows.Number("first_leg_end", Bar(p.first.endBar));
    rows.Number("first_strength", static_cast<float>(p.firstStrength));
    rows.Number("second_leg_start", Bar(p.second.startBar));
    rows.Number("second_leg_end", Bar(p.second.endBar));
    rows.Number("second_strength", static_cast<float>(p.secondStrength));
}

py::dict EventColumns(std::span<const qorb::Event> log) {
    Rows rows(kEventColumns);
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
                rows.Text("status", qorb::NameOf(e.move.status));
                rows.Text("direction", qorb::NameOf(e.move.direction));
                rows.Number("start_bar", Bar(e.move.startBar));
                rows.Number("end_bar", Bar(e.move.endBar));
                rows.Number("start_price", e.move.startPrice);
                rows.Number("end_price", e.move.endPrice);
                if (e.event == qorb::EventKind::kMoved) {
                    rows.Number("from_bar", Bar(e.fromBar));
                    rows.Number("from_price", e.fromPrice);
                }
                break;
            case qorb::RecordKind::kZone:
            case qorb::RecordKind::kMajorZone:
                rows.Number("start_bar", Bar(e.zone.startBar));
                rows.Number("end_bar", Bar(e.zone.endBar));
                rows.Number("band_top", e.zone.bandTop);
                rows.Number("band_bottom", e.zone.bandBottom);
                rows.Number("band_mid", e.zone.bandMid);
                rows.Number("range_high", e.zone.rangeHigh);
                rows.Number("range_low", e.zone.rangeLow);
                rows.Number("leg_count", e.zone.legCount);
                rows.Number("kind", e.zone.kind);
                rows.Number("group", e.zone.group);
                rows.Number("number", e.zone.number);
                if (e.zone.move) rows.Number("move", Bar(*e.zone.move));
                break;
            case qorb::RecordKind::kPoint: {
                const qorb::Point& p = e.point;
                rows.Text("level", qorb::NameOf(p.level));
                rows.Text("status", qorb::NameOf(p.status));
                rows.Number("bar", Bar(p.bar));
                rows.Number("price", p.price);
                rows.Text("point", qorb::NameOf(p.kind));
                rows.Text("side", PointSide(p.side));
                rows.Number("zone", Bar(p.zone));
                PointLegs(rows, p);
                if (p.voidedBar) rows.Number("voided_bar", Bar(*p.voidedBar));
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

// The columns of `qorb points` (without the file), bars as numbers.
std::vector<std::pair<const char*, bool>> PointColumns(bool sightings, const std::vector<std::size_t>& horizons,
                                                       std::vector<std::string>& names) {
    std::vector<std::pair<const char*, bool>> columns = {
        {"level", true}, {"kind", true}, {"side", true}, {"bar", false}, {"price", false}, {"status", true},
        {"zone_top", false}, {"zone_bottom", false}, {"zone_start", false}, {"zone_end", false},
        {"first_leg_start", false}, {"first_leg_end", false}, {"first_strength", false},
        {"second_leg_start", false}, {"second_leg_end", false}, {"second_strength", false}};
    if (sightings) {
        for (const char* name : {"shown_bar", "gone_bar", "voided_bar"}) columns.emplace_back(name, false);
    }
    names.reserve(2 * horizons.size());  // the names stay where they are
    for (const std::size_t horizon : horizons) {
        names.push_back("change_" + std::to_string(horizon));
        columns.emplace_back(names.back().c_str(), false);
        names.push_back("against_" + std::to_string(horizon));
        columns.emplace_back(names.back().c_str(), false);
    }
    return columns;
}

void PointRow(Rows& rows, std::span<const float> close, const qorb::Point& p, const qorb::Zone* zone,
              const qorb::Sighting* seen, std::optional<std::size_t> voided, const std::vector<std::size_t>& horizons,
              const std::vector<std::string>& names) {
    rows.Next();
    rows.Text("level", qorb::NameOf(p.level));
    rows.Text("kind", qorb::NameOf(p.kind));
    rows.Text("side", PointSide(p.side));
    rows.Number("bar", Bar(p.bar));
    rows.Number("price", p.price);
    rows.Text("status", seen ? qorb::NameOf(seen->status) : qorb::NameOf(p.status));
    if (zone) {
        rows.Number("zone_top", zone->bandTop);
        rows.Number("zone_bottom", zone->bandBottom);
        rows.Number("zone_start", Bar(zone->startBar));
        rows.Number("zone_end", Bar(zone->endBar));
    }
    PointLegs(rows, p);
    qorb::Point from = p;
    if (seen) {
        rows.Number("shown_bar", Bar(seen->shownBar));
        if (seen->goneBar) rows.Number("gone_bar", Bar(*seen->goneBar));
        if (voided) rows.Number("voided_bar", Bar(*voided));
        from.bar = seen->shownBar;  // measured from the close of the bar at which it was shown
    }
    for (std::size_t h = 0; h < horizons.size(); ++h) {
        if (const auto followed = qorb::FollowPoint(close, from, horizons[h])) {
            rows.Number(names[2 * h].c_str(), static_cast<float>(followed->change));
            rows.Number(names[2 * h + 1].c_str(), static_cast<float>(followed->against));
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
    std::vector<std::string> names;
    Rows rows(PointColumns(!hindsight, horizons, names));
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

PYBIND11_MODULE(_core, m) {
    m.doc() = "The C++ core of qorb: analysis, state and price file reading. Use the qorb package, not this module.";

    DefineEnum<qorb::StrokeRule>(m, "StrokeRule", "The nine stroke rule sets; the number is the one a host formula passes.");
    DefineEnum<qorb::SeparationTest>(
        m, "SeparationTest",
        "How clearly a new stroke end's fractal must stand apart from the previous end's. Only the tentative rule "
        "sets (7, 8) read it; the others always apply BOTH_CLEAR.");
    DefineEnum<qorb::ZoneMode>(m, "ZoneMode", "Which stretches the zones of the segment level are found in.");
    // The words of a record's status, by its code in the arrays.
    py::list statusWords;
    for (int code = 0;; ++code) {
        const std::string_view word = qorb::NameOf(static_cast<qorb::Status>(code));
        if (word.empty()) break;
        statusWords.append(std::string(word));
    }
    m.attr("STATUS_WORDS") = py::tuple(statusWords);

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
    m.def("screen_file", &ScreenFile, py::arg("path"), py::arg("stroke_rule"), py::arg("separation"),
          py::arg("zone_mode"), py::arg("missing") = "fail", py::arg("timeframe") = py::none(),
          py::arg("day_start") = py::none(),
          "One file of a screen: its state at the last bar and the dates it names, or its error.");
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
