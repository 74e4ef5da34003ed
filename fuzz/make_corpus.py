#!/usr/bin/env python3
"""Writes the seed corpus of the host-call fuzzer into fuzz/corpus/.

Each seed is a sequence of host calls in the encoding described in
fuzz/host_call_sequence.h. The seeds give the fuzzer the call orders a chart
formula uses (load, strokes, segments, zones, range fills) on realistic walks,
plus the hostile shapes: shrinking loads, special values, every length
threshold, calls before any load, unknown numbers and one long series that
makes a quadratic walk exceed the per-input time limit.

Usage: python3 fuzz/make_corpus.py   (rewrites the seed files; commit them)
The function numbers come from the tool's `qorb functions` (build/default, or $QORB).
"""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SPECIAL = {  # selector of the special values in host_call_sequence.cpp
    "nan": 0, "-nan": 1, "snan": 2, "inf": 3, "-inf": 4, "0": 5, "-0": 6, "denorm": 7,
    "-denorm": 8, "maxdenorm": 9, "fltmin": 10, "-fltmin": 11, "fltmax": 12, "-fltmax": 13,
    "1e-30": 14, "-1e-30": 15, "1e30": 16, "-1e30": 17, "2^31": 18, "-2^31": 19,
    "1e9": 22, "-1e9": 23, "0.5": 24, "-0.5": 25, "1.9": 27, "-1.9": 28, "1e15": 38,
}
LENGTHS = [-(2**31), -300, -1, 0, 1, 21, 22, 62, 63, 64, 299, 301]


def function_table():
    """The table functions as `qorb functions --format json` describes them (the registry)."""
    tool = os.environ.get("QORB", os.path.join(HERE, "..", "build", "default", "tools", "qorb", "qorb"))
    try:
        listing = subprocess.run([tool, "functions", "--format", "json"], check=True, capture_output=True, text=True)
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit(f"make_corpus.py: cannot run {tool} functions ({error}); build the tool or set QORB")
    return json.loads(listing.stdout)


FUNCTIONS = function_table()
ALL = [f["number"] for f in FUNCTIONS]
# Readers write a field of every bar and run no stage of their own.
READERS = [f["number"] for f in FUNCTIONS if f["writes"] == "each_bar" and f["stages"] == "-"]
LOADERS = [f["number"] for f in FUNCTIONS if "LoadBars" in f["stages"]]
FILLS = sorted(f["number"] for f in FUNCTIONS if f["writes"] == "zone_fill")


def value(v):
    if isinstance(v, str):
        return bytes([SPECIAL[v]])
    if isinstance(v, int) and 0 <= v <= 214:
        return bytes([v + 40])
    return bytes([255]) + struct.pack("<f", v)


