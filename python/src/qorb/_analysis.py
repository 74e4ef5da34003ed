"""qorb.analyze and its result."""
from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, Optional

import numpy as np
import pandas as pd

from . import _checks, _core, _options
from ._core import SeparationTest, StrokeRule, ZoneMode

# The names the price file reader takes for each price column, in its order of
# preference (its one table, kColumnAliases in prices/price_file.h); matched in any case.
COLUMN_ALIASES = {column: _core.COLUMN_ALIASES[column] for column in ("open", "high", "low", "close")}

# Every record's fields, from the library's one table of them (qorb/fields.h):
# {"move": (name, kind, optional, words), ...}; kind is "count", "price",
# "bar", "date" (a bar shown as the index value there) or "word".
FIELDS = _core.FIELDS


@dataclass(frozen=True)
class Options:
    """The options an analysis ran with."""

    stroke_rule: StrokeRule = StrokeRule.WITHDRAW4
    separation: SeparationTest = SeparationTest.BOTH_CLEAR
    zone_mode: ZoneMode = ZoneMode.PER_SEGMENT


@dataclass(frozen=True)
class LevelState:
    """The current move of one level (stroke, segment, major segment) at the last bar.

    ``direction`` is ``'up'``, ``'down'`` or None when the level has no move yet;
    ``status`` ``'confirmed'`` or ``'provisional'`` (the unfinished last move);
    ``start`` and ``last_end`` are index values of the input (e.g. timestamps),
    ``start_bar`` and ``last_end_bar`` 0-based positions; ``last_end`` is the
    latest confirmed end, a ``'top'`` or ``'bottom'`` (``last_end_side``),
    ``bars_since_end`` bars before the last bar.
    """

    direction: Optional[str]
    status: Optional[str]
    start_bar: Optional[int]
    start: Any
    last_end_bar: Optional[int]
    last_end: Any
    last_end_side: Optional[str]
    bars_since_end: Optional[int]


@dataclass(frozen=True)
class State:
    """The state at the last bar.

    ``zone`` is the latest zone of the last segment (a dict with the fields of
    :attr:`Analysis.zones`, its ``start``/``end`` as index values) or None;
    ``close_vs_zone`` where the last close stands against its band:
    ``'above'``, ``'inside'``, ``'below'`` or None without a zone.
    """

    bars: int
    last_close: float
    stroke: LevelState
    segment: LevelState
    major_segment: LevelState
    zone: Optional[dict]
    close_vs_zone: Optional[str]


def _label(index: pd.Index, bar):
    return None if bar is None else index[bar]


def _record(raw: dict, record: str, label) -> dict:
    """A record's dict from the core, its dates (bar positions) as index values."""
    return {name: label(raw[name]) if kind == "date" else raw[name] for name, kind, _, _ in FIELDS[record]}


def level_state(raw: dict, label) -> LevelState:
    return LevelState(**_record(raw, "level_state", label))


def make_state(raw: dict, label) -> State:
    zone = raw[_core.STATE_ZONE]
    return State(
        **_record(raw, "state", label),
        **{level: level_state(raw[level], label) for level in _core.STATE_LEVELS},
        zone=None if zone is None else _record(zone, "zone", label),
    )


def _positions_to_labels(index: pd.Index, bars: np.ndarray):
    return index.take(bars) if len(bars) else index[:0]


def _frame(raw: dict, record: str, index: pd.Index) -> pd.DataFrame:
    """A list of records from the core's columns: words as categoricals, dates as index values,
    a field a record may lack as nullable integers."""
    columns = {}
    for name, kind, optional, words in FIELDS[record]:
        values = raw[name]
        if kind == "word":
            columns[name] = pd.Categorical.from_codes(values, list(words))
        elif kind == "date":
            columns[name] = _positions_to_labels(index, values)
        elif optional:
            columns[name] = pd.arrays.IntegerArray(np.where(values < 0, 0, values), values < 0)
        else:
            columns[name] = values
    return pd.DataFrame(columns)


