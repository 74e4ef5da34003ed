"""qorb.read_prices: the tool's reader, its errors as Python exceptions."""
import io
import warnings

import numpy as np
import pandas as pd
import pytest

import qorb
from conftest import PRICE_FILES, SAMPLE


def test_sample_is_indexed_by_time_with_the_files_prices(run_tool):
    df = qorb.read_prices(SAMPLE)
    assert isinstance(df.index, pd.DatetimeIndex) and df.index.name == "date"
    assert df.index.is_monotonic_increasing and df.index[0] == pd.Timestamp("2015-02-17")
    assert list(df.columns) == ["open", "high", "low", "close", "volume"]
    assert all(df[c].dtype == np.float64 for c in ("open", "high", "low", "close"))
    tool = pd.read_csv(io.StringIO(run_tool("analyze", SAMPLE).stdout), dtype=str)
    assert [str(d.date()) for d in df.index] == list(tool["date"])
    for column in ("open", "high", "low", "close"):
        assert list(df[column]) == list(tool[column].map(float)), column


@pytest.mark.parametrize("name", sorted(p.name for p in PRICE_FILES.iterdir()
                                        if p.name not in ("bad_bytes.csv", "not_text.csv", "not_utf8_header.csv",
                                                          "out_of_order.csv", "repeated_date.csv",
                                                          "missing_values.csv")))
def test_every_form_the_tool_reads(run_tool, name):
    """Each price file form gives the tool's prices, bar for bar."""
    path = PRICE_FILES / name
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qorb._prices.PriceFileNote)
        df = qorb.read_prices(path)
    tool = pd.read_csv(io.StringIO(run_tool("analyze", path).stdout), dtype=str)
    assert len(df) == len(tool)
    for column in ("high", "low", "close"):
        assert np.array_equal(df[column].to_numpy(), tool[column].map(float).to_numpy(np.float64)), column
    if "date" not in tool.columns:
        assert isinstance(df.index, pd.RangeIndex)


def test_a_reversed_file_warns_and_keeps_its_notes():
    with pytest.warns(qorb._prices.PriceFileNote):
        df = qorb.read_prices(PRICE_FILES / "month_names_newest_first.csv")
    assert df.attrs["notes"] and df.index.is_monotonic_increasing


ERRORS = [
    ("bad_bytes.csv", {}, r"bad_bytes\.csv:2:.*high"),
    ("out_of_order.csv", {}, r"out_of_order\.csv:\d+"),
    ("repeated_date.csv", {}, r"repeated_date\.csv:\d+"),
    ("missing_values.csv", {}, r"missing_values\.csv:\d+:.*column"),
    ("not_text.csv", {}, r"not_text\.csv"),
]


@pytest.mark.parametrize("name,options,message", ERRORS)
def test_errors_name_file_line_and_column(name, options, message):
    with pytest.raises(qorb.PriceFileError, match=message) as caught:
        qorb.read_prices(PRICE_FILES / name, **options)
    assert isinstance(caught.value, ValueError)


def test_missing_values_skipped_on_request():
    with pytest.warns(qorb._prices.PriceFileNote, match="skipped|dropped|missing"):
        df = qorb.read_prices(PRICE_FILES / "missing_values.csv", missing="skip")
    assert len(df) > 0 and not df[["high", "low", "close"]].isna().any().any()


def test_bad_arguments():
    with pytest.raises(FileNotFoundError):
        qorb.read_prices(PRICE_FILES / "no_such_file.csv")
    with pytest.raises(ValueError, match="fail.*skip"):
        qorb.read_prices(SAMPLE, missing="ignore")
    with pytest.raises(TypeError):
        qorb.read_prices(42)
    with pytest.raises(qorb.TimeframeError, match="fortnight"):
        qorb.read_prices(SAMPLE, timeframe="1 fortnight")
    with pytest.raises(qorb.PriceFileError, match="directory"):
        qorb.read_prices(PRICE_FILES)


