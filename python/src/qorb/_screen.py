"""qorb.screen: the state at the last bar of many price files, on every local
core or as tasks on a Dask cluster."""
from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pandas as pd

from . import _checks, _core, _options
from ._core import SeparationTest, StrokeRule, ZoneMode

_LEVELS = ("stroke", "segment", "major_segment")
_EXTENSIONS = (".csv", ".tsv", ".txt")


def price_files(paths) -> list:
    """The files to screen: a directory stands for its .csv and .tsv files and
    its .txt files whose first line is a price header, in name order (as
    ``qorb scan``); other paths as given."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    try:
        paths = list(paths)
    except TypeError:
        raise TypeError(f"paths must be a path or an iterable of paths, not {type(paths).__name__}") from None
    files = []
    for entry in paths:
        entry = _checks.screened_path(entry)
        if not os.path.isdir(entry):
            files.append(entry)
            continue
        found = []
        for child in sorted(os.scandir(entry), key=lambda e: e.path):
            extension = Path(os.fsdecode(child.name)).suffix.lower()
            if not child.is_file() or extension not in _EXTENSIONS:
                continue
            if extension != ".txt" or _core.looks_like_price_file(child.path):
                found.append(child.path)
        if not found:
            raise ValueError(f"{os.fsdecode(entry)}: no .csv, .tsv or .txt price files in the directory")
        files += found
    return files


def screen_file(path: str, stroke_rule: int, separation: int, zone_mode: int, missing: str,
                timeframe=None, day_start=None) -> dict:
    """One file's raw row. Runs on a Dask worker: reads (and resamples) the file there."""
    return _core.screen_file(path, stroke_rule, separation, zone_mode, missing, timeframe, day_start)


def screen_batch(paths: list, stroke_rule: int, separation: int, zone_mode: int, missing: str,
                 timeframe=None, day_start=None) -> list:
    """Raw rows of a few files, one after the other: one task on a Dask worker."""
    return [_core.screen_file(path, stroke_rule, separation, zone_mode, missing, timeframe, day_start)
            for path in paths]


_TASKS_PER_THREAD = 4
_MAX_BATCH = 256


def _date(raw: dict, bar):
    if bar is None:
        return None
    value = raw["dates"][bar]
    if raw["date_kind"] == "times":
        return pd.Timestamp(value, unit="ms")
    if raw["date_kind"] == "texts":
        return value
    return bar


def _row(raw: dict) -> dict:
    raw = _checks.screened_dates(raw)
    row = {"symbol": raw["symbol"]}
    if raw["error"] is not None:
        row.update(notes="; ".join(raw["notes"]) or None, error=raw["error"], file=raw["file"])
        return row
    state = raw["state"]
    row.update(bars=state["bars"], last_date=_date(raw, state["bars"] - 1), last_close=state["last_close"])
    for level in _LEVELS:
        s = state[level]
        row[level] = s["direction"]
        row[f"{level}_status"] = s["status"]
        row[f"{level}_start"] = _date(raw, s["start_bar"])
        row[f"{level}_last_end"] = s["last_end_side"]
        row[f"{level}_last_end_date"] = _date(raw, s["last_end_bar"])
        row[f"{level}_bars_since_end"] = s["bars_since_end"]
    zone = state["zone"]
    if zone is not None:
        row.update(zone_top=zone["band_top"], zone_bottom=zone["band_bottom"], zone_start=_date(raw, zone["start_bar"]),
                   zone_end=_date(raw, zone["end_bar"]))
    row.update(close_vs_zone=state["close_vs_zone"], incomplete=raw["last_incomplete"], notes="; ".join(raw["notes"]) or None, error=None,
               file=raw["file"])
    return row


_COLUMNS = (["symbol", "bars", "last_date", "last_close"]
            + [f"{level}{suffix}" for level in _LEVELS
               for suffix in ("", "_status", "_start", "_last_end", "_last_end_date", "_bars_since_end")]
            + ["zone_top", "zone_bottom", "zone_start", "zone_end", "close_vs_zone", "notes", "error", "file"])
_INTEGERS = ["bars"] + [f"{level}_bars_since_end" for level in _LEVELS]
_FLOATS = ["last_close", "zone_top", "zone_bottom"]


