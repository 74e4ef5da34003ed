"""What the package checks of the frames, Series and paths a user hands it: what the tool checks of a file."""
import io
import os
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import qorb
from conftest import SAMPLE


@pytest.fixture(scope="module")
def sample():
    return qorb.read_prices(SAMPLE)


def same_analysis(a, b):
    assert a.bars.index.equals(b.bars.index)
    assert a.bars.equals(b.bars)
    for level in ("fractals", "strokes", "segments", "zones", "major_segments", "major_zones"):
        assert getattr(a, level).equals(getattr(b, level)), level
    assert a.state == b.state


# ----------------------------------------------------------------- bars in time order


NEWEST_FIRST = [
    ("frame", lambda s: s.iloc[::-1]),
    ("mapping of Series", lambda s: {"High": s["high"][::-1], "Low": s["low"][::-1], "Close": s["close"][::-1]}),
    ("three Series", lambda s: (s["high"][::-1], s["low"][::-1], s["close"][::-1])),
    ("index of dates", lambda s: s.set_axis(s.index.date).iloc[::-1]),
]


@pytest.mark.parametrize("form,newest_first", NEWEST_FIRST, ids=[f for f, _ in NEWEST_FIRST])
def test_a_newest_first_index_is_analysed_oldest_first(sample, form, newest_first):
    with pytest.warns(qorb.NewestFirstWarning, match="newest first.*reversed to oldest first") as caught:
        a = qorb.analyze(newest_first(sample))
    assert caught[0].filename == __file__  # the warning points at the caller's line
    expected = qorb.analyze(sample if form != "index of dates" else sample.set_axis(sample.index.date))
    same_analysis(a, expected)
    assert (a.strokes["start_bar"] < a.strokes["end_bar"]).all()
    # The analysis reads the file's prices (float64, as written) into float32.
    assert a.state.bars == len(sample) and a.state.last_close == np.float32(sample["close"].iloc[-1])


def test_a_newest_first_export_read_with_pandas_equals_the_tool(run_tool, sample, tmp_path):
    """A newest-first export read with pd.read_csv(index_col=...): the tool reverses the file, analyze the frame."""
    path = tmp_path / "newest_first.csv"
    sample.iloc[::-1].to_csv(path, date_format="%Y-%m-%d", float_format="%.9g")
    frame = pd.read_csv(path, index_col="date", parse_dates=True)
    with pytest.warns(qorb.NewestFirstWarning):
        a = qorb.analyze(frame)
    tool = pd.read_csv(io.StringIO(run_tool("analyze", path).stdout), dtype=str, keep_default_na=False)
    assert [str(d.date()) for d in a.bars.index] == list(tool["date"])
    for name in a.bars.columns:
        expected = np.array([np.float32(v) if v else np.float32("nan") for v in tool[name]], dtype=np.float32)
        assert np.array_equal(a.bars[name].to_numpy(), expected, equal_nan=True), name


def moved(frame, position, to):
    """The frame with the row at `position` moved to `to`."""
    order = list(range(len(frame)))
    order.insert(to, order.pop(position))
    return frame.iloc[order]


def swap_high_low_at(frame, position):
    frame = frame.copy()
    frame.iloc[position, [1, 2]] = frame.iloc[position, [2, 1]].to_numpy()
    return frame


def with_index(frame, index):
    return frame.set_axis(index)