class Analysis:
    """The analysis of one price series.

    Attributes
    ----------
    bars : DataFrame
        The per-bar outputs, one column per output of ``qorb analyze`` in its
        order (``merged_high`` ... ``major_zone_kind``), float32, on the input's
        index. A position the analysis leaves untouched (the host keeps its
        own value there; the tool writes an empty cell) is NaN.
    fractals : DataFrame
        ``bar``, ``time`` (index value), ``side`` ('top'/'bottom'), ``price``, ``edge``.
    strokes, segments, major_segments : DataFrame
        One row per move: ``status`` ('confirmed', 'provisional' for the
        unfinished last move, 'withdrawn' for strokes the analysis took back),
        ``direction``, ``start_bar``/``end_bar`` (0-based positions),
        ``start``/``end`` (the input's index values there, e.g. timestamps),
        ``start_price``/``end_price``.
    zones, major_zones : DataFrame
        One row per zone: positions and index values of its first and last
        bar, the band (``band_top``, ``band_bottom``, ``band_mid``), the range
        of its legs (``range_high``, ``range_low``), ``leg_count``, ``kind``
        (+1 falling legs inside a rising move, -1 rising legs), ``group``,
        ``number`` and ``move`` (row of ``segments``/``major_segments`` it
        belongs to, or <NA>).
    state : State
        The state at the last bar.
    options : Options
    """

    def __init__(self, raw: dict, index: pd.Index, prices: dict, options: Options):
        self.options = options
        self.index = index
        self._prices = prices
        bars = {}
        for name, values, written in raw["columns"]:
            if written is not None:
                values[written == 0] = np.nan
            bars[name] = values
        self.bars = pd.DataFrame(bars, index=index, copy=False)
        self.fractals = _frame(raw["fractals"], "fractal", index)
        self.strokes = _frame(raw["strokes"], "move", index)
        self.segments = _frame(raw["segments"], "move", index)
        self.zones = _frame(raw["zones"], "zone", index)
        self.major_segments = _frame(raw["major_segments"], "move", index)
        self.major_zones = _frame(raw["major_zones"], "zone", index)
        self.state = make_state(raw["state"], lambda bar: _label(index, bar))

    def __len__(self) -> int:
        return len(self.index)

    def __repr__(self) -> str:
        return (
            f"<qorb.Analysis of {len(self)} bars ({self.options.stroke_rule.option_name}, "
            f"{self.options.separation.option_name}, {self.options.zone_mode.option_name}): "
            f"{len(self.strokes)} strokes, {len(self.segments)} segments, {len(self.zones)} zones, "
            f"{len(self.major_segments)} major segments, {len(self.major_zones)} major zones>"
        )

    def plot(self, ax=None, last: Optional[int] = None, title: Optional[str] = None, points: str = "stroke"):
        """Draw candles, strokes, segments, major segments and zones with matplotlib,
        in the colours of ``qorb chart``. ``last``: only the most recent N bars;
        more bars than the axes have pixel columns are drawn one candle per column.
        ``points``: the trading points listed at the last bar (what is known now)
        of the "stroke" level, "segment", "both" or "none".
        ``title``: a line above the options; by default the name the prices
        were read from (``attrs["name"]``). Returns the Axes."""
        from ._plot import plot

        return plot(self, ax=ax, last=last, title=title, points=points)


def _find_column(frame_columns: Mapping, field: str):
    for alias in COLUMN_ALIASES[field]:
        if alias in frame_columns:
            return frame_columns[alias]
    return None


def _as_float32(values, name: str) -> np.ndarray:
    """One conversion to contiguous float32, in numpy."""
    if isinstance(values, (pd.Series, pd.Index)):
        if isinstance(values.dtype, pd.api.extensions.ExtensionDtype) and values.dtype.kind in "iuf":
            values = values.to_numpy(dtype=np.float64, na_value=np.nan)  # nullable: <NA> -> NaN, refused below
        else:
            values = values.to_numpy()
    elif isinstance(values, (str, bytes)) or not hasattr(values, "__len__") and not hasattr(values, "__array__"):
        raise TypeError(f"{name} must be an array-like of numbers, not {type(values).__name__}")
    array = np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    if array.dtype.kind not in "iuf":
        if array.dtype.kind == "O" and len(array):
            try:
                array = array.astype(np.float64)
            except (TypeError, ValueError) as error:
                raise TypeError(f"{name} must hold numbers ({error})") from None
        elif len(array):
            raise TypeError(f"{name} must hold numbers, not {array.dtype}")
    with np.errstate(over="ignore"):
        result = np.ascontiguousarray(array, dtype=np.float32)
    if len(result) and not np.isfinite(result).all():
        bad = int(np.flatnonzero(~np.isfinite(result))[0])
        raise ValueError(f"{name}: {array[bad]!r} at position {bad} is not a finite float32 price")
    return result


