"""One reading of a price file: qorb.read_prices reads (or refuses) every file as the tool's commands do.

The cases are the faults of files decided late (day/month order, decimal mark),
volumes, a time counted twice, tiny numbers and CR line ends; then a seeded,
time-bounded mutation fuzz of the files in tests/data/reader_fuzz comparing
read_prices with `qorb analyze` (no volumes) and `qorb structure` (volumes).
QORB_READER_FUZZ_SECONDS (default 10) and QORB_READER_FUZZ_SEED (default 26)
run it longer or otherwise.
"""
import io
import os
import random
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import qorb
from conftest import ROOT

FUZZ_BASES = sorted((ROOT / "tests" / "data" / "reader_fuzz").iterdir())


def tool_reading(run_tool, path):
    """What `qorb analyze` read: (accepted, closes or the error, the reader's notes)."""
    result = run_tool("analyze", path, check=False)
    notes = [line[len("qorb: note: "):] for line in result.stderr.splitlines() if line.startswith("qorb: note: ")]
    if result.returncode != 0:
        return False, result.stderr.splitlines()[-1][len("qorb: "):], notes
    table = pd.read_csv(io.StringIO(result.stdout), dtype=str, keep_default_na=False)
    return True, table, notes


def python_reading(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qorb._prices.PriceFileNote)
        try:
            df = qorb.read_prices(path)
        except qorb.PriceFileError as error:
            return False, str(error), []
    return True, df, list(df.attrs["notes"])


def assert_same_reading(run_tool, path):
    tool_ok, tool, tool_notes = tool_reading(run_tool, path)
    ok, df, notes = python_reading(path)
    if tool_ok and not ok and "outside the times pandas can hold" in df:
        return tool  # a pandas index holds less than the tool's dates: refused by Python alone, on purpose
    assert ok == tool_ok, (df if not ok else "read by Python", tool if not tool_ok else "read by the tool")
    if not ok:
        assert df == tool
        return None
    assert notes == tool_notes
    assert len(df) == len(tool)
    for column in ("high", "low", "close"):
        # Both as the file wrote them: the tool echoes them, read_prices keeps them in float64.
        assert np.array_equal(df[column].to_numpy(), tool[column].map(float).to_numpy(np.float64)), column
    return df


CASES = [
    ("day first shown late, in order", "date,high,low,close\n12/01/2024,2,1,1\n01/02/2024,2,1,2\n13/02/2024,2,1,1.5\n",
     [1, 2, 1.5]),
    ("day first shown late, out of order", "date,high,low,close\n01/02/2024,2,1,1\n12/01/2024,2,1,2\n13/02/2024,2,1,1.5\n",
     "sort the file by time"),
    ("a date holding a time beside a time", "date,time,high,low,close\n2024-01-02 09:30,09:30,2,1,1\n",
     "beside column 2 'time'"),
    ("points between thousands after a decimal comma",
     "date;high;low;close\n02.01.2024;15.300,0;15.200,0;15.250,0\n03.01.2024;15.250;15.200;15.230\n", [15250, 15230]),
    ("points between thousands before the decimal comma",
     "date;high;low;close\n02.01.2024;15.250;15.200;15.230\n03.01.2024;15.300,0;15.200,0;15.250,0\n", [15230, 15250]),
    ("a two-digit point group in a decimal-comma file",
     "date;high;low;close\n02.01.2024;15.300,0;15.200,0;15.250,0\n03.01.2024;15.25;15.2;15.23\n",
     "takes a point as the decimal mark"),
    ("a quote never closed in the volume", "date,high,low,close,volume\n2024-01-02,2,1,1.5,\"12\n", "unterminated quote"),
    ("a decimal comma in the volume first", "date\thigh\tlow\tclose\tvolume\n2024-01-02\t2\t1\t1,500\t2,5\n", [1.5]),
    ("a price single precision makes 0", "date,high,low,close\n2024-01-02,2,1e-46,1\n", "would become 0"),
    ("CR line ends", "date,high,low,close\r2024-01-02,2,1,1.5\r2024-01-03,3,2,2.5\r", [1.5, 2.5]),
]


@pytest.mark.parametrize("what,text,expected", CASES, ids=[case[0] for case in CASES])
def test_read_prices_reads_as_the_tool(run_tool, tmp_path, what, text, expected):
    path = tmp_path / "prices.csv"
    path.write_bytes(text.encode())
    df = assert_same_reading(run_tool, path)
    if isinstance(expected, str):
        with pytest.raises(qorb.PriceFileError, match=expected):
            qorb.read_prices(path)
    else:
        assert df is not None and list(df["close"]) == pytest.approx(expected)


def garble(text, rng, alphabet=",;.\"\t\n\r :/-0123456789e"):
    """One to four random edits of the text: a character inserted, deleted or replaced."""
    chars = list(text)
    for _ in range(rng.randint(1, 4)):
        if not chars:
            break
        at = rng.randrange(len(chars))
        kind = rng.randrange(3)
        if kind == 0:
            chars.insert(at, rng.choice(alphabet))
        elif kind == 1:
            del chars[at]
        else:
            chars[at] = rng.choice(alphabet)
    return "".join(chars)


def test_mutated_files_get_one_reading(run_tool, tmp_path):
    seconds = float(os.environ.get("QORB_READER_FUZZ_SECONDS", "10"))
    seed = int(os.environ.get("QORB_READER_FUZZ_SEED", "26"))
    rng = random.Random(seed)
    bases = [path.read_bytes().decode() for path in FUZZ_BASES]
    path = tmp_path / "m.csv"
    stop = time.monotonic() + seconds
    rounds = 0
    while time.monotonic() < stop:
        text = bases[rounds % len(bases)]
        if rounds >= len(bases):
            text = garble(text, rng)
        path.write_bytes(text.encode())
        try:
            accepted = assert_same_reading(run_tool, path) is not None
            structure = run_tool("structure", path, check=False)
            assert (structure.returncode == 0) == accepted, structure.stderr
        except AssertionError as failure:
            raise AssertionError(f"seed {seed}, round {rounds}, file {text!r}: {failure}") from failure
        rounds += 1
    assert rounds > len(bases)


@pytest.mark.parametrize("column", ["open", "high", "low", "close"])
def test_dataframe_columns_take_the_readers_names(tmp_path, column):
    """Every name the reader takes for a price column, read from a file and found in a DataFrame alike."""
    names = qorb._core.COLUMN_ALIASES
    for name in names[column]:
        header = {"open": "open", "high": "high", "low": "low", "close": "close"}
        header[column] = name
        text = "date," + ",".join(header.values()) + "\n2024-01-02,1.5,2,1,1.75\n2024-01-03,1.75,3,1.5,2.5\n"
        path = tmp_path / "prices.csv"
        path.write_text(text)
        read = qorb.read_prices(path)
        assert list(read[column]) == pytest.approx([1.5, 1.75] if column == "open" else
                                                  {"high": [2, 3], "low": [1, 1.5], "close": [1.75, 2.5]}[column])
        if column != "open":  # the analysis finds its price columns by the same names, in any case
            frame = pd.read_csv(path, index_col="date").rename(columns=str.upper)
            qorb.analyze(frame)  # raises ValueError naming the column it cannot find