# (what is wrong, the input, the words of the error: the position at fault and its label)
BAD_BARS = [
    ("shuffled", lambda s: s.sample(frac=1, random_state=3),
     r"out of order at position \d+ \(\d{4}-\d\d-\d\d 00:00:00\): it comes (before|after) position \d+ "
     r"\(\d{4}-\d\d-\d\d 00:00:00\), but the index runs (oldest|newest) first; sort it"),
    ("one bar late", lambda s: moved(s, 10, 20), r"out of order at position 20 \(2015-03-03 00:00:00\): it comes "
                                                 r"before position 19 \(2015-03-17 00:00:00\)"),
    ("newest first but one bar", lambda s: moved(s.iloc[::-1], 100, 50),
     r"out of order at position 51 \(2016-12-05 00:00:00\): it comes after position 50 \(2016-09-23 00:00:00\), "
     r"but the index runs newest first"),
    ("a repeated date", lambda s: pd.concat([s.iloc[:30], s.iloc[29:]]),
     r"repeats 2015-03-30 00:00:00 at position 30 \(position 29 has it too\)"),
    ("a repeated date first", lambda s: pd.concat([s.iloc[:1], s]), r"repeats 2015-02-17 00:00:00 at position 1"),
    ("a missing date", lambda s: with_index(s, s.index.where(np.arange(len(s)) != 7)), r"no value at position 7 \(NaT\)"),
    ("shuffled numbers", lambda s: with_index(s, np.r_[0:40, 41, 40, 42:len(s)] * 60),
     r"out of order at position 41 \(2400\)"),
    ("shuffled dates as objects", lambda s: with_index(s, s.index.date).iloc[np.r_[0:5, 6, 5, 7:len(s)]],
     r"out of order at position 6 \(2015-02-24\)"),
    ("Series a day apart", lambda s: {"high": s["high"], "low": s["low"].shift(1, freq="D"), "close": s["close"]},
     r"low and high are on different indexes: at position 0 low has 2015-02-18 00:00:00, high 2015-02-17 00:00:00"),
    ("Series in another order", lambda s: (s["high"], s["low"], s["close"].iloc[np.r_[0:9, 10, 9, 11:len(s)]]),
     r"close and high are on different indexes: at position 9 close has 2015-03-03 00:00:00, high 2015-03-02"),
    ("open on another index", lambda s: pd.DataFrame({"high": s["high"], "low": s["low"], "close": s["close"]})
     .to_dict("series") | {"open": s["open"].reset_index(drop=True)},
     r"high and open are on different indexes: at position 0 high has 2015-02-17 00:00:00, open 0"),
    ("high and low swapped", lambda s: s.rename(columns={"high": "low", "low": "high"}),
     r"high 126.92 is below low 128.88 at position 0 \(2015-02-17 00:00:00\)"),
    ("high below low on one bar", lambda s: swap_high_low_at(s, 12),
     r"high 12\d\.\d+ is below low 12\d\.\d+ at position 12 \(2015-03-05 00:00:00\)"),
    ("high below low in arrays", lambda s: (s["low"].to_numpy(), s["high"].to_numpy(), s["close"].to_numpy()),
     r"high 126.92 is below low 128.88 at position 0 \(0\)"),
]


@pytest.mark.parametrize("fault,data,words", BAD_BARS, ids=[f for f, _, _ in BAD_BARS])
def test_bars_out_of_order_misaligned_or_inverted_are_refused(sample, fault, data, words):
    with warnings.catch_warnings():
        warnings.simplefilter("error", qorb.NewestFirstWarning)  # refused before anything is reversed
        with pytest.raises(ValueError, match=words):
            qorb.analyze(data(sample))


# Inputs whose bars are taken as they stand, as the tool takes rows whose dates it does not understand.
AS_THEY_STAND = [
    ("RangeIndex", lambda s: s.reset_index(drop=True)),
    ("rows left out", lambda s: s.iloc[::3].reset_index(drop=True).set_axis(np.arange(0, 3 * len(s[::3]), 3))),
    ("date texts", lambda s: s.set_axis(s.index.strftime("%d/%m/%Y"))),
    ("a Series beside arrays", lambda s: (s["high"].to_numpy(), s["low"], s["close"].to_list())),
    ("equal indexes, distinct objects", lambda s: (s["high"], s["low"].set_axis(s.index.copy()), s["close"])),
    ("high equal to low", lambda s: s.assign(high=s["low"])),
]


@pytest.mark.parametrize("form,data", AS_THEY_STAND, ids=[f for f, _ in AS_THEY_STAND])
def test_inputs_in_order_are_taken_as_they_stand(sample, form, data):
    with warnings.catch_warnings():
        warnings.simplefilter("error", qorb.NewestFirstWarning)
        a = qorb.analyze(data(sample))
    assert len(a) == len(sample[::3] if form == "rows left out" else sample)


