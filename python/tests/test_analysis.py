"""qorb.analyze against the tool, bit for bit, and its handling of inputs."""
import io
import json

import numpy as np
import pandas as pd
import pytest

import qorb
from conftest import SAMPLE

# (stroke rule, separation, zone mode): every rule set once, the separation
# tests under the tentative rule sets, both zone modes.
OPTIONS = [(0, 0, 0), (1, 0, 1), (2, 0, 0), (3, 0, 0), (4, 0, 1), (5, 0, 0), (6, 0, 0), (7, 1, 0), (7, 2, 1),
           (8, 3, 0), (8, 0, 1)]


def float32_frame(text):
    """A CSV table with its numbers parsed straight to float32 (shortest round-trip texts)."""
    frame = pd.read_csv(io.StringIO(text), dtype=str, keep_default_na=False)
    return frame


def as_float32(texts):
    return np.array([np.float32(t) if t != "" else np.float32("nan") for t in texts], dtype=np.float32)


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


@pytest.fixture(scope="module")
def sample():
    return qorb.read_prices(SAMPLE)


@pytest.mark.parametrize("rule,separation,zone_mode", OPTIONS)
def test_bar_columns_equal_the_tool_bit_for_bit(run_tool, sample, rule, separation, zone_mode):
    out = run_tool("analyze", SAMPLE, "--stroke-rule", rule, "--separation-rule", separation, "--zone-mode", zone_mode)
    tool = float32_frame(out.stdout)
    a = qorb.analyze(sample, stroke_rule=rule, separation=separation, zone_mode=zone_mode)
    price_columns = [c for c in tool.columns if c in ("date", "open", "high", "low", "close")]
    assert list(a.bars.columns) == [c for c in tool.columns if c not in price_columns]
    assert a.bars.index.equals(sample.index)
    for name in a.bars.columns:
        python = a.bars[name].to_numpy()
        assert python.dtype == np.float32, name
        assert same_bits(python, as_float32(tool[name])), name


def move_records(frame):
    return [
        {"status": r.status, "direction": r.direction, "start_bar": int(r.start_bar), "end_bar": int(r.end_bar),
         "start_price": np.float32(r.start_price), "end_price": np.float32(r.end_price)}
        for r in frame.itertuples()
    ]


ZONE_FIELDS = ["start_bar", "end_bar", "band_top", "band_bottom", "band_mid", "range_high", "range_low", "leg_count",
               "kind", "group", "number"]


@pytest.mark.parametrize("rule,separation,zone_mode", OPTIONS)
def test_records_equal_qorb_structure(run_tool, sample, rule, separation, zone_mode):
    out = run_tool("structure", SAMPLE, "--stroke-rule", rule, "--separation-rule", separation, "--zone-mode",
                   zone_mode, "--format", "json")
    tool = json.loads(out.stdout)
    a = qorb.analyze(sample, stroke_rule=rule, separation=separation, zone_mode=zone_mode)
    dates = [str(d.date()) for d in sample.index]
    for level in ("strokes", "segments", "major_segments"):
        python = getattr(a, level)
        expected = [
            {"status": r["status"], "direction": r["direction"], "start_bar": int(r["start_bar"]),
             "end_bar": int(r["end_bar"]), "start_price": np.float32(r["start_price"]),
             "end_price": np.float32(r["end_price"])}
            for r in tool[level]
        ]
        assert move_records(python) == expected, level
        assert [str(d.date()) for d in python["start"]] == [r["start"] for r in tool[level]], level
        assert [dates[b] for b in python["end_bar"]] == [r["end"] for r in tool[level]], level
    for level in ("zones", "major_zones"):
        python = getattr(a, level)
        assert len(python) == len(tool[level]), level
        for row, record in zip(python.to_dict("records"), tool[level]):
            for field in ZONE_FIELDS:
                assert np.float32(row[field]) == np.float32(record[field]), (level, field)
            assert (None if pd.isna(row["move"]) else int(row["move"])) == record.get("move"), level
            assert str(row["start"].date()) == record["start"] and str(row["end"].date()) == record["end"]


