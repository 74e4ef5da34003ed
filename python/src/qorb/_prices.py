"""qorb.read_prices: the tool's price file reader, into a DataFrame."""
from __future__ import annotations

import errno
import os
import warnings
from collections.abc import Mapping

import numpy as np
import pandas as pd

from . import _checks, _core, _options


class PriceFileNote(UserWarning):
    """Something the reader did that the user should know (rows skipped, file reversed, ...)."""


def dates_index(times, texts, n: int, offsets=None, path: str = "") -> pd.Index:
    """The index of a price file's bars: a DatetimeIndex when its dates were
    understood (with the file's offset from UTC when every row wrote one, in
    UTC when the offsets differ), the texts as written when not, a RangeIndex
    without dates."""
    if times is not None:
        index = pd.DatetimeIndex(times.astype("datetime64[ms]").astype("datetime64[ns]"), name="date")
        return index if offsets is None else _with_offsets(index, offsets, path)
    if texts is not None:
        return pd.Index(texts, name="date", dtype=object)
    return pd.RangeIndex(n, name="bar")


def _fixed_zone(minutes: int):
    """The zone pandas itself gives a time written with this offset (its own
    fixed-offset type, which differs between pandas versions)."""
    sign = "-" if minutes < 0 else "+"
    return pd.Timestamp(f"2000-01-01T00:00:00{sign}{abs(minutes) // 60:02}:{abs(minutes) % 60:02}").tz


def _with_offsets(index: pd.DatetimeIndex, offsets, path: str) -> pd.DatetimeIndex:
    """Wall-clock times and the offsets the rows wrote, as pandas reads such a
    column: one fixed offset as the index's zone, mixed offsets in UTC (said in
    a PriceFileNote). Rows without an offset beside rows with one leave the
    times as written, with a note."""
    if (offsets == _core.NO_OFFSET).any():
        warnings.warn(f"{path}: some rows give an offset from UTC and some do not; the times are kept as written, "
                      "without a time zone", PriceFileNote, stacklevel=4)
        return index
    minutes = offsets.astype("int64")
    utc = (index - pd.to_timedelta(minutes, unit="min")).tz_localize("UTC")
    if (minutes == minutes[0]).all():
        return utc.tz_convert(_fixed_zone(int(minutes[0]))).rename("date")
    warnings.warn(f"{path}: the rows give different offsets from UTC (e.g. summer time); the index is in UTC",
                  PriceFileNote, stacklevel=4)
    return utc.rename("date")


def _instants(times, offsets) -> tuple:
    """The first and last time the index will hold, in milliseconds: the
    instant (UTC) when every row wrote an offset, since that is what pandas
    stores, else the wall-clock time as written."""
    if offsets is None or (offsets == _core.NO_OFFSET).any():
        return int(times[0]), int(times[-1])
    return int(times[0]) - int(offsets[0]) * 60_000, int(times[-1]) - int(offsets[-1]) * 60_000


def _column_pairs(columns) -> list:
    """``columns={"close": "Price", "date": 1}`` as the reader's (role, column) pairs."""
    if columns is None:
        return []
    if not isinstance(columns, Mapping):
        raise TypeError(f"columns must be a dict of role to column name or number, not {type(columns).__name__}")
    pairs = []
    for role, column in columns.items():
        if isinstance(column, bool) or not isinstance(column, (str, int)):
            raise TypeError(f"columns[{role!r}] must be a column name (str) or a number from 1 (int), "
                            f"not {type(column).__name__}")
        pairs.append((str(role), f"#{column}" if isinstance(column, int) else column))
    return pairs