# ----------------------------------------------------------------- paths


@pytest.fixture
def not_utf8_folder(tmp_path):
    """A folder holding the sample under a name that is not UTF-8, and a bad file under another."""
    folder = os.fsencode(tmp_path / "market")
    os.mkdir(folder)
    try:
        with open(os.path.join(folder, b"caf\xe9-daily.csv"), "wb") as out:
            out.write(SAMPLE.read_bytes())
        with open(os.path.join(folder, b"bad\xff.csv"), "wb") as out:
            out.write(b"date,high,low,close\n2024-01-02,2,1,x\n")
    except (OSError, UnicodeError):
        pytest.skip("this file system takes only UTF-8 names")
    return folder


PATH_FORMS = [
    ("bytes", lambda p: p),
    ("str", os.fsdecode),
    ("Path", lambda p: Path(os.fsdecode(p))),
]


@pytest.mark.parametrize("form,as_form", PATH_FORMS, ids=[f for f, _ in PATH_FORMS])
def test_a_name_that_is_not_utf8_is_read(sample, not_utf8_folder, form, as_form):
    path = os.path.join(not_utf8_folder, b"caf\xe9-daily.csv")
    prices = qorb.read_prices(as_form(path))
    assert prices.equals(sample) and prices.attrs["path"] == os.fsdecode(path)
    bad = os.path.join(not_utf8_folder, b"bad\xff.csv")
    with pytest.raises(qorb.PriceFileError, match=r"bad\udcff\.csv:2: column 4 'close': not a number"):
        qorb.read_prices(as_form(bad))
    rows = qorb.screen(as_form(not_utf8_folder))
    assert list(rows["symbol"]) == ["bad\udcff", "caf\udce9-daily"]
    assert list(rows["file"]) == [os.fsdecode(bad), os.fsdecode(path)]
    assert rows["error"][0].startswith(os.fsdecode(bad) + ":2: column 4 'close'") and rows["error"][1] is None
    assert rows["bars"][1] == len(sample) and rows["last_date"][1] == sample.index[-1]
    assert qorb.screen([as_form(path)])["bars"].tolist() == [len(sample)]


def test_date_texts_that_are_not_utf8_read_as_the_tool_shows_them(tmp_path):
    path = tmp_path / "texts.csv"
    path.write_bytes(b"date,high,low,close\nday \xe9,2,1,1.5\nday \xff2,3,2,2.5\n")
    with pytest.warns(qorb._prices.PriceFileNote, match="dates not understood"):
        assert list(qorb.read_prices(path).index) == ["day \ufffd", "day \ufffd2"]
    row = qorb.screen([path]).iloc[0]
    assert row["error"] is None and row["last_date"] == "day \ufffd2"


NUL_PATHS = [str(SAMPLE) + "\0.txt", os.fsencode(SAMPLE) + b"\0", "\0"]


@pytest.mark.parametrize("path", NUL_PATHS)
def test_a_path_with_a_nul_byte_is_refused_never_cut(path):
    with pytest.raises(ValueError, match="NUL byte"):
        qorb.read_prices(path)
    with pytest.raises(ValueError, match="NUL byte"):
        qorb.screen([SAMPLE, path])


# A date each side of the times pandas can hold (nanoseconds in 64 bits), and the row it is on.
OUT_OF_RANGE = [
    (["2024-01-02", "9999-12-30"], 2, "9999-12-30"),
    (["1500-01-01", "2024-01-02"], 1, "1500-01-01"),
    (["2262-04-10", "2262-04-12"], 2, "2262-04-12"),
    (["1677-09-21", "1677-09-22"], 1, "1677-09-21"),
    (["2024-01-03", "2024-01-02", "1066-10-14"], 1, "1066-10-14"),  # newest first: the last line is the oldest row
    (["2262-04-11 23:47:17", "2262-04-11 23:47:16"], 2, "2262-04-11 23:47:17"),
]


