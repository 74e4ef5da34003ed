"""What was known at each bar: qorb.replay, qorb.points and qorb.Stream."""
from __future__ import annotations

from typing import Optional

import numpy as np
import pandas as pd

from . import _core, _options
from ._analysis import Analysis, Options, _as_float32, checked_prices, make_state, _label
from ._core import SeparationTest, StrokeRule, ZoneMode

_LEVELS = ("stroke", "segment", "both")
_STRENGTHS = ("area", "peak")


def _choice(value, names, what: str) -> int:
    if isinstance(value, str):
        key = value.strip().lower().replace("_", "-")
        if key in names:
            return names.index(key)
    elif isinstance(value, (int, np.integer)) and not isinstance(value, bool) and 0 <= int(value) < len(names):
        return int(value)
    raise ValueError(f"{what}: {value!r} is not one of {', '.join(names)} (or 0 to {len(names) - 1})")


def _point_options(level, strength, divergence_ratio, min_zones):
    return (_choice(level, _LEVELS, "level"), _choice(strength, _STRENGTHS, "strength"), float(divergence_ratio),
            int(min_zones))


def _analysis_options(stroke_rule, separation, zone_mode) -> Options:
    return Options(_options.stroke_rule(stroke_rule), _options.separation(separation), _options.zone_mode(zone_mode))


def _bars(values: np.ndarray):
    """Whole numbers (bars: 0 is the first), <NA> where a row has none."""
    return pd.array(np.asarray(values, dtype=np.float64), dtype="Int64")


def _labels(index: pd.Index, values: np.ndarray):
    """The index values at these bars, missing where a row has no bar: of the
    index's own type (NaT in a DatetimeIndex, <NA> in a RangeIndex) whatever the rows."""
    values = np.asarray(values, dtype=np.float64)
    missing = np.isnan(values)
    labels = index.take(np.where(missing, 0, values).astype(np.int64)) if len(index) else index[:0].repeat(len(values))
    if isinstance(index, pd.RangeIndex):
        return _bars(np.where(missing, np.nan, np.asarray(labels, dtype=np.float64)))
    if isinstance(index, pd.DatetimeIndex):
        return labels.where(~missing, pd.NaT)
    return pd.Index(labels, dtype=object).where(~missing, None)


_EVENT_BARS = ("at_bar", "start_bar", "end_bar", "from_bar", "bar", "voided_bar")
_EVENT_DATES = {"at_date": "at_bar", "start": "start_bar", "end": "end_bar", "from": "from_bar", "date": "bar",
                "voided_date": "voided_bar"}
_EVENT_FLOATS = ("start_price", "end_price", "band_top", "band_bottom", "band_mid", "range_high", "range_low",
                 "from_price", "price", "first_strength", "second_strength")
_EVENT_INTS = ("revision", "leg_count", "kind", "group", "number", "move", "zone")
# The legs of a point: their first and last bar's index values, as the tool writes their dates.
_EVENT_DATES.update({name: name for name in ("first_leg_start", "first_leg_end", "second_leg_start", "second_leg_end")})
# The order of `qorb replay`'s columns.
_EVENT_ORDER = ["at_bar", "at_date", "record", "level", "event", "revision", "status", "direction", "start_bar",
                "end_bar", "start", "end", "start_price", "end_price", "band_top", "band_bottom", "band_mid",
                "range_high", "range_low", "leg_count", "kind", "group", "number", "move", "from_bar", "from",
                "from_price", "bar", "date", "price", "point", "side", "zone", "first_leg_start", "first_leg_end",
                "first_strength", "second_leg_start", "second_leg_end", "second_strength", "voided_bar", "voided_date"]


def _events(raw: dict, index: pd.Index) -> pd.DataFrame:
    columns = {}
    for name, values in raw.items():
        if name in _EVENT_BARS or name in _EVENT_INTS:
            columns[name] = _bars(values)
        elif name in _EVENT_FLOATS:
            columns[name] = values.astype(np.float32)
        else:
            columns[name] = values
    for date, bar in _EVENT_DATES.items():
        columns[date] = _labels(index, raw[bar])
    frame = pd.DataFrame(columns)
    frame["revision"] = frame["revision"].astype(bool)
    return frame[_EVENT_ORDER]


