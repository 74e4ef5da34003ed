"""qorb.screen on threads and on a two-process Dask cluster, against `qorb scan`."""
import io
import logging
import os
import warnings

import numpy as np
import pandas as pd
import pytest

import qorb

FILES = 100
BAD = (17, 60)  # files with a price that is not a number


def write_market(folder, files=FILES, seed=7):
    rng = np.random.default_rng(seed)
    for k in range(files):
        n = int(rng.integers(150, 700))
        steps = rng.normal(0, 1.0, n) + rng.normal(0, 0.2)
        close = 100 + np.cumsum(steps)
        close -= min(0.0, close.min() - 5)
        high = close + rng.uniform(0.05, 1.5, n)
        low = close - rng.uniform(0.05, 1.5, n)
        frame = pd.DataFrame({"date": pd.bdate_range("2018-01-01", periods=n).strftime("%Y-%m-%d"),
                              "high": high.round(2), "low": low.round(2), "close": close.round(2)})
        if k in BAD:
            frame = frame.astype({"low": object})
            frame.loc[n // 2, "low"] = "n/a?"
        frame.to_csv(folder / f"S{k:03d}.csv", index=False)
    return sorted(str(p) for p in folder.iterdir())


@pytest.fixture(scope="module")
def market(tmp_path_factory):
    return write_market(tmp_path_factory.mktemp("market"))


@pytest.fixture(scope="module")
def scanned(run_tool, market):
    out = run_tool("scan", os.path.dirname(market[0]), "-j", "2", check=False)
    assert out.returncode == 1, out.stderr  # the bad files fail, the others are reported
    return pd.read_csv(io.StringIO(out.stdout), dtype=str, keep_default_na=False)


def as_written(value) -> str:
    """A cell of a frame as the tool writes it in CSV."""
    if value is None or value is pd.NA or (isinstance(value, float) and np.isnan(value)) or value is pd.NaT:
        return ""
    if isinstance(value, pd.Timestamp):
        if value.tz is not None:
            return value.isoformat()
        return value.strftime("%Y-%m-%d" if value == value.normalize() else "%Y-%m-%dT%H:%M:%S")
    if isinstance(value, (bool, np.bool_)):
        return "1" if value else "0"
    if isinstance(value, (float, np.floating)):
        return str(np.float32(value)).removesuffix(".0")
    return str(value)


def names_bars(column: str) -> bool:
    """Whether a column of the table names bars (a date, when the file has times)."""
    kind = column.rsplit(".", 1)[-1]
    return kind in ("last_date", "zone_end", "point_at") or kind.endswith("_start")


def assert_same_as_scan(screened, scanned, failed_rows=BAD):
    """Every column of `qorb scan`, in its order (and the reader's notes before
    the error), cell for cell as the tool writes it."""
    assert [c for c in screened.columns if c != "notes"] == list(scanned.columns)
    assert list(np.flatnonzero(screened["error"].notna().to_numpy())) == list(failed_rows)
    for column in scanned.columns:
        assert [as_written(v) for v in screened[column]] == list(scanned[column]), column
    # Counts stay whole, prices single precision, dates times.
    for column in scanned.columns:
        kind = column.rsplit(".", 1)[-1]
        if kind in ("bars", "bars_since_point") or kind.endswith("_bars_since_end"):
            assert screened[column].dtype == "Int64", column
        elif kind in ("last_close", "zone_top", "zone_bottom", "point_price"):
            assert screened[column].dtype == np.float32, column
        elif names_bars(column):
            assert all(isinstance(v, pd.Timestamp) or v is None or pd.isna(v) for v in screened[column]), column


def test_screen_on_threads_equals_scan(market, scanned):
    screened = qorb.screen(market, workers=2)
    assert_same_as_scan(screened, scanned)
    assert qorb.screen(os.path.dirname(market[0])).equals(screened)


def test_screen_on_a_local_dask_cluster_equals_scan(market, scanned):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
        screened = qorb.screen(market, client=client)
    assert_same_as_scan(screened, scanned)


def test_screen_state_equals_analyze(market):
    row = qorb.screen(market[:1]).iloc[0]
    a = qorb.analyze(qorb.read_prices(market[0]))
    assert row["bars"] == a.state.bars and row["segment"] == a.state.segment.direction
    assert row["segment_start"] == a.state.segment.start and row["stroke_status"] == a.state.stroke.status


def test_screen_errors_and_arguments(market, tmp_path):
    rows = qorb.screen([market[0], str(tmp_path / "gone.csv")])
    assert rows["error"].isna().tolist() == [True, False] and "gone.csv" in rows["error"][1]
    with pytest.raises(TypeError):
        qorb.screen(3)
    with pytest.raises(ValueError, match="no .csv"):
        qorb.screen(tmp_path)
    with pytest.raises(qorb.TimeframeError, match="fortnight"):
        qorb.screen(market, timeframe="1 fortnight")
    with pytest.raises(ValueError, match="0 to 8"):
        qorb.screen(market, stroke_rule=11)


def test_screen_lists_as_scan_does_and_says_what_it_passed_over(run_tool, tmp_path):
    folder = tmp_path / "mixed"
    folder.mkdir()
    write_market(folder, files=3)
    (folder / "notes.md").write_text("not prices\n")
    (folder / "readme.txt").write_text("hello\n")
    (folder / "deeper").mkdir()
    (folder / ".qorb-tmp-abc123.csv").write_text("date,high,low,close\n2020-01-01,1,2\n")  # a killed run's leftover
    out = run_tool("scan", folder)
    scanned = pd.read_csv(io.StringIO(out.stdout), dtype=str, keep_default_na=False)
    screened = qorb.screen(folder)
    assert_same_as_scan(screened, scanned, failed_rows=())
    assert list(screened["symbol"]) == ["S000", "S001", "S002"]
    notes = [line.removeprefix("qorb: note: ") for line in out.stderr.splitlines() if "skipped" in line]
    assert screened.attrs["skipped"] == notes and len(notes) == 3, out.stderr


@pytest.mark.parametrize("timeframes", ["1h,1d", "5min,1h"])
def test_screen_at_several_timeframes_equals_scan(run_tool, tmp_path, timeframes):
    """A daily file in a screen at 1h and 1d keeps its 1d group; at 5min and
    1h it gives none and fails."""
    from conftest import ROOT, SAMPLE
    files = [str(ROOT / "data" / "sample-1min.csv"), str(SAMPLE)]
    out = run_tool("scan", "--timeframes", timeframes, *files, check=False)
    assert out.returncode == (0 if timeframes == "1h,1d" else 1), out.stderr
    scanned = pd.read_csv(io.StringIO(out.stdout), dtype=str, keep_default_na=False)
    screened = qorb.screen(files, timeframes=timeframes.split(","))
    assert_same_as_scan(screened, scanned, failed_rows=() if timeframes == "1h,1d" else (1,))
    assert screened[f"{timeframes.split(',')[0]}.incomplete"].dtype == "boolean"
    assert qorb.screen(files, timeframes=timeframes).equals(screened)
    with pytest.raises(ValueError, match="not both"):
        qorb.screen(files, timeframe="1h", timeframes=timeframes)


def test_screen_at_one_timeframe_equals_scan(run_tool):
    from conftest import ROOT
    files = [str(ROOT / "data" / "sample-1min.csv")]
    scanned = pd.read_csv(io.StringIO(run_tool("scan", "--timeframe", "1w", *files).stdout), dtype=str,
                          keep_default_na=False)
    screened = qorb.screen(files, timeframe="1w")
    assert_same_as_scan(screened, scanned, failed_rows=())
    assert screened["incomplete"].tolist() == [True]


def test_scan_help_examples_run_in_a_shell(qorb_tool, tmp_path):
    """The examples of `qorb scan --help`, pasted into a shell, run and leave
    no stray file behind (an unquoted <= reads a file, >= writes one)."""
    from conftest import ROOT
    import shlex
    import subprocess
    text = subprocess.run([qorb_tool, "scan", "--help"], capture_output=True, text=True, check=True).stdout
    examples, lines = [], iter(text.splitlines())
    for line in lines:
        if line.strip().startswith("qorb scan "):
            command = line.strip()
            while command.endswith("\\"):
                command = command[:-1] + next(lines).strip()
            examples.append(command)
    assert len(examples) == 3, text
    (tmp_path / "data").mkdir()
    (tmp_path / "data" / "sample-1min.csv").write_bytes((ROOT / "data" / "sample-1min.csv").read_bytes())
    for example in examples:
        assert "--where" in example
        result = subprocess.run(shlex.quote(qorb_tool) + example.removeprefix("qorb"), shell=True, cwd=tmp_path,
                                capture_output=True, text=True)
        assert result.returncode == 0, (example, result.stderr)
        assert result.stdout.startswith("symbol,"), example
        assert sorted(p.name for p in tmp_path.iterdir()) == ["data"], example


@pytest.mark.parametrize("options", [["--level", "segment"], ["--level", "both", "--strength", "peak"],
                                     ["--level", "none"], ["--min-zones", "2", "--divergence-ratio", "0.5"]])
def test_screen_takes_the_points_as_scan_does(run_tool, market, options):
    folder = os.path.dirname(market[0])
    out = run_tool("scan", folder, *options, check=False)
    scanned = pd.read_csv(io.StringIO(out.stdout), dtype=str, keep_default_na=False)
    keywords = {name.removeprefix("--").replace("-", "_"): value for name, value in zip(options[::2], options[1::2])}
    screened = qorb.screen(folder, **keywords)
    assert_same_as_scan(screened, scanned)
    assert screened["point"].isna().all() == (keywords.get("level") == "none")


# Files whose times carry offsets from UTC, and files whose times do not: the
# prices of the minute sample, each bar's time written by `written(minute)`
# (minutes from 2024-03-31T00:00 UTC).
def _iso(minute: int, hours_east: int) -> str:
    return (pd.Timestamp("2024-03-31T00:00") + pd.Timedelta(minutes=minute + 60 * hours_east)).isoformat()


TIME_FORMS = {
    "one offset": lambda m: _iso(m, 1) + "+01:00",
    "Z": lambda m: _iso(m, 0) + "Z",
    "west of UTC, no colon": lambda m: _iso(m, -5) + "-0500",
    # Summer time starts at 01:00 UTC: +01:00 before, +02:00 after.
    "summer time": lambda m: _iso(m, 1) + "+01:00" if m < 60 else _iso(m, 2) + "+02:00",
    "no offset": lambda m: _iso(m, 1).replace("T", " ")[:16],
    "an offset on some rows only": lambda m: _iso(m, 1) + ("+01:00" if m % 50 else ""),
}


def write_times(path, form: str, bars: int = 400):
    from conftest import ROOT
    with open(ROOT / "data" / "sample-1min.csv") as sample:
        rows = sample.read().splitlines()[1:bars + 1]
    # time,open,high,low,close,volume: the prices and volume, under the form's times.
    path.write_text("time,open,high,low,close,volume\n" +
                    "".join(TIME_FORMS[form](m) + row[row.index(","):] + "\n" for m, row in enumerate(rows)))
    return path


def read_index(path, timeframe=None) -> pd.Index:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qorb._prices.PriceFileNote)
        return qorb.read_prices(path, timeframe=timeframe).index


