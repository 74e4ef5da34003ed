"""Timeframes in Python: read_prices(timeframe=...), analyze and screen of the
resampled bars, against `qorb analyze --timeframe` and `qorb scan --timeframe`."""
import io

import numpy as np
import pandas as pd
import pytest

import qorb
from conftest import PRICE_FILES, ROOT, SAMPLE

MINUTES = ROOT / "data" / "sample-1min.csv"


def tool_table(run_tool, *args):
    return pd.read_csv(io.StringIO(run_tool(*args).stdout), dtype=str, keep_default_na=False)


def float32s(texts):
    return np.array([np.float32(t) if t != "" else np.float32("nan") for t in texts], dtype=np.float32)


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


@pytest.fixture(scope="module")
def half_hours():
    return qorb.read_prices(MINUTES, timeframe="30min")


@pytest.fixture(scope="module")
def unfinished(tmp_path_factory):
    """The minute sample cut 15 minutes into a half hour and into an hour."""
    lines = MINUTES.read_text().splitlines(keepends=True)
    path = tmp_path_factory.mktemp("unfinished") / "cut-1min.csv"
    path.write_text("".join(lines[:1 + 45]))  # 09:30 to 10:14
    return path


def test_resampled_prices_and_dates_equal_the_tool(run_tool, half_hours):
    tool = tool_table(run_tool, "analyze", MINUTES, "--timeframe", "30min")
    assert len(half_hours) == len(tool) > 1
    assert isinstance(half_hours.index, pd.DatetimeIndex)
    assert list(half_hours.index) == [pd.Timestamp(d) for d in tool["date"]]
    assert (half_hours.index.minute % 30 == 0).all() and (half_hours.index.second == 0).all()
    for column in ("open", "high", "low", "close"):
        assert half_hours[column].dtype == np.float32, column
        assert same_bits(half_hours[column], float32s(tool[column])), column
    assert half_hours.attrs["timeframe"] == "30min"
    assert half_hours["incomplete"].dtype == bool
    assert list(half_hours["incomplete"]) == [t == "1" for t in tool["incomplete"]]
    assert half_hours.attrs["last_incomplete"] == half_hours["incomplete"].iloc[-1]


def test_a_bar_is_the_first_open_highest_high_lowest_low_last_close_and_summed_volume(half_hours):
    minutes = qorb.read_prices(MINUTES).astype({c: np.float32 for c in ("open", "high", "low", "close")})
    bucket = minutes.loc[half_hours.index[1]:half_hours.index[2] - pd.Timedelta(minutes=1)]
    bar = half_hours.iloc[1]
    assert (bar["open"], bar["close"]) == (bucket["open"].iloc[0], bucket["close"].iloc[-1])
    assert (bar["high"], bar["low"]) == (bucket["high"].max(), bucket["low"].min())
    assert bar["volume"] == pytest.approx(float(bucket["volume"].astype(np.float64).sum()), rel=1e-6)


def test_analysis_of_resampled_bars_equals_the_tool_bit_for_bit(run_tool, half_hours):
    tool = tool_table(run_tool, "analyze", MINUTES, "--timeframe", "30min")
    a = qorb.analyze(half_hours)
    assert a.bars.index.equals(half_hours.index)
    compared = [c for c in tool.columns if c in a.bars.columns]
    assert len(compared) >= 10
    for name in compared:
        assert same_bits(a.bars[name], float32s(tool[name])), name


def test_an_unfinished_last_bar_is_marked_as_the_tool_marks_it(run_tool, unfinished):
    for timeframe in ("30min", "1h"):
        df = qorb.read_prices(unfinished, timeframe=timeframe)
        tool = tool_table(run_tool, "analyze", unfinished, "--timeframe", timeframe)
        assert list(df["incomplete"]) == [t == "1" for t in tool["incomplete"]]
        assert df.attrs["last_incomplete"] and df["incomplete"].iloc[-1] and not df["incomplete"].iloc[:-1].any()
        assert list(df.index) == [pd.Timestamp(d) for d in tool["date"]]
    whole = qorb.read_prices(unfinished, timeframe="15min")
    assert not whole.attrs["last_incomplete"] and not whole["incomplete"].any()