def read_prices(path, timeframe=None, missing: str = "fail", day_start=None, columns=None) -> pd.DataFrame:
    """Read a price file with the reader of the ``qorb`` tool.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        A CSV, TSV or text price file (a name that is not UTF-8 too; one
        holding a NUL byte is refused), or ``"-"`` for standard input (a file
        named ``-`` is ``"./-"``): a header row naming high, low and close
        (any case; h/l/c, last, adj close), optionally date or time, open and
        volume; one row per bar. The same forms and the same checks as the
        tool (dates in the usual forms, separators, decimal commas, a file
        newest first is reversed with a note).
    timeframe : str, optional
        Resample to a coarser timeframe with the resampler of ``qorb
        --timeframe``: ``"30min"``, ``"1h"``, ``"4h"``, ``"1d"``, ``"1w"``,
        ``"1mo"``, ``"15s"`` (any case; a bare ``"m"`` is refused). A bar takes
        the first open, highest high, lowest low, last close and summed volume
        of the file's bars in its bucket; buckets are aligned to the clock
        (minutes and hours from the day's start, weeks from Monday, months from
        the 1st) and indexed by their start; empty buckets make no bar.
        None (default): the file's own bars.
    missing : "fail" or "skip"
        A row with an empty or missing price is an error ("fail"), or is
        dropped with a note ("skip").
    day_start : str, optional
        Where a day starts for resampling, as the tool's ``--day-start``: an
        offset from midnight such as ``"-6h"`` (a session opening at 18:00 the
        evening before) or ``"8:30"``. Default: midnight.
    columns : dict, optional
        Which column of the file is which, as the tool's ``--columns`` (not
        pandas' ``columns``, which selects columns by name): roles ``"date"``
        (a date, a date-time or Unix time in seconds or milliseconds),
        ``"time"`` (a time of day beside the date), ``"open"``, ``"high"``,
        ``"low"``, ``"close"`` and ``"volume"``, each a header name (any case)
        or a column number from 1 (``3`` or ``"#3"``). Numbers alone read a
        file without a header. Roles left out are found by their usual
        names. Example: ``columns={"close": "Price"}``.

    Returns
    -------
    DataFrame
        Columns open (when the file has one), high, low, close, volume (when
        it has one), float64 holding the file's values as written (a float64
        prints them back as the file wrote them; the analysis itself reads
        them into float32, as the tool does). Resampled (``timeframe`` given),
        the prices are the float32 values the analysis takes; indexed by time (a DatetimeIndex: wall-clock
        time as written, with the file's offset as a fixed time zone when every
        row wrote the same one, in UTC with a PriceFileNote when the offsets
        differ, as ``pandas.read_csv`` reads them) when the file's dates are understood,
        by the date texts when not, by bar number without dates. The reader's
        notes are in ``df.attrs["notes"]`` and issued as PriceFileNote warnings;
        ``df.attrs["path"]`` is the path as given, ``df.attrs["name"]`` the
        file's name without its folder.
        Resampled (``timeframe`` given), the frame also has a bool column
        ``incomplete``, True only on a last bar that is still open (the file
        ends before its bucket does, as the tool's ``incomplete`` column), and
        ``df.attrs["timeframe"]`` (the short name, e.g. ``"30min"``) and
        ``df.attrs["last_incomplete"]``. Analyse an open last bar knowing it
        may still move.

    Raises
    ------
    FileNotFoundError
        No such file.
    qorb.PriceFileError (a ValueError)
        The file cannot be read as prices; the message names the file, the
        line and, for a bad value, the column. Also a file dated outside the
        times a DatetimeIndex holds (1677-09-21 to 2262-04-11), naming the
        row.
    ValueError
        A path with a NUL byte.
    qorb.TimeframeError (a ValueError)
        A timeframe or day start that cannot be read, a file whose dates are
        not times (or that has none), or a timeframe finer than the file's
        bars; the message says which (and names the file).
    """
    path = _checks.file_path(path)
    timeframe = _options.timeframe(timeframe, day_start)
    how = _options.missing(missing)
    if path != _checks.STANDARD_INPUT and not os.path.exists(path):
        raise FileNotFoundError(errno.ENOENT, "no such price file", os.fsdecode(path))
    raw = _core.read_prices(path, how, timeframe, day_start, _column_pairs(columns))
    n = len(raw["high"])
    if raw["times"] is not None and n:
        first, last = _instants(raw["times"], raw["offsets"])
        _checks.times_in_range(raw["path"], first, last, n)
    columns = {}
    for name in ("open", "high", "low", "close", "volume"):
        if raw[name] is not None:
            columns[name] = raw[name]
    frame = pd.DataFrame(columns, index=dates_index(raw["times"], raw["texts"], n, raw["offsets"], raw["path"]), copy=False)
    if timeframe is not None:
        incomplete = np.zeros(n, dtype=bool)
        incomplete[n - 1:] = raw["last_incomplete"]
        frame["incomplete"] = incomplete
        frame.attrs["timeframe"] = timeframe
        frame.attrs["last_incomplete"] = bool(raw["last_incomplete"])
    frame.attrs["path"] = raw["path"]
    # The file's name without its folder, for titles (Analysis.plot's by default).
    frame.attrs["name"] = os.path.basename(raw["path"])
    frame.attrs["notes"] = list(raw["notes"])
    for note in raw["notes"]:
        warnings.warn(note if note.startswith(raw["path"]) else f"{raw['path']}: {note}", PriceFileNote, stacklevel=2)
    return frame