PRICES_AS_WRITTEN = [
    # The file's text, and the closes read_prices gives: the text's own value, not float32's.
    ("float32 rounds these", "date,high,low,close\n2024-01-02,601978.02,601480.13,601632.74\n"
                             "2024-01-03,133.47,133.2,133.47\n", [601632.74, 133.47]),
    ("decimal commas, thousands points", "date;high;low;close\n02.01.2024;1.240,07;1.230,1;1.239,99\n", [1239.99]),
    ("a thousands mark shown later", "date;high;low;close\n2024-01-02;15.240;15.100;15.200\n"
                                     "2024-01-03;15.300,25;15.100,5;15.250,75\n", [15200, 15250.75]),
    ("newest first", "date,high,low,close\n2024-01-03,2.2,2.1,2.15\n2024-01-02,1.2,1.1,1.15\n", [1.15, 2.15]),
]


@pytest.mark.parametrize("what,text,closes", PRICES_AS_WRITTEN, ids=[case[0] for case in PRICES_AS_WRITTEN])
def test_prices_are_the_files_values(tmp_path, what, text, closes):
    path = tmp_path / "p.csv"
    path.write_text(text)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qorb._prices.PriceFileNote)
        df = qorb.read_prices(path)
    assert df["close"].dtype == np.float64
    assert list(df["close"]) == closes  # exactly: a join against the user's own prices finds them
    # The analysis still runs on float32, as the host's does.
    assert qorb.analyze(df).bars["merged_high"].dtype == np.float32


def test_resampled_prices_are_the_analysed_float32_values(tmp_path):
    path = tmp_path / "p.csv"
    path.write_text("date,high,low,close\n2024-01-02 09:00,601978.02,601480.13,601632.74\n"
                    "2024-01-02 10:00,601700.5,601500.25,601600\n")
    df = qorb.read_prices(path, timeframe="1d")
    assert df["high"].dtype == np.float32 and list(df["high"]) == [np.float32(601978.02)]


COLUMN_MAPS = [
    ("names, any case", "Day,Top,Bottom,Shut\n2024-01-02,2.5,1.25,2\n2024-01-03,3,2,2.75\n",
     {"date": "day", "HIGH": "Top", "low": "Bottom", "close": "shut"}, [2, 2.75]),
    ("numbers, no header", "2024-01-02;1;2,5;1,25;2\n2024-01-03;2;3;2;2,75\n",
     {"date": 1, "open": 2, "high": 3, "low": 4, "close": "#5"}, [2, 2.75]),
    ("one role, the rest by their names", "date,high,low,Price,Close\n2024-01-02,2,1,1.5,9\n",
     {"close": "Price"}, [1.5]),
]


@pytest.mark.parametrize("what,text,columns,closes", COLUMN_MAPS, ids=[case[0] for case in COLUMN_MAPS])
def test_columns_name_what_the_header_does_not(run_tool, tmp_path, what, text, columns, closes):
    path = tmp_path / "p.csv"
    path.write_text(text)
    df = qorb.read_prices(path, columns=columns)
    assert list(df["close"]) == closes
    assert isinstance(df.index, pd.DatetimeIndex) and df.index[0] == pd.Timestamp("2024-01-02")
    # The tool reads the same with --columns.
    option = ",".join(f"{role.lower()}={f'#{c}' if isinstance(c, int) else c}" for role, c in columns.items())
    tool = pd.read_csv(io.StringIO(run_tool("analyze", "--columns", option, path).stdout), dtype=str)
    assert list(tool["close"].map(float)) == closes


@pytest.mark.parametrize("columns,error,message", [
    ({"shut": "Shut"}, ValueError, "not a column role"),
    ({"close": 0}, ValueError, "from 1"),
    ({"close": 2.5}, TypeError, "column name"),
    (["close"], TypeError, "dict"),
    ({"close": "Nowhere"}, qorb.PriceFileError, "close=Nowhere, but the header has no such column"),
])
def test_bad_columns_are_refused(tmp_path, columns, error, message):
    path = tmp_path / "p.csv"
    path.write_text("Day,Top,Bottom,Shut\n2024-01-02,2.5,1.25,2\n")
    with pytest.raises(error, match=message):
        qorb.read_prices(path, columns=columns)