def length(n):
    if n == -(2**31):
        return bytes([0]) + struct.pack("<H", 0xFFFF)
    if n < 0:
        return bytes([0]) + struct.pack("<H", -n - 1)
    if n > 4096:
        assert (n - 4097) % 2 == 0
        return bytes([1]) + struct.pack("<H", (n - 4097) // 2)
    return bytes([2]) + struct.pack("<H", n)


def walk(seed, tick=0, swing=40, rule=None, zone=0):
    """A random walk; with a rule, element 0 of C and B then carry rule set and separation rule."""
    if rule is None:
        return bytes([0]) + struct.pack("<IBB", seed, tick, swing)
    return bytes([4]) + struct.pack("<IBB", seed, tick, swing) + bytes([(rule + 1) % 12, (zone + 1) % 6])


def spliced(seed, splices, tick=0, swing=40):
    out = bytes([3]) + struct.pack("<IBB", seed, tick, swing) + bytes([len(splices)])
    for position, series, v in splices:
        out += struct.pack("<HB", position, series) + value(v)
    return out


def consts(a, b, c):
    return bytes([1]) + value(a) + value(b) + value(c)


def patterns(*series):
    out = bytes([2])
    for values in series:
        out += bytes([len(values) - 1]) + b"".join(value(v) for v in values)
    return out


NONE = consts(0, 0, 0)


def call(number, n, series=NONE):
    return struct.pack("<H", number) + length(n) + series


def pipeline(n, seed, rule=0, zone=0, mode=0):
    """A whole chart formula: load, strokes, segments, zones, majors, and every output."""
    s = call(1, n, walk(seed))
    s += call(2, n, consts(0, zone, rule))
    s += call(3, n) + call(98, n) + call(3, n)
    s += call(4, n, consts(0, 0, mode))
    s += b"".join(call(f, n) for f in FILLS + READERS)
    s += call(22, n) + call(23, n)
    s += b"".join(call(f, n) for f in FILLS)
    return s


SEEDS = {
    "pipeline_walk300": pipeline(300, 1),
    "pipeline_walk600_whole_range": pipeline(600, 2, rule=6, mode=1),
    "shrinking_loads": (
        pipeline(300, 3)
        + call(1, 120, walk(4))
        + b"".join(call(f, 120) for f in FILLS + READERS)
        + b"".join(call(f, 60) for f in FILLS + READERS)
        + call(4, 120) + call(23, 120) + call(22, 120)
        + b"".join(call(f, 120) for f in FILLS)
        + call(99, 300, walk(3))
        + b"".join(call(f, 300) for f in READERS + FILLS)
    ),
    "special_values": (
        call(1, 64, consts("nan", "nan", "nan"))
        + b"".join(call(f, 64) for f in [2, 3, 98, 4, 22, 23] + FILLS)
        + call(94, 80, patterns(["inf", 5, "-inf"], ["-0", "denorm", "fltmax"], ["nan", 1, "-2^31", 0]))
        + b"".join(call(f, 80) for f in [3, 4, 22, 23] + FILLS)
        + call(95, 300, spliced(7, [(10, 0, "nan"), (11, 1, "inf"), (50, 2, "0"), (99, 0, "-1e30"),
                                    (150, 1, "maxdenorm"), (200, 2, "-0"), (250, 0, "1e30")]))
        + call(99, 300, walk(9, tick=0x80 | 3, swing=5))
        + b"".join(call(f, 300) for f in [2, 3, 98, 4, 22, 23] + READERS + FILLS)
    ),
    "equal_runs": (
        call(94, 200, consts(10, 10, 6))
        + call(99, 200, walk(11, tick=5, swing=1))
        + call(2, 200, consts(0, 3, 7))
        + b"".join(call(f, 200) for f in [3, 98, 4, 22, 23] + FILLS)
        + call(1, 200, walk(12, swing=0))
        + b"".join(call(f, 200) for f in [2, 3, 4, 22, 23] + FILLS)
    ),
    "out_of_range_parameters": (
        call(1, 300, walk(13))
        + call(2, 300, consts(0, "1e9", "1e9"))
        + call(2, 300, consts(0, "nan", "nan"))
        + call(2, 300, consts(0, "-inf", "2^31"))
        + call(2, 300, consts(0, -1, 9))
        + call(3, 300, consts(0, 0, "nan"))
        + call(4, 300, consts(0, 0, "1.9"))
        + call(4, 300, consts(0, 0, "-0.5"))
        + call(4, 300, consts(0, 0, "-2^31"))
        + call(94, 300, walk(13, rule=10, zone=4))
    ),
    "length_thresholds": (
        pipeline(300, 14)
        + b"".join(call(f, n) for n in LENGTHS for f in ALL if f not in LOADERS)
        + b"".join(call(f, n) + call(1, 300, walk(14)) for n in LENGTHS for f in LOADERS)
    ),
    "before_any_load": b"".join(call(f, 50) for f in ALL if f not in LOADERS) + call(1, 50, walk(15)),
    "every_stage_twice": (
        call(1, 400, walk(16))
        + b"".join(call(f, 400, consts(0, 0, 0)) * 2 for f in [2, 3, 98, 4, 22, 23])
        + call(94, 400, walk(16, rule=3, zone=1)) * 2
        + call(4, 400, consts(0, 0, 1)) * 2
    ),
    "unknown_numbers": (
        call(0, 10) + call(35, 100, walk(17)) + call(91, 5) + call(100, 300) + call(65535, 1)
        + pipeline(100, 17)
    ),
    # Long enough that a walk quadratic in the bars exceeds the per-input time limit.
    "long_series": (
        call(94, 100001, walk(18, rule=6))
        + b"".join(call(f, 100001) for f in [3, 98, 3, 4, 22, 23, 14, 24, 31, 12])
        + call(4, 100001, consts(0, 0, 1)) + call(9, 100001)
    ),
}
for rule in range(9):
    SEEDS[f"rule_set_{rule}"] = pipeline(500, 100 + rule, rule=rule, zone=rule % 4)

if __name__ == "__main__":
    folder = os.path.join(HERE, "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds in {folder}")
