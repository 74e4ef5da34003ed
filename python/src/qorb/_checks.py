"""What the package checks of what a user hands it, as the tool checks a file.

Frames and Series (``qorb.analyze``): the bars run oldest first. An index
running newest first throughout is reversed with a warning, as the tool
reverses a newest-first file; an index that is out of order, repeats a value or
has a missing one, Series on different indexes and a high below its low raise
ValueError naming the first position at fault and its label.

Paths (``qorb.read_prices``, ``qorb.screen``): str, bytes or os.PathLike, handed
to the reader as the bytes the file system knows (``os.fsencode``), so a name
that is not UTF-8 is read; a NUL byte is refused rather than cut. Times must
fit pandas' nanosecond timestamps.
"""
from __future__ import annotations

import os
import warnings

import numpy as np
import pandas as pd

from ._core import PriceFileError


class NewestFirstWarning(UserWarning):
    """The bars handed to qorb.analyze ran newest first and were analysed oldest first."""


# ----------------------------------------------------------------- bars


def _label(index: pd.Index, position: int) -> str:
    value = index[position]
    return repr(value) if isinstance(value, (str, bytes)) else str(value)


def _at(index: pd.Index, position: int) -> str:
    return f"position {position} ({_label(index, position)})"


def shared_index(series: dict, index):
    """The one index of the Series among ``series`` (field -> values), or ``index``
    when there are none; Series on different indexes are refused. They would be
    taken position by position, so that a bar joins one day's high to another
    day's low."""
    first = None
    for field, values in series.items():
        if not isinstance(values, pd.Series):
            continue
        if first is None:
            first = field
            continue
        mine, theirs = values.index, series[first].index
        if mine is theirs or mine.equals(theirs):
            continue
        if len(mine) != len(theirs):
            continue  # the length check says so
        differ = np.flatnonzero(~_same_labels(mine, theirs))
        position = int(differ[0]) if len(differ) else 0
        raise ValueError(
            f"{field} and {first} are on different indexes: at position {position} {field} has "
            f"{_label(mine, position)}, {first} {_label(theirs, position)}; the bars are taken position by "
            f"position, so put the Series on one index first (e.g. pd.concat([...], axis=1, join='inner'))")
    return series[first].index if first is not None else index


def _same_labels(a: pd.Index, b: pd.Index) -> np.ndarray:
    """Position by position, whether two indexes of one length hold the same label."""
    try:
        same = np.asarray(a == b, dtype=bool)
    except (TypeError, ValueError):  # labels that do not compare (time zones, mixed types)
        same = np.array([x == y for x, y in zip(a, b)], dtype=bool)
    return same | (a.isna() & b.isna())


_ORDERED_KINDS = {"datetime64", "datetime", "date", "timedelta64", "timedelta", "period", "integer", "floating",
                  "mixed-integer-float", "decimal"}


def _ordered_values(index: pd.Index):
    """The index as values whose order is the bars' time order, or None for an
    index that has no order to check (texts, a MultiIndex): those bars are taken
    as they stand, as the tool takes rows whose dates it does not understand."""
    if isinstance(index, pd.RangeIndex):
        return None if index.step > 0 else np.asarray(index)
    if isinstance(index, pd.MultiIndex) or pd.api.types.is_bool_dtype(index.dtype):
        return None
    if isinstance(index, (pd.DatetimeIndex, pd.TimedeltaIndex, pd.PeriodIndex)):
        return index.asi8
    if pd.api.types.is_numeric_dtype(index.dtype):
        return index.to_numpy()
    if index.dtype == object and pd.api.types.infer_dtype(index, skipna=True) in _ORDERED_KINDS:
        return index.to_numpy()
    return None


