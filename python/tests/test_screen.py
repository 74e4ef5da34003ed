"""qorb.screen on threads and on a two-process Dask cluster, against `qorb scan`."""
import io
import logging
import os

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


def assert_same_as_scan(screened, scanned):
    assert list(screened["symbol"]) == list(scanned["symbol"])
    failed = screened["error"].notna().to_numpy()
    assert list(np.flatnonzero(failed)) == list(BAD)
    assert list(screened["error"][failed]) == list(scanned["error"][failed])
    ok = screened[~failed]
    tool = scanned[~failed]
    assert list(ok["bars"]) == [int(float(b)) for b in tool["bars"]]
    assert list(ok["last_date"]) == list(pd.to_datetime(tool["last_date"]))
    assert np.array_equal(ok["last_close"].to_numpy(np.float32), tool["last_close"].map(np.float32).to_numpy(np.float32))
    text = lambda column: [v or "" for v in ok[column].fillna("")]
    for column in ("stroke", "segment"):
        assert text(column) == list(tool[column]), column
    for column in ("zone_top", "zone_bottom"):
        expected = tool[column].map(lambda v: np.float32(v) if v else np.float32("nan")).to_numpy(np.float32)
        assert np.array_equal(ok[column].to_numpy(np.float32), expected, equal_nan=True), column
    for column in ("zone_start", "zone_end"):
        assert [None if pd.isna(d) else d for d in ok[column]] == \
            [pd.Timestamp(v) if v else None for v in tool[column]], column
    assert [v or "none" for v in ok["close_vs_zone"]] == [v or "none" for v in tool["close_vs_zone"]]
    # Columns the tool shares with the screen (the state of every level) agree too.
    for column in set(scanned.columns) & set(screened.columns) - {"symbol", "bars", "last_date", "last_close",
                                                                   "zone_top", "zone_bottom", "zone_start",
                                                                   "zone_end", "close_vs_zone", "error", "file",
                                                                   "notes"}:
        values = ok[column]
        if column.endswith("_start"):
            expected = [pd.Timestamp(v) if v else None for v in tool[column]]
            assert [None if pd.isna(v) else v for v in values] == expected, column
        elif column.endswith("_bars_since_end"):
            assert [None if pd.isna(v) else int(v) for v in values] == \
                [int(float(v)) if v else None for v in tool[column]], column
        else:
            assert [v or "" for v in values.fillna("")] == list(tool[column]), column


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