def _series_from(data):
    """(index, {field: array-like}) from a DataFrame, a mapping or three array-likes."""
    if isinstance(data, pd.DataFrame):
        columns = {}
        for column in data.columns:
            if isinstance(column, str):
                columns.setdefault(column.strip().lower(), column)
        found = {}
        for field in ("open", "high", "low", "close"):
            column = _find_column(columns, field)
            if column is None and field != "open":
                raise ValueError(
                    f"the DataFrame has no {field!r} column (any case; also {', '.join(COLUMN_ALIASES[field][1:])}); "
                    f"it has: {', '.join(map(str, data.columns))}"
                )
            if column is not None:
                found[field] = data[column]
        return data.index, found
    if isinstance(data, Mapping):
        keys = {k.strip().lower(): k for k in data if isinstance(k, str)}
        found = {}
        for field in ("open", "high", "low", "close"):
            key = _find_column(keys, field)
            if key is None and field != "open":
                raise ValueError(f"the mapping has no {field!r} entry; it has: {', '.join(map(str, data))}")
            if key is not None:
                found[field] = data[key]
        index = found["high"].index if isinstance(found["high"], pd.Series) else None
        return index, found
    if isinstance(data, (tuple, list)) and len(data) == 3:
        high, low, close = data
        index = high.index if isinstance(high, pd.Series) else None
        return index, {"high": high, "low": low, "close": close}
    if isinstance(data, np.ndarray) and data.ndim == 2 and data.shape[1] == 3:
        return None, {"high": data[:, 0], "low": data[:, 1], "close": data[:, 2]}
    raise TypeError(
        "data must be a DataFrame with high, low and close columns, a mapping of them, "
        f"or three array-likes (high, low, close); not {type(data).__name__}"
        + (f" of length {len(data)}" if isinstance(data, (tuple, list)) else "")
    )


def checked_prices(data):
    """The index and float32 price arrays of `data`, checked as the price file reader checks a file:
    one index for every column, equal lengths, time order (a newest-first index reversed with a
    warning), high not below low."""
    index, series = _series_from(data)
    index = _checks.shared_index(series, index)
    prices = {field: _as_float32(values, field) for field, values in series.items()}
    n = len(prices["high"])
    for field in ("low", "close", "open"):
        if field in prices and len(prices[field]) != n:
            raise ValueError(f"high, low and close must have the same length: {field} has {len(prices[field])} "
                             f"values, high {n}")
    if index is None or len(index) != n:
        index = pd.RangeIndex(n)
    # The warning names the user's call: analyze, replay or points, one frame up.
    return _checks.in_time_order(index, prices, stacklevel=4)


def analyze(data, stroke_rule=StrokeRule.WITHDRAW4, separation=SeparationTest.BOTH_CLEAR,
            zone_mode=ZoneMode.PER_SEGMENT) -> Analysis:
    """Analyse one price series.

    Parameters
    ----------
    data : DataFrame, mapping, or (high, low, close)
        A DataFrame with high, low and close columns, found by name in any
        case with the price file reader's aliases (h, l, c, last, adj close);
        open is used for the candles of :meth:`Analysis.plot` when present.
        Or a mapping of such names to arrays, or three array-likes of equal
        length, or an (n, 3) array. Prices are converted to float32 once;
        they must be finite, with high not below low. The bars run oldest
        first: an index running newest first is reversed with a
        NewestFirstWarning (the result runs oldest first); an index out of
        order, repeating or missing a label, or Series on different indexes
        raise ValueError naming the first position at fault.
    stroke_rule : StrokeRule, its name or its number
        Stroke rule set (the host's function 2 first parameter).
    separation : SeparationTest, its name or its number
        Separation test of the tentative rule sets 7 and 8.
    zone_mode : ZoneMode, its name or its number
        Zones per segment, or in the three stretches of the whole range.

    Returns
    -------
    Analysis
        Per-bar columns, records and the state at the last bar. The index of
        ``data`` (e.g. a DatetimeIndex) is kept; three bare arrays get a
        RangeIndex.

    The C++ analysis runs with the GIL released, so threads analyse in parallel.
    """
    options = Options(_options.stroke_rule(stroke_rule), _options.separation(separation),
                      _options.zone_mode(zone_mode))
    index, prices = checked_prices(data)
    raw = _core.analyze(prices["high"], prices["low"], prices["close"], int(options.stroke_rule),
                        int(options.separation), int(options.zone_mode))
    analysis = Analysis(raw, index, prices, options)
    analysis.attrs = dict(getattr(data, "attrs", None) or {})  # the prices' attrs: "name" titles plot()
    return analysis
