"""qorb.screen: the state at the last bar of many price files, on every local
core or as tasks on a Dask cluster."""
from __future__ import annotations

import os
from pathlib import Path

import numpy as np
import pandas as pd

from . import _checks, _core, _options
from ._prices import _fixed_zone
from ._replay import _point_options
from ._core import SeparationTest, StrokeRule, ZoneMode


def _listing(paths):
    """The files to screen, as ``qorb scan`` lists them (a directory stands
    for its .csv and .tsv files and its .txt files whose first line is a
    price header, in name order, temporary files a killed run of the tool
    left passed over; other paths as given), and the directory entries
    passed over, with why."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    try:
        paths = list(paths)
    except TypeError:
        raise TypeError(f"paths must be a path or an iterable of paths, not {type(paths).__name__}") from None
    files, skipped = _core.scan_inputs([_checks.screened_path(entry) for entry in paths])
    return files, [os.fsdecode(entry) for entry in skipped]


def screen_batch(paths: list, stroke_rule: int, separation: int, zone_mode: int, missing: str,
                 timeframes=(), grouped=False, day_start=None, points=(0, 0, 1.0, 1), threads=1) -> dict:
    """The rows of a few files: one task on a Dask worker, which reads (and
    resamples) the files there."""
    return _core.scan(paths, stroke_rule, separation, zone_mode, missing, list(timeframes), grouped, day_start, threads,
                      *points)


def _points(level, strength, divergence_ratio, min_zones) -> tuple:
    """The trading point options as the core takes them; level "none": no points."""
    if isinstance(level, str) and level.strip().lower() == "none":
        return (-1, 0, 1.0, 1)
    return _point_options(level, strength, divergence_ratio, min_zones)


_TASKS_PER_THREAD = 4
_MAX_BATCH = 256
# Columns of file names and of the messages about them (which begin with the
# file's name): decoded as Python decodes file names.
_NAMES = {"symbol", "error", "file"}


def _time(cell) -> pd.Timestamp:
    """A bar's time as read_prices indexes its file: wall clock without a zone
    (milliseconds), or an instant (milliseconds since 1970 UTC) in the file's
    one offset from UTC, or in UTC (None) when its offsets differ."""
    if isinstance(cell, int):
        return pd.Timestamp(cell, unit="ms")
    instant, minutes = cell
    utc = pd.Timestamp(instant, unit="ms", tz="UTC")
    return utc if minutes is None else utc.tz_convert(_fixed_zone(minutes))


def _value(kind: str, cell, dating: str, name: str):
    if cell is None:
        return None
    if kind == "bar":  # a time, a date as written, or a bar number
        if isinstance(cell, (int, tuple)):
            return _time(cell)
        return int(cell) if dating == "none" else cell.decode("utf-8", "replace")
    if kind == "text":
        return os.fsdecode(cell) if name.rsplit(".", 1)[-1] in _NAMES else cell.decode("utf-8", "replace")
    return cell


def _row(columns: list, raw: dict) -> dict:
    cells = raw["cells"]
    row = dict(zip((name for name, _ in columns), cells))
    error = row.get("error")
    if error is None:
        # A file whose times pandas cannot hold (at any of its timeframes)
        # fails here rather than wrap round.
        try:
            for first, last, bars in raw["spans"]:
                _checks.times_in_range(os.fsdecode(row["file"]), first, last, bars)
        except _checks.PriceFileError as failure:
            row = {name: row[name] if name in ("symbol", "file") else None for name, _ in columns}
            row["error"] = os.fsencode(str(failure))
    out = {name: _value(kind, row[name], raw["dating"], name) for name, kind in columns}
    out["notes"] = "; ".join(os.fsdecode(note) for note in raw["notes"]) or None
    return out


def _zoned(column: pd.Series) -> pd.Series:
    """A bar column whose times are all in a zone but not all in one (files
    written with different offsets from UTC): in UTC, as pandas reads such
    times. Times with and without a zone side by side stay as they are (an
    object column), as do texts and bar positions beside times."""
    if column.dtype != object:
        return column
    cells = [v for v in column if v is not None]
    if cells and all(isinstance(v, pd.Timestamp) and v.tz is not None for v in cells):
        return pd.to_datetime(column, utc=True)
    return column


def _frame(table: dict) -> pd.DataFrame:
    """The rows as a frame with the tool's columns (and the reader's notes
    before the error): counts as nullable integers, numbers as float32, bar
    columns as Timestamps (texts as written, or bar positions, for files
    whose dates are not times; zoned as _zoned says), ``incomplete`` as a
    boolean."""
    columns = table["columns"]
    names = [name for name, _ in columns]
    at = names.index("error")
    frame = pd.DataFrame([_row(columns, raw) for raw in table["rows"]], columns=names[:at] + ["notes"] + names[at:])
    for name, kind in columns:
        if name.rsplit(".", 1)[-1] == "incomplete":
            frame[name] = frame[name].map(lambda v: None if pd.isna(v) else bool(v)).astype("boolean")
        elif kind == "count":
            frame[name] = frame[name].astype("Int64")
        elif kind == "number":
            frame[name] = frame[name].astype(np.float32)
        elif kind == "bar":
            frame[name] = _zoned(frame[name])
    return frame


def _failed(path: bytes, error: BaseException, columns: list) -> dict:
    path = os.fsdecode(path)
    values = {"symbol": Path(path).stem, "file": path, "error": f"{path}: {type(error).__name__}: {error}"}
    return {"cells": [os.fsencode(values[name]) if name in values else None for name, _ in columns],
            "dating": "none", "notes": [], "spans": []}


def screen(paths, timeframe=None, client=None, *, timeframes=None, stroke_rule=StrokeRule.WITHDRAW4,
           separation=SeparationTest.BOTH_CLEAR, zone_mode=ZoneMode.PER_SEGMENT, missing: str = "fail",
           day_start=None, level="stroke", strength="area", divergence_ratio=1.0, min_zones=1,
           workers: int | None = None) -> pd.DataFrame:
    """The state at the last bar of every file: one row per file, in the order
    given, with the columns of ``qorb scan`` (the same screening core makes
    both).

    Parameters
    ----------
    paths : path or iterable of paths
        Price files (str, bytes or os.PathLike; not ``"-"``, standard
        input); a directory stands for its .csv, .tsv and price .txt
        files (listed here, on the caller's machine); the entries passed
        over are in ``frame.attrs["skipped"]``, each with why.
    timeframe : str, optional
        Resample each file to this timeframe (as :func:`qorb.read_prices`)
        before its state is taken, as ``qorb scan --timeframe``. A file that
        cannot be resampled (no times, bars coarser than asked) is a failed
        row; a bad timeframe text raises qorb.TimeframeError before any file
        is read.
    timeframes : str or list of str, optional
        Several timeframes side by side, as ``qorb scan --timeframes``
        (``"5min,1h"`` or ``["5min", "1h"]``): each timeframe's columns are
        prefixed with its name (``"1h.segment"``); a timeframe a file cannot
        give leaves its group empty with the reason in ``"1h.error"``, and
        the row fails only when no timeframe can be had.
    client : dask.distributed.Client, optional
        Without one, the files are read and analysed on every local core
        (threads: the C++ reading and analysis release the GIL). With one,
        the files go to the cluster as tasks (in batches, a few tasks per
        worker thread) and the worker that runs a task reads its files itself, so every path must be reachable *from the workers*
        (a shared or network file system, or the same layout on each machine);
        only the small result rows travel back. For a real cluster:
        ``Client("tcp://scheduler-host:8786")``, with qorb installed on every
        worker.
    stroke_rule, separation, zone_mode : as for :func:`qorb.analyze`
    missing : "fail" or "skip", as for :func:`qorb.read_prices`
    day_start : str, optional
        Where a day starts for resampling, as for :func:`qorb.read_prices`.
    level, strength, divergence_ratio, min_zones
        Which trading points the latest point is taken from, as for
        :func:`qorb.points` (``level`` stroke by default, as ``qorb scan``);
        ``level="none"`` takes none (the point columns stay empty).
    workers : int, optional
        Local threads (default: every core). Ignored with a client.

    Returns
    -------
    DataFrame
        The columns ``qorb scan`` writes, in its order: ``symbol`` (file name
        without extension), ``bars``, ``last_date``, ``last_close``; per
        level (``stroke``, ``segment``, ``major_segment``): its direction,
        ``_status`` (confirmed/provisional), ``_start`` (the bar the current
        move starts at), ``_last_end`` (top/bottom of the latest confirmed
        end) and ``_bars_since_end``; the latest zone of the last segment
        (``zone_top``, ``zone_bottom``, ``zone_start``, ``zone_end``) and
        ``close_vs_zone``; the latest trading point (``point``,
        ``point_level``, ``point_at``, ``point_price``, ``point_status``,
        ``bars_since_point``); with a timeframe, ``incomplete`` (whether the
        file's last resampled bar is still open); the reader's ``notes``;
        ``error`` (None, or why the file failed: its other fields are then
        empty); ``file``. Bars are Timestamps for files whose dates the
        reader understood, the texts as written otherwise, 0-based bar
        positions without dates. A file's Timestamps are zoned as
        :func:`qorb.read_prices` zones its index: wall clock without a zone
        when the file wrote no offset from UTC, in the file's offset when
        every row wrote the same one, in UTC when they differ; they are the
        instants ``qorb scan`` prints. A column holds one zone: files with
        different offsets give it in UTC; files with offsets beside files
        without leave it an object column of each file's own Timestamps
        (pandas cannot hold zoned and unzoned times in one datetime column,
        and reading a wall clock as UTC would move it).
    """
    if timeframes is not None:
        if timeframe is not None:
            raise ValueError("give timeframe or timeframes, not both")
        if isinstance(timeframes, str):
            timeframes = timeframes.split(",")
        try:
            timeframes = list(timeframes)
        except TypeError:
            raise TypeError(f"timeframes must be a str or a list of str, not {type(timeframes).__name__}") from None
        if not timeframes:
            raise ValueError("timeframes: give at least one")
        chosen = [_options.timeframe(each, day_start) for each in timeframes]
        if len(set(chosen)) != len(chosen):
            raise ValueError(f"timeframes: {', '.join(timeframes)} names one timeframe twice")
    else:
        one = _options.timeframe(timeframe, day_start)
        chosen = [one] if one is not None else []
    grouped = timeframes is not None
    args = (int(_options.stroke_rule(stroke_rule)), int(_options.separation(separation)),
            int(_options.zone_mode(zone_mode)), _options.missing(missing), chosen, grouped, day_start,
            _points(level, strength, divergence_ratio, min_zones))
    files, skipped = _listing(paths)
    if client is None:
        if workers is not None and (not isinstance(workers, int) or isinstance(workers, bool) or workers < 1):
            raise ValueError(f"workers must be a positive int, not {workers!r}")
        frame = _frame(screen_batch(files, *args, threads=workers or 0))
        frame.attrs["skipped"] = skipped
        return frame

    from distributed import wait

    # Files go in batches, a few per worker thread, so that the scheduler's
    # cost per task (milliseconds) does not outweigh a file's analysis.
    threads = sum(client.nthreads().values()) or 1
    size = max(1, min(_MAX_BATCH, -(-len(files) // (threads * _TASKS_PER_THREAD))))
    batches = [files[i:i + size] for i in range(0, len(files), size)]
    futures = client.map(screen_batch, batches, *[[a] * len(batches) for a in args], pure=False)
    wait(futures)
    columns = screen_batch([], *args)["columns"]
    rows = []
    for batch, future in zip(batches, futures):
        if future.status == "finished":
            rows += future.result()["rows"]
        else:
            try:
                error = future.exception()
            except BaseException as cause:  # cancelled, or the cluster went away
                error = cause
            rows += [_failed(path, error, columns) for path in batch]
    frame = _frame({"columns": columns, "rows": rows})
    frame.attrs["skipped"] = skipped
    return frame