def test_state_matches_the_records(sample):
    a = qorb.analyze(sample, stroke_rule="tentative4")
    s = a.state
    assert s.bars == len(sample) and np.float32(s.last_close) == np.float32(sample["close"].iloc[-1])
    last = a.segments.iloc[-1]
    assert s.segment.direction == last.direction and s.segment.start_bar == last.start_bar
    assert s.segment.start == sample.index[last.start_bar]
    # The sample's last segment has a zone: its state is checked, not skipped.
    assert s.zone is not None
    assert s.zone["start"] == sample.index[s.zone["start_bar"]]
    assert s.close_vs_zone in ("above", "inside", "below")
    latest = a.zones[a.zones["move"] == len(a.segments) - 1].iloc[-1]
    assert s.zone["start_bar"] == latest.start_bar and s.zone["end_bar"] == latest.end_bar


def test_input_forms_give_one_result(sample):
    reference = qorb.analyze(sample)
    upper = sample.rename(columns=str.upper)[["HIGH", "LOW", "CLOSE"]]
    aliases = sample.rename(columns={"high": "H", "low": "l", "close": "Adj Close"}).astype(np.float64)
    arrays = (sample["high"].to_numpy(), sample["low"].to_list(), sample["close"].to_numpy(np.float64))
    for data in (upper, aliases, arrays, {"High": sample["high"], "Low": sample["low"], "Last": sample["close"]},
                 sample[["high", "low", "close"]].to_numpy()):
        other = qorb.analyze(data)
        for name in reference.bars.columns:
            assert same_bits(other.bars[name].to_numpy(), reference.bars[name].to_numpy()), (type(data), name)
        assert other.strokes[["start_bar", "end_bar"]].equals(reference.strokes[["start_bar", "end_bar"]])
    assert isinstance(qorb.analyze(arrays).bars.index, pd.RangeIndex)
    assert qorb.analyze(upper).bars.index.equals(sample.index)


def test_options_by_enum_name_and_number(sample):
    by_enum = qorb.analyze(sample, qorb.StrokeRule.TENTATIVE5, qorb.SeparationTest.NEW_END_CLEAR,
                           qorb.ZoneMode.WHOLE_RANGE)
    by_name = qorb.analyze(sample, "tentative5", "new-end-clear", "WHOLE_RANGE")
    by_number = qorb.analyze(sample, 8, 2, 1)
    assert by_enum.options == by_name.options == by_number.options
    assert by_enum.options.stroke_rule is qorb.StrokeRule.TENTATIVE5
    assert by_enum.strokes.equals(by_name.strokes) and by_enum.zones.equals(by_number.zones)
    assert qorb.StrokeRule.EXTREME_LEAN4.option_name == "extreme-lean4" and int(qorb.StrokeRule.EXTREME_LEAN4) == 4
    assert qorb.StrokeRule.__doc__ and "withdraws" in qorb.StrokeRule.__doc__


@pytest.mark.parametrize("enum, option", [(qorb.StrokeRule, "--stroke-rule"), (qorb.SeparationTest, "--separation"),
                                          (qorb.ZoneMode, "--zone-mode")])
def test_enums_and_the_tool_share_one_description(run_tool, enum, option):
    # Every value as the tool's --help lists it, "name (number): meaning",
    # is a member of the enum with that number and that meaning as its docstring.
    help_text = run_tool("analyze", "--help").stdout
    lines = [line.strip() for line in help_text.splitlines()]
    members = list(enum.__members__.values())
    assert len(members) == len([line for line in lines if any(line.startswith(f"{m.option_name} (") for m in members)])
    for member in members:
        line = next(line for line in lines if line.startswith(f"{member.option_name} ({int(member)}): "))
        meaning = line.split(": ", 1)[1]
        assert f"{member.name} : {meaning[0].upper()}{meaning[1:]}." in enum.__doc__, (member, enum.__doc__)