def _frame(raws: list, resampled: bool) -> pd.DataFrame:
    columns = _COLUMNS
    if resampled:  # as `qorb scan --timeframe`: whether each file's last bar is still open
        columns = _COLUMNS[:-3] + ["incomplete"] + _COLUMNS[-3:]
    frame = pd.DataFrame([_row(raw) for raw in raws], columns=columns)
    if resampled:
        frame["incomplete"] = frame["incomplete"].astype("boolean")
    for column in _INTEGERS:
        frame[column] = frame[column].astype("Int64")
    for column in _FLOATS:
        frame[column] = frame[column].astype(np.float32)
    return frame


def _failed(path: bytes, error: BaseException) -> dict:
    path = os.fsdecode(path)
    return {"file": path, "symbol": Path(path).stem, "error": f"{path}: {type(error).__name__}: {error}", "notes": []}


def screen(paths, timeframe=None, client=None, *, stroke_rule=StrokeRule.WITHDRAW4,
           separation=SeparationTest.BOTH_CLEAR, zone_mode=ZoneMode.PER_SEGMENT, missing: str = "fail",
           day_start=None, workers: int | None = None) -> pd.DataFrame:
    """The state at the last bar of every file: one row per file, in the order given.

    Parameters
    ----------
    paths : path or iterable of paths
        Price files (str, bytes or os.PathLike; not ``"-"``, standard
        input); a directory stands for its .csv, .tsv and price .txt
        files (listed here, on the caller's machine).
    timeframe : str, optional
        Resample each file to this timeframe (as :func:`qorb.read_prices`)
        before its state is taken, as ``qorb scan --timeframe``. A file that
        cannot be resampled (no times, bars coarser than asked) is a failed
        row; a bad timeframe text raises qorb.TimeframeError before any file
        is read.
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
    workers : int, optional
        Local threads (default: every core). Ignored with a client.

    Returns
    -------
    DataFrame
        ``symbol`` (file name without extension), ``bars``, ``last_date``,
        ``last_close``; per level (``stroke``, ``segment``, ``major_segment``):
        its direction, ``_status`` (confirmed/provisional), ``_start`` (date
        the current move starts), ``_last_end`` (top/bottom of the latest
        confirmed end), ``_last_end_date`` and ``_bars_since_end``; the latest
        zone of the last segment (``zone_top``, ``zone_bottom``, ``zone_start``,
        ``zone_end``) and ``close_vs_zone``; with a timeframe, ``incomplete``
        (whether the file's last resampled bar is still open); the reader's ``notes``; ``error``
        (None, or why the file failed: its other fields are then empty); ``file``.
        Dates are Timestamps for files whose dates the reader understood, the
        texts as written otherwise, 0-based bar positions without dates.
    """
    timeframe = _options.timeframe(timeframe, day_start)
    args = (int(_options.stroke_rule(stroke_rule)), int(_options.separation(separation)),
            int(_options.zone_mode(zone_mode)), _options.missing(missing), timeframe, day_start)
    files = price_files(paths)
    if client is None:
        if workers is not None and (not isinstance(workers, int) or workers < 1):
            raise ValueError(f"workers must be a positive int, not {workers!r}")
        threads = min(workers or os.cpu_count() or 1, max(1, len(files)))
        with ThreadPoolExecutor(max_workers=threads) as pool:
            raws = list(pool.map(lambda path: screen_file(path, *args), files))
        return _frame(raws, timeframe is not None)

    from distributed import wait

    # Files go in batches, a few per worker thread, so that the scheduler's
    # cost per task (milliseconds) does not outweigh a file's analysis.
    threads = sum(client.nthreads().values()) or 1
    size = max(1, min(_MAX_BATCH, -(-len(files) // (threads * _TASKS_PER_THREAD))))
    batches = [files[i:i + size] for i in range(0, len(files), size)]
    futures = client.map(screen_batch, batches, *[[a] * len(batches) for a in args], pure=False)
    wait(futures)
    raws = []
    for batch, future in zip(batches, futures):
        if future.status == "finished":
            raws += future.result()
        else:
            try:
                error = future.exception()
            except BaseException as cause:  # cancelled, or the cluster went away
                error = cause
            raws += [_failed(path, error) for path in batch]
    return _frame(raws, timeframe is not None)