def in_time_order(index: pd.Index, prices: dict, stacklevel: int = 3) -> tuple:
    """(index, prices) oldest first: the input's when its index runs oldest first
    (or has no order), reversed with a NewestFirstWarning when it runs newest
    first throughout. Raises ValueError for a missing, repeated or out-of-order
    label and for a high below its low, naming the first position at fault."""
    high, low = prices["high"], prices["low"]
    below = high < low
    if below.any():
        position = int(np.flatnonzero(below)[0])
        raise ValueError(f"high {high[position]!r} is below low {low[position]!r} at {_at(index, position)}; "
                         f"are the columns swapped?")
    if len(index) < 2:
        return index, prices
    values = _ordered_values(index)
    if values is None:
        return index, prices
    missing = index.isna()
    if missing.any():
        position = int(np.flatnonzero(missing)[0])
        raise ValueError(f"the index has no value at {_at(index, position)}; every bar needs a time of its own")
    # Compared rather than subtracted: a difference of two times can overflow.
    later, earlier = values[1:], values[:-1]
    up = np.asarray(later > earlier, dtype=bool)
    if up.all():
        return index, prices
    down = np.asarray(later < earlier, dtype=bool)
    if down.all():
        warnings.warn(
            f"the index runs newest first (from {_label(index, 0)} to {_label(index, len(index) - 1)}); "
            f"the bars were reversed to oldest first, and the analysis's index, positions and records run "
            f"oldest first", NewestFirstWarning, stacklevel=stacklevel)
        return index[::-1], {field: np.ascontiguousarray(values[::-1]) for field, values in prices.items()}
    # The first step that moves sets the direction, as the tool's reader takes it.
    moves = np.flatnonzero(up | down)
    forward = not len(moves) or bool(up[moves[0]])
    wrong = int(np.flatnonzero(~up if forward else ~down)[0]) + 1
    if not (up[wrong - 1] or down[wrong - 1]):
        raise ValueError(f"the index repeats {_label(index, wrong)} at position {wrong} (position {wrong - 1} has "
                         f"it too); every bar needs a time of its own")
    raise ValueError(f"the index is out of order at {_at(index, wrong)}: it comes {'before' if forward else 'after'} "
                     f"{_at(index, wrong - 1)}, but the index runs {'oldest' if forward else 'newest'} first; "
                     f"sort it (data.sort_index())")


# ----------------------------------------------------------------- paths


def file_path(path, what: str = "path") -> bytes:
    """A path as the bytes the file system knows: str, bytes or os.PathLike.
    A NUL byte would cut the name at the system call and open another file."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"{what} must be a str, bytes or os.PathLike, not {type(path).__name__}")
    path = os.fsencode(path)
    if b"\0" in path:
        raise ValueError(f"{what} {os.fsdecode(path)!r} holds a NUL byte: no file has such a name")
    return path


STANDARD_INPUT = b"-"

# The times a DatetimeIndex can hold (nanoseconds in 64 bits), in the
# milliseconds the reader counts in.
_FIRST_MS = -(-pd.Timestamp.min.value // 1_000_000)
_LAST_MS = pd.Timestamp.max.value // 1_000_000


def _date_text(ms: int) -> str:
    unit = "D" if ms % 86_400_000 == 0 else "s" if ms % 1000 == 0 else "ms"
    return np.datetime_as_string(np.datetime64(int(ms), "ms"), unit=unit).replace("T", " ")


def times_in_range(path: str, first: int, last: int, bars: int) -> None:
    """Refuses a file (its times in milliseconds, oldest first: the first and
    the last are enough) whose times a DatetimeIndex cannot hold: pandas would
    wrap them round into other centuries."""
    for row, ms in ((1, first), (bars, last)):
        if not _FIRST_MS <= ms <= _LAST_MS:
            raise PriceFileError(
                f"{path}: row {row} of {bars} (oldest first) is dated {_date_text(ms)}, outside the times pandas "
                f"can hold ({_date_text(_FIRST_MS)} to {_date_text(_LAST_MS)})")


def screened_path(path) -> bytes:
    """A path given to qorb.screen: standard input is no file to screen (and
    would wait for input on every worker)."""
    path = file_path(path, "a path to screen")
    if path == STANDARD_INPUT:
        raise ValueError('qorb.screen reads files, not standard input ("-"): read it with qorb.read_prices("-") '
                         'and qorb.analyze, or save it to a file (a file named - is "./-")')
    return path