def wall_clock(time: pd.Timestamp) -> pd.Timestamp:
    return time.tz_localize(None) if time.tz is not None else time


def assert_times_as_scan(screened, scanned, indexes):
    """Every bar of the screen is a time of its file's read_prices index
    (`indexes`, one a row), zoned as that index is, and the instant `qorb
    scan` prints (its wall clock, for a file without a zone)."""
    checked = 0
    for column in filter(names_bars, scanned.columns):
        for cell, text, index in zip(screened[column], scanned[column], indexes):
            if text == "":
                assert pd.isna(cell), column
                continue
            shown = pd.Timestamp(text)
            assert isinstance(cell, pd.Timestamp) and (cell.tz is None) == (index.tz is None), (column, cell, text)
            assert cell == (shown if index.tz is not None else wall_clock(shown)), (column, cell, text)
            assert index[index.get_loc(cell)] == cell, (column, cell)
            if index.tz is not None and str(cell.tz) == str(shown.tz):
                assert cell.isoformat() == text, column  # the file's own offset: the same text
            checked += 1
    assert checked > len(indexes), "the fixtures give bar columns beyond the last date"


ZONES = [  # form, timeframe, the zone the bars are shown in (None: wall clock as written)
    ("one offset", None, "+01:00"),
    ("Z", None, "UTC"),
    ("west of UTC, no colon", None, "-05:00"),
    ("summer time", None, "UTC"),
    ("no offset", None, None),
    ("an offset on some rows only", None, None),
    ("one offset", "15min", "+01:00"),
    ("summer time", "15min", None),  # buckets across the change stay wall clock
]