def test_day_start_moves_the_buckets(run_tool):
    moved = qorb.read_prices(MINUTES, timeframe="1h", day_start="-30min")
    tool = tool_table(run_tool, "analyze", MINUTES, "--timeframe", "1h", "--day-start", "-30min")
    assert (moved.index.minute == 30).all()
    assert list(moved.index) == [pd.Timestamp(d) for d in tool["date"]]
    assert same_bits(moved["high"], float32s(tool["high"]))


TIMEFRAME_ERRORS = [
    # (file, options, what the message says)
    (SAMPLE, {"timeframe": "30min"}, r"aapl-daily-2015-2017\.csv.*30min"),  # finer than the file's bars
    (PRICE_FILES / "no_dates.csv", {"timeframe": "1d"}, r"no_dates\.csv.*no date column"),
    (MINUTES, {"timeframe": "3m"}, r"3m"),  # minute or month
    (MINUTES, {"timeframe": "1 fortnight"}, r"fortnight"),
    (MINUTES, {"timeframe": "0min"}, r"0min"),
    (MINUTES, {"timeframe": "1h", "day_start": "25h"}, r"25h"),
]


@pytest.mark.parametrize("path,options,message", TIMEFRAME_ERRORS)
def test_timeframe_errors_carry_the_resamplers_message(run_tool, path, options, message):
    with pytest.raises(qorb.TimeframeError, match=message) as caught:
        qorb.read_prices(path, **options)
    assert isinstance(caught.value, ValueError)
    # The tool refuses the same request with the same words.
    args = ["analyze", path, "--timeframe", options["timeframe"]]
    if "day_start" in options:
        args += ["--day-start", options["day_start"]]
    refused = run_tool(*args, check=False)
    assert refused.returncode != 0 and str(caught.value).split(": ")[-1] in refused.stderr


def test_timeframe_arguments_of_the_wrong_type():
    with pytest.raises(TypeError, match="timeframe"):
        qorb.read_prices(MINUTES, timeframe=30)
    with pytest.raises(TypeError, match="day_start"):
        qorb.read_prices(MINUTES, timeframe="1h", day_start=-6)


def screened_equal_scanned(screened, scanned):
    assert list(screened["symbol"]) == list(scanned["symbol"])
    failed = screened["error"].notna().to_numpy()
    assert list(screened["error"][failed]) == list(scanned["error"][failed])
    assert [e == "" for e in scanned["error"]] == list(~failed)
    ok, tool = screened[~failed], scanned[~failed]
    assert list(ok["bars"]) == [int(float(b)) for b in tool["bars"]]
    assert list(ok["last_date"]) == [pd.Timestamp(d) for d in tool["last_date"]]
    assert same_bits(ok["last_close"], float32s(tool["last_close"]))
    assert list(ok["incomplete"]) == [t == "1" for t in tool["incomplete"]]
    for column in ("stroke", "segment", "major_segment"):
        assert [v or "" for v in ok[column].fillna("")] == list(tool[column]), column
    for column in ("segment_start", "stroke_start", "major_segment_start"):
        assert [None if pd.isna(v) else v for v in ok[column]] == \
            [pd.Timestamp(v) if v else None for v in tool[column]], column


def test_screen_at_a_timeframe_equals_scan(run_tool, unfinished):
    files = [str(MINUTES), str(unfinished), str(SAMPLE)]  # the daily file is finer than asked: a failed row
    screened = qorb.screen(files, timeframe="1h", workers=2)
    out = run_tool("scan", *files, "--timeframe", "1h", "-j", "2", check=False)
    scanned = pd.read_csv(io.StringIO(out.stdout), dtype=str, keep_default_na=False)
    screened_equal_scanned(screened, scanned)
    assert list(screened["error"].isna()) == [True, True, False]
    assert list(screened["incomplete"][:2]) == [qorb.read_prices(MINUTES, timeframe="1h").attrs["last_incomplete"],
                                                True]
    # The state is the one analyze gives on the resampled bars.
    a = qorb.analyze(qorb.read_prices(MINUTES, timeframe="1h"))
    assert screened["bars"][0] == a.state.bars and screened["segment"][0] == a.state.segment.direction
    assert "incomplete" not in qorb.screen(files[:1]).columns


def test_screen_refuses_a_bad_timeframe_before_reading(tmp_path):
    with pytest.raises(qorb.TimeframeError, match="fortnight"):
        qorb.screen([str(tmp_path / "never-read.csv")], timeframe="fortnight")
