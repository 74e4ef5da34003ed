"""qorb.read_prices: the tool's reader, its errors as Python exceptions."""
import io
import warnings

import numpy as np
import pandas as pd
import pytest

import qorb
from conftest import PRICE_FILES, SAMPLE


def test_sample_is_indexed_by_time_with_float32_prices(run_tool):
    df = qorb.read_prices(SAMPLE)
    assert isinstance(df.index, pd.DatetimeIndex) and df.index.name == "date"
    assert df.index.is_monotonic_increasing and df.index[0] == pd.Timestamp("2015-02-17")
    assert list(df.columns) == ["open", "high", "low", "close", "volume"]
    assert all(df[c].dtype == np.float32 for c in ("open", "high", "low", "close"))
    tool = pd.read_csv(io.StringIO(run_tool("analyze", SAMPLE).stdout), dtype=str)
    assert [str(d.date()) for d in df.index] == list(tool["date"])
    for column in ("open", "high", "low", "close"):
        assert np.array_equal(df[column].to_numpy(), tool[column].map(np.float32).to_numpy(np.float32)), column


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
        assert np.array_equal(df[column].to_numpy(), tool[column].map(np.float32).to_numpy(np.float32)), column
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