def _at_timeframe(index: pd.Index, prices: dict, timeframe, day_start):
    """The bars resampled as ``--timeframe`` resamples a file: their index (each
    bucket's start, in the zone of ``index``), their prices, and per coarse bar
    the position of its last bar in ``index``."""
    name = _options.timeframe(timeframe, day_start)
    if not isinstance(index, pd.DatetimeIndex):
        raise _core.TimeframeError(f"cannot resample to {name}: the bars need a DatetimeIndex (times), "
                                   f"not {type(index).__name__}")
    # The resampler reads the wall clock, as the tool reads a file's dates.
    wall = index.tz_localize(None) if index.tz is not None else index
    times = np.ascontiguousarray(wall.asi8 // 1_000_000, dtype=np.int64)
    raw = _core.resample(times, prices["high"], prices["low"], prices["close"], name, day_start)
    coarse = pd.DatetimeIndex(raw["times"].astype("datetime64[ms]").astype("datetime64[ns]"), name=index.name)
    if index.tz is not None:
        coarse = coarse.tz_localize(index.tz)
    last = np.append(raw["first_bar"][1:], len(index)) - 1
    return coarse, {name: raw[name] for name in ("high", "low", "close")}, last


def replay(data, stroke_rule=StrokeRule.WITHDRAW4, separation=SeparationTest.BOTH_CLEAR,
           zone_mode=ZoneMode.PER_SEGMENT, level="both", strength="area", divergence_ratio=1.0,
           min_zones=1, timeframe=None, day_start=None) -> pd.DataFrame:
    """The history of a price series: one row per event, bar after bar, as ``qorb replay`` writes it.

    ``data`` as for :func:`qorb.analyze`. Columns: ``at_bar`` (0 is the first
    bar) and ``at_date`` (the index value there), ``record`` (stroke, segment,
    zone, major_segment, major_zone, point), ``level`` (of a point), ``event``
    (set, moved, confirmed, withdrawn, dropped, extended, closed, changed,
    shown, gone), ``revision``, then the record as it stands after the event:
    the fields of :attr:`Analysis.strokes` and :attr:`Analysis.zones`,
    ``from_bar``/``from``/``from_price`` (a moved end before the move), and for
    a point ``bar``, ``date``, ``price``, ``point`` (B1 ... S3), ``side``,
    ``zone``, its legs (bars) and strengths and ``voided_bar``/``voided_date``.
    Applied from the first row, the events rebuild the records of the analysis
    of the series cut after any bar. ``level``, ``strength``,
    ``divergence_ratio`` and ``min_zones`` choose the points as in ``qorb points``.

    ``timeframe`` (``"30min"``, ``"1h"``, ... as :func:`qorb.read_prices`) and
    ``day_start``: the bars of ``data`` (which then needs a DatetimeIndex) are
    resampled as ``qorb replay --timeframe`` resamples a file, and the events
    are those of the coarse bars, ``at_date`` each bucket's start. A coarse bar
    is known whole only at its close, so a column ``known_at`` after
    ``at_date`` gives the index value of the last bar of ``data`` in the
    event's bar (on a last bar still open, the last bar of ``data``).
    """
    options = _analysis_options(stroke_rule, separation, zone_mode)
    index, prices = checked_prices(data)
    chosen = _point_options(level, strength, divergence_ratio, min_zones)
    fine = index
    if timeframe is not None:
        index, prices, last = _at_timeframe(index, prices, timeframe, day_start)
    raw = _core.replay(prices["high"], prices["low"], prices["close"], int(options.stroke_rule),
                       int(options.separation), int(options.zone_mode), *chosen)
    frame = _events(raw, index)
    if timeframe is not None:
        at = np.asarray(raw["at_bar"], dtype=np.int64)
        frame.insert(frame.columns.get_loc("at_date") + 1, "known_at", fine.take(last[at]))
    return frame


def points(data, level="both", hindsight=False, stroke_rule=StrokeRule.WITHDRAW4,
           separation=SeparationTest.BOTH_CLEAR, zone_mode=ZoneMode.PER_SEGMENT, strength="area",
           divergence_ratio=1.0, min_zones=1, forward=(5, 20, 60), timeframe=None, day_start=None) -> pd.DataFrame:
    """Every sighting of a trading point, as ``qorb points`` lists them (without its ``file`` column).

    A sighting is a point as it was first shown, bar after bar as the bars
    arrived: ``level``, ``kind``, ``side``, ``bar`` and ``date`` (the point's own
    bar), ``price``, ``status`` (confirmed or provisional at the end, or gone),
    the zone's band and bars, the two legs and their strengths, ``shown_bar``/
    ``shown_date``, ``gone_bar``/``gone_date`` (<NA>/None when it lasted),
    ``voided_bar``/``voided_date``, and per ``forward`` horizon N ``change_N``
    and ``against_N`` measured from the close of ``shown_bar``.
    ``hindsight=True``: the points of the analysis of the whole series instead,
    measured from their own bar (no shown/gone/voided columns); many of them
    were not there when their bar closed.
    ``timeframe`` and ``day_start``: the points of the bars resampled as
    ``qorb points --timeframe`` has them (as :func:`qorb.replay`); bars,
    dates and horizons are then those of the coarse bars.
    """
    options = _analysis_options(stroke_rule, separation, zone_mode)
    index, prices = checked_prices(data)
    horizons = [int(h) for h in forward]
    if any(h <= 0 for h in horizons):
        raise ValueError(f"forward: every horizon must be a whole number of bars above 0, not {list(forward)}")
    if timeframe is not None:
        index, prices, _ = _at_timeframe(index, prices, timeframe, day_start)
    raw = _core.points(prices["high"], prices["low"], prices["close"], int(options.stroke_rule),
                       int(options.separation), int(options.zone_mode),
                       *_point_options(level, strength, divergence_ratio, min_zones), bool(hindsight), horizons)
    bars = ("bar", "shown_bar", "gone_bar", "voided_bar")
    legs = ("zone_start", "zone_end", "first_leg_start", "first_leg_end", "second_leg_start", "second_leg_end")
    columns = {}
    for name, values in raw.items():
        if name in legs:
            columns[name] = _labels(index, values)  # dates, as the tool writes them
        elif name in bars:
            columns[name] = _bars(values)
            columns[name.replace("_bar", "_date") if name != "bar" else "date"] = _labels(index, values)
        elif isinstance(values, np.ndarray):
            columns[name] = values.astype(np.float32)
        else:
            columns[name] = values
    return pd.DataFrame(columns)


class Stream:
    """A price series that grows bar by bar, with its analysis and the events of every bar.

    >>> s = qorb.Stream()
    >>> s.append(high, low, close, time)        # one bar, or arrays of bars
    >>> s.revise_last(high, low, close)          # the last bar again, still forming
    >>> s.events()                               # the events since the previous call
    >>> s.state, s.analysis()                    # as qorb.analyze of the bars so far

    Times are optional; when given they must rise strictly from bar to bar, as
    the price file reader requires (a revision keeps the last bar's time or
    gives it one between the bar before and now). Prices must be finite.
    Options as for :func:`qorb.replay`.
    """

    def __init__(self, stroke_rule=StrokeRule.WITHDRAW4, separation=SeparationTest.BOTH_CLEAR,
                 zone_mode=ZoneMode.PER_SEGMENT, level="both", strength="area", divergence_ratio=1.0, min_zones=1):
        self.options = _analysis_options(stroke_rule, separation, zone_mode)
        self._core = _core.Stream(int(self.options.stroke_rule), int(self.options.separation),
                                  int(self.options.zone_mode),
                                  *_point_options(level, strength, divergence_ratio, min_zones))
        self._times: list = []
        self._high: list = []
        self._low: list = []
        self._close: list = []
        self._timed: Optional[bool] = None

    def __len__(self) -> int:
        return len(self._high)

    def _check_times(self, times, count: int, revising: bool) -> list:
        n = len(self)
        if times is None:
            if self._timed:
                raise ValueError(f"time: bar {n} has none, but the bars before it have times")
            self._timed = False
            return [None] * count
        times = list(times) if np.ndim(times) else [times]
        if len(times) != count:
            raise ValueError(f"time must have one value per bar: {len(times)} for {count} bars")
        if self._timed is False and n > (1 if revising else 0):
            raise ValueError(f"time: bar {n - 1 if revising else n} has one, but the bars before it have none")
        stamps = [pd.Timestamp(t) if not isinstance(t, (int, float, np.number)) else t for t in times]
        before = self._times[n - 2] if revising and n >= 2 else (self._times[-1] if not revising and n else None)
        first = n - 1 if revising else n
        for i, t in enumerate(stamps):
            if before is not None and not t > before:
                word = "repeats" if t == before else "comes before"
                raise ValueError(f"time: bar {first + i} ({t}) {word} the time of bar {first + i - 1} ({before}); "
                                 "bars must be in time order")
            before = t
        self._timed = True
        return stamps

    def append(self, high, low, close, time=None) -> None:
        """One bar (numbers), or several (array-likes of equal length), oldest first."""
        single = np.ndim(high) == 0
        arrays = [np.atleast_1d(v) for v in (high, low, close)]
        h, l, c = (_as_float32(a, name) for a, name in zip(arrays, ("high", "low", "close")))
        if not len(h) == len(l) == len(c):
            raise ValueError(f"high, low and close must have the same length: {len(h)}, {len(l)}, {len(c)}")
        bad = np.flatnonzero(h < l)
        if len(bad):
            raise ValueError(f"bar {len(self) + int(bad[0])}: high {h[bad[0]]} is below low {l[bad[0]]}")
        times = self._check_times(None if time is None else (time if not single else [time]), len(h), False)
        self._core.append(h, l, c)
        self._times += times
        self._high += h.tolist()
        self._low += l.tolist()
        self._close += c.tolist()

    def revise_last(self, high, low, close, time=None) -> None:
        """The last bar again with its new prices (a bar still forming)."""
        if not len(self):
            raise ValueError("revise_last: there is no bar yet to revise (append one first)")
        h, l, c = (_as_float32(np.atleast_1d(v), name) for v, name in zip((high, low, close), ("high", "low", "close")))
        if len(h) != 1 or len(l) != 1 or len(c) != 1:
            raise ValueError("revise_last takes one bar: numbers, not arrays")
        if h[0] < l[0]:
            raise ValueError(f"bar {len(self) - 1}: high {h[0]} is below low {l[0]}")
        if time is not None:
            self._times[-1] = self._check_times([time], 1, True)[0]
        self._core.revise_last(float(h[0]), float(l[0]), float(c[0]))
        self._high[-1], self._low[-1], self._close[-1] = float(h[0]), float(l[0]), float(c[0])

    @property
    def index(self) -> pd.Index:
        if self._timed:
            return pd.Index(self._times)
        return pd.RangeIndex(len(self))

    @property
    def state(self):
        """The state at the last bar, as :attr:`Analysis.state`."""
        index = self.index
        return make_state(self._core.state(), lambda bar: _label(index, bar))

    def analysis(self) -> Analysis:
        """The full analysis of the bars so far, bit for bit :func:`qorb.analyze` of them."""
        prices = {name: np.asarray(values, dtype=np.float32)
                  for name, values in (("high", self._high), ("low", self._low), ("close", self._close))}
        return Analysis(self._core.analysis(), self.index, prices, self.options)

    def events(self) -> pd.DataFrame:
        """The events since the previous call (all of them at the first), as :func:`qorb.replay` rows."""
        return _events(self._core.take_events(), self.index)

    def __repr__(self) -> str:
        return f"<qorb.Stream of {len(self)} bars>"