def test_untouched_positions_are_nan(sample):
    a = qorb.analyze(sample)
    # The fractal mark is written at every bar; a range fill only inside its zones.
    assert not a.bars["fractal_mark"].isna().any()
    fills = [c for c in a.bars.columns if a.bars[c].isna().any()]
    assert fills, "some column should leave positions untouched"


def test_short_and_empty_series():
    for n in (0, 1, 2, 5):
        a = qorb.analyze((np.arange(n) + 2.0, np.arange(n) + 1.0, np.arange(n) + 1.5))
        assert len(a.bars) == n and a.state.bars == n


BAD_INPUTS = [
    (lambda s: qorb.analyze(s.drop(columns=["low"])), ValueError, "no 'low' column"),
    (lambda s: qorb.analyze((s["high"], s["low"][:-1], s["close"])), ValueError, "same length"),
    (lambda s: qorb.analyze((s["high"], s["low"])), TypeError, "three array-likes"),
    (lambda s: qorb.analyze("prices.csv"), TypeError, "DataFrame"),
    (lambda s: qorb.analyze(s, stroke_rule=9), ValueError, "0 to 8"),
    (lambda s: qorb.analyze(s, stroke_rule=-1), ValueError, "0 to 8"),
    (lambda s: qorb.analyze(s, separation="sideways"), ValueError, "both-clear"),
    (lambda s: qorb.analyze(s, zone_mode=2), ValueError, "0 to 1"),
    (lambda s: qorb.analyze(s, stroke_rule=True), TypeError, "StrokeRule"),
    (lambda s: qorb.analyze(s, stroke_rule=None), TypeError, "StrokeRule"),
    (lambda s: qorb.analyze(s, zone_mode=qorb.StrokeRule.WITHDRAW5), TypeError, "ZoneMode"),
    (lambda s: qorb.analyze(s.assign(high="x")), TypeError, "numbers"),
    (lambda s: qorb.analyze(s.assign(close=np.nan)), ValueError, "not a finite"),
    (lambda s: qorb.analyze(s.assign(low=1e39)), ValueError, "not a finite"),
    (lambda s: qorb.analyze(s.assign(low=s["low"].astype("Float64").where(s["low"] > 100))), ValueError, "finite"),
    (lambda s: qorb.analyze((np.ones((3, 2)), np.ones(3), np.ones(3))), ValueError, "one-dimensional"),
    (lambda s: qorb.analyze((object(), np.ones(3), np.ones(3))), TypeError, "array-like"),
]


@pytest.mark.parametrize("call,error,words", BAD_INPUTS)
def test_bad_inputs_raise_clear_errors(sample, call, error, words):
    with pytest.raises(error, match=words):
        call(sample)


def test_binding_checks_its_own_arguments():
    from qorb import _core
    ones = np.ones(4, dtype=np.float32)
    with pytest.raises(ValueError, match="same length"):
        _core.analyze(ones, ones[:3], ones, 0, 0, 0)
    with pytest.raises(ValueError, match="one-dimensional"):
        _core.analyze(np.ones((2, 2), dtype=np.float32), ones, ones, 0, 0, 0)
    with pytest.raises(ValueError, match="stroke_rule"):
        _core.analyze(ones, ones, ones, 12, 0, 0)
    with pytest.raises(TypeError):
        _core.analyze(ones.astype(np.float64), ones, ones, 0, 0, 0)


def test_threads_at_once_equal_one_at_a_time(sample):
    from concurrent.futures import ThreadPoolExecutor

    def run(rule):
        return qorb.analyze(sample, stroke_rule=rule, separation=rule % 4, zone_mode=rule % 2)

    with ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(run, range(9)))
    for rule, a in enumerate(together):
        alone = run(rule)
        assert a.bars.equals(alone.bars) and a.strokes.equals(alone.strokes) and a.state == alone.state, rule