@pytest.mark.parametrize("form,timeframe,zone", ZONES, ids=[f"{f}, {t or 'as written'}" for f, t, _ in ZONES])
def test_screen_dates_are_zoned_as_read_prices_zones_the_file(run_tool, tmp_path, form, timeframe, zone):
    path = write_times(tmp_path / "prices.csv", form)
    index = read_index(path, timeframe)
    screened = qorb.screen(path, timeframe=timeframe)
    expected = None if zone is None else pd.Timestamp("2024-01-01T00:00" + ("Z" if zone == "UTC" else zone)).tz
    assert str(index.tz) == str(expected)
    assert screened["last_date"][0] == index[-1] and str(screened["last_date"].dt.tz) == str(expected)
    for column in filter(names_bars, screened.columns):
        if screened[column].notna().any():
            assert str(screened[column].dt.tz) == str(expected), column
    options = ["--timeframe", timeframe] if timeframe else []
    scanned = pd.read_csv(io.StringIO(run_tool("scan", path, *options).stdout), dtype=str, keep_default_na=False)
    assert_times_as_scan(screened, scanned, [index])
    if zone not in (None, "UTC"):
        assert scanned["last_date"][0].endswith(zone)


FOLDERS = [  # the forms of a folder's files, the dtype its bar columns take: the files' own, UTC or object
    (["one offset", "one offset"], "the files'"),
    (["no offset", "no offset"], "the files'"),
    (["one offset", "west of UTC, no colon", "summer time"], "datetime64[ns, UTC]"),
    (["one offset", "no offset"], "object"),
    (["Z", "an offset on some rows only", "west of UTC, no colon"], "object"),
]