@pytest.mark.parametrize("name,close", [("angle_brackets.tsv", 1.10399), ("price_column.csv", 601978.02),
                                        ("exchange_candles.csv", 42282.53)])
def test_exports_read_without_columns(name, close):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qorb._prices.PriceFileNote)
        df = qorb.read_prices(PRICE_FILES / name)
    assert len(df) == 12 and df["close"].iloc[0] == close
    assert isinstance(df.index, pd.DatetimeIndex) and df.index[0].year == 2024


def test_a_missing_column_error_says_how_to_name_it(tmp_path):
    path = tmp_path / "p.csv"
    path.write_text("Day,Top,Bottom,Shut\n2024-01-02,2.5,1.25,2\n")
    with pytest.raises(qorb.PriceFileError, match=r"missing required column 'high'.*columns=\{\"high\": \"NAME\"\}"):
        qorb.read_prices(path)


# The file's offsets from UTC as pandas.read_csv(parse_dates=...) keeps them: (what, times written, index wanted,
# a note expected).
OFFSETS = [
    ("one offset", ["2024-01-02T09:30:00+01:00", "2024-01-02T09:31:00+01:00"],
     pd.DatetimeIndex(["2024-01-02T09:30:00+01:00", "2024-01-02T09:31:00+01:00"]), False),
    ("Z is UTC", ["2024-01-02T09:30:00Z", "2024-01-02T09:31:00Z"],
     pd.DatetimeIndex(["2024-01-02T09:30:00+00:00", "2024-01-02T09:31:00+00:00"]), False),
    ("hhmm, west of UTC", ["2024-01-02 09:30:00-0530", "2024-01-02 09:31:00-0530"],
     pd.DatetimeIndex(["2024-01-02T09:30:00-05:30", "2024-01-02T09:31:00-05:30"]), False),
    ("summer time ends: mixed offsets in UTC", ["2024-10-27T01:30:00+02:00", "2024-10-27T02:10:00+01:00"],
     pd.DatetimeIndex(["2024-10-26T23:30:00Z", "2024-10-27T01:10:00Z"]), True),
    ("no offset: as written", ["2024-01-02 09:30", "2024-01-02 09:31"],
     pd.DatetimeIndex(["2024-01-02T09:30:00", "2024-01-02T09:31:00"]), False),
]


@pytest.mark.parametrize("what,times,index,note", OFFSETS, ids=[case[0] for case in OFFSETS])
def test_offsets_make_a_zoned_index_as_pandas_does(tmp_path, what, times, index, note):
    path = tmp_path / "offsets.csv"
    path.write_text("time,high,low,close\n" + "".join(f"{t},2,1,1.5\n" for t in times))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        df = qorb.read_prices(path)
    assert df.index.equals(index.rename("date")) and str(df.index.tz) == str(index.tz)
    notes = [str(w.message) for w in caught if issubclass(w.category, qorb._prices.PriceFileNote)]
    assert bool(notes) == note and all("UTC" in n for n in notes)
    if not note:  # pandas reads the same column to the same index
        ours = pd.read_csv(path, parse_dates=["time"], index_col="time").index
        assert df.index.equals(ours) and str(df.index.tz) == str(ours.tz)


def test_resampled_bars_keep_the_files_offset(tmp_path):
    path = tmp_path / "minutes.csv"
    path.write_text("time,high,low,close\n" + "".join(f"2024-01-02T09:{m:02}:00+01:00,2,1,1.5\n" for m in range(30, 60)))
    df = qorb.read_prices(path, timeframe="15min")
    assert list(df.index) == [pd.Timestamp("2024-01-02T09:30:00+01:00"), pd.Timestamp("2024-01-02T09:45:00+01:00")]
