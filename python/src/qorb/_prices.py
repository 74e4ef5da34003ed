"""qorb.read_prices: the tool's price file reader, into a DataFrame."""
from __future__ import annotations

import errno
import os
import warnings

import numpy as np
import pandas as pd

from . import _core, _options


class PriceFileNote(UserWarning):
    """Something the reader did that the user should know (rows skipped, file reversed, ...)."""


def dates_index(times, texts, n: int) -> pd.Index:
    """The index of a price file's bars: a DatetimeIndex when its dates were
    understood, the texts as written when not, a RangeIndex without dates."""
    if times is not None:
        return pd.DatetimeIndex(times.astype("datetime64[ms]").astype("datetime64[ns]"), name="date")
    if texts is not None:
        return pd.Index(texts, name="date", dtype=object)
    return pd.RangeIndex(n, name="bar")


def read_prices(path, timeframe=None, missing: str = "fail") -> pd.DataFrame:
    """Read a price file with the reader of the ``qorb`` tool.

    Parameters
    ----------
    path : str or os.PathLike
        A CSV, TSV or text price file: a header row naming high, low and close
        (any case; h/l/c, last, adj close), optionally date or time, open and
        volume; one row per bar. The same forms and the same checks as the
        tool (dates in the usual forms, separators, decimal commas, a file
        newest first is reversed with a note).
    timeframe : None
        Reserved for resampling to a longer timeframe; not in this build
        (raises NotImplementedError).
    missing : "fail" or "skip"
        A row with an empty or missing price is an error ("fail"), or is
        dropped with a note ("skip").

    Returns
    -------
    DataFrame
        Columns open (when the file has one), high, low, close, volume (when
        it has one), float32; indexed by time (a DatetimeIndex, wall-clock
        time as written, no time zone) when the file's dates are understood,
        by the date texts when not, by bar number without dates. The reader's
        notes are in ``df.attrs["notes"]`` and issued as PriceFileNote warnings.

    Raises
    ------
    FileNotFoundError
        No such file.
    qorb.PriceFileError (a ValueError)
        The file cannot be read as prices; the message names the file, the
        line and, for a bad value, the column.
    """
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path must be a str or os.PathLike, not {type(path).__name__}")
    path = os.fspath(path)
    if not isinstance(path, str):
        path = os.fsdecode(path)
    _options.timeframe(timeframe)
    how = _options.missing(missing)
    if path != "-" and not os.path.exists(path):
        raise FileNotFoundError(errno.ENOENT, "no such price file", path)
    raw = _core.read_prices(path, how)
    n = len(raw["high"])
    columns = {}
    for name in ("open", "high", "low", "close", "volume"):
        if raw[name] is not None:
            columns[name] = raw[name]
    frame = pd.DataFrame(columns, index=dates_index(raw["times"], raw["texts"], n), copy=False)
    frame.attrs["path"] = raw["path"]
    frame.attrs["notes"] = list(raw["notes"])
    for note in raw["notes"]:
        warnings.warn(f"{path}: {note}" if not note.startswith(path) else note, PriceFileNote, stacklevel=2)
    return frame