@pytest.mark.parametrize("dates,row,date", OUT_OF_RANGE, ids=[date for _, _, date in OUT_OF_RANGE])
def test_dates_pandas_cannot_hold_are_refused_naming_the_row(tmp_path, dates, row, date):
    path = tmp_path / "far.csv"
    path.write_text("date,high,low,close\n" + "".join(f"{d},2,1,1.5\n" for d in dates))
    words = (rf"far\.csv: row {row} of {len(dates)} \(oldest first\) is dated {date}, outside the times pandas can "
             rf"hold \(1677-09-21 00:12:43\.146 to 2262-04-11 23:47:16\.854\)")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qorb._prices.PriceFileNote)
        with pytest.raises(qorb.PriceFileError, match=words):
            qorb.read_prices(path)
    rows = qorb.screen([SAMPLE, path])  # one bad file is one failed row
    assert rows["error"][0] is None and rows["bars"][0] == 506
    assert pd.isna(rows["bars"][1]) and pd.Series(rows["error"][1]).str.fullmatch(".*" + words).all()


def test_dates_at_the_ends_of_the_range_are_read(tmp_path):
    path = tmp_path / "ends.csv"
    path.write_text("date,high,low,close\n1677-09-22,2,1,1.5\n2262-04-11,2,1,1.5\n")
    assert list(qorb.read_prices(path).index) == [pd.Timestamp("1677-09-22"), pd.Timestamp("2262-04-11")]
    assert qorb.screen([path])["last_date"][0] == pd.Timestamp("2262-04-11")


def run_python(code, **options):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, **options)


def test_dash_reads_standard_input():
    out = run_python("import qorb; p = qorb.read_prices('-'); print(len(p), p.attrs['path'], p.index[-1].date())",
                     input=SAMPLE.read_text(), timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["506", "standard", "input", "2017-02-16"]


@pytest.mark.parametrize("paths", ["'-'", "['-']", "[b'-', 'a.csv']", "__import__('pathlib').Path('-')"])
def test_screen_refuses_standard_input(paths):
    """Refused at once, with the way to a file named -, rather than waiting for input on every worker."""
    with subprocess.Popen([sys.executable, "-c", f"import qorb; qorb.screen({paths})"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
        try:
            _, err = child.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            child.kill()
            pytest.fail(f"qorb.screen({paths}) waits for standard input")
    assert child.returncode == 1
    assert 'ValueError: qorb.screen reads files, not standard input ("-")' in err and '"./-"' in err


def test_a_zoned_time_pandas_cannot_hold_is_refused_naming_the_row(tmp_path):
    """A wall clock inside the times pandas holds whose instant is not (late
    on 2262-04-11, west of UTC; early on 1677-09-21, east of it) is refused as
    a wall clock outside them is, naming the row and the instant."""
    late = tmp_path / "late.csv"
    late.write_text("time,high,low,close\n2262-04-11T18:00:00-05:00,2,1,1.5\n2262-04-11T23:00:00-05:00,2,1,1.5\n")
    with pytest.raises(qorb.PriceFileError, match=r"late\.csv: row 2 of 2 \(oldest first\) is dated 2262-04-12 04:00"):
        qorb.read_prices(late)
    early = tmp_path / "early.csv"
    early.write_text("time,high,low,close\n1677-09-21T03:00:00+05:00,2,1,1.5\n1677-09-22T03:00:00+05:00,2,1,1.5\n")
    with pytest.raises(qorb.PriceFileError, match=r"early\.csv: row 1 of 2 \(oldest first\) is dated 1677-09-20 22:00"):
        qorb.read_prices(early)
    near = tmp_path / "near.csv"
    near.write_text("time,high,low,close\n2262-04-11T18:00:00-05:00,2,1,1.5\n2262-04-11T18:30:00-05:00,2,1,1.5\n")
    assert qorb.read_prices(near).index[-1] == pd.Timestamp("2262-04-11T18:30:00-05:00")