@pytest.mark.parametrize("forms,dtype", FOLDERS, ids=[" + ".join(forms) for forms, _ in FOLDERS])
def test_screen_of_a_folder_holds_one_zone_a_column(run_tool, tmp_path, forms, dtype):
    """Files in one zone keep it, files in different zones give UTC, files
    with and without a zone give each file's own Timestamps (object): never
    a wall clock read as UTC."""
    paths = [write_times(tmp_path / f"F{k}.csv", form) for k, form in enumerate(forms)]
    if dtype == "the files'":
        dtype = str(read_index(paths[0]).dtype)
    screened = qorb.screen(tmp_path)
    for column in filter(names_bars, screened.columns):
        if screened[column].notna().any():
            assert str(screened[column].dtype) == dtype, column
    for k, path in enumerate(paths):
        alone = qorb.screen(path)
        for column in filter(names_bars, screened.columns):
            assert pd.isna(alone[column][0]) == pd.isna(screened[column][k])
            if pd.notna(alone[column][0]):
                assert screened[column][k] == alone[column][0] and (screened[column][k].tz is None) == (
                    alone[column][0].tz is None), (column, path)
    scanned = pd.read_csv(io.StringIO(run_tool("scan", tmp_path).stdout), dtype=str, keep_default_na=False)
    assert_times_as_scan(screened, scanned, [read_index(path) for path in paths])
    # Several timeframes side by side: each group's bars zoned as its resampled file.
    grouped = qorb.screen(tmp_path, timeframes=["5min", "15min"])
    scanned = pd.read_csv(io.StringIO(run_tool("scan", tmp_path, "--timeframes", "5min,15min").stdout), dtype=str,
                          keep_default_na=False)
    for timeframe in ("5min", "15min"):
        columns = [c for c in scanned.columns if c.startswith(timeframe + ".")]
        assert_times_as_scan(grouped[columns], scanned[columns], [read_index(path, timeframe) for path in paths])


def test_a_zoned_time_pandas_cannot_hold_fails_its_row_alone(tmp_path):
    """A wall clock inside the times pandas holds whose instant is not (late
    on 2262-04-11, west of UTC) fails its file's row, as a wall clock
    outside them does; the instant just inside is read."""
    near = tmp_path / "near.csv"
    near.write_text("time,high,low,close\n2262-04-11T18:00:00-05:00,2,1,1.5\n2262-04-11T18:30:00-05:00,2,1,1.5\n")
    far = tmp_path / "far.csv"
    far.write_text("time,high,low,close\n2262-04-11T18:00:00-05:00,2,1,1.5\n2262-04-11T23:00:00-05:00,2,1,1.5\n")
    rows = qorb.screen([near, far])
    assert rows["error"][0] is None and rows["last_date"][0] == pd.Timestamp("2262-04-11T18:30:00-05:00")
    assert pd.isna(rows["bars"][1]) and "row 2 of 2 (oldest first) is dated 2262-04-12" in rows["error"][1]
    assert "outside the times pandas can hold" in rows["error"][1]


@pytest.mark.parametrize("options", [{}, {"timeframe": "1w"}, {"timeframes": ["1d", "1mo"]}],
                         ids=["as written", "a timeframe", "timeframes"])
def test_a_file_dated_beyond_pandas_fails_its_row_at_any_timeframe(tmp_path, options):
    far = tmp_path / "far.csv"
    far.write_text("date,high,low,close\n2024-01-02,2,1,1.5\n2024-01-09,2,1,1.5\n9999-12-30,2,1,1.5\n")
    from conftest import SAMPLE
    rows = qorb.screen([SAMPLE, far], **options)
    assert rows["error"][0] is None
    assert "is dated 9999-12-" in rows["error"][1] and "outside the times pandas can hold" in rows["error"][1]
