"""qorb.replay, qorb.points and qorb.Stream against the tool, and the Stream's checks of its input."""
import io

import numpy as np
import pandas as pd
import pytest

import qorb
from conftest import SAMPLE

BAR_COLUMNS = {"at_bar", "start_bar", "end_bar", "from_bar", "bar", "voided_bar", "shown_bar", "gone_bar",
               "leg_count", "kind", "group", "number", "move", "zone"}
DATE_COLUMNS = {"at_date", "known_at", "start", "end", "from", "date", "voided_date", "shown_date", "gone_date", "zone_start",
                "zone_end", "first_leg_start", "first_leg_end", "second_leg_start", "second_leg_end"}
TEXT_COLUMNS = {"record", "level", "event", "status", "direction", "point", "side"}


@pytest.fixture(scope="module")
def sample():
    return qorb.read_prices(SAMPLE)


def tool_table(text):
    lines = [line for line in text.splitlines() if not line.startswith("#")]
    return pd.read_csv(io.StringIO("\n".join(lines)), dtype=str, keep_default_na=False)


def assert_same_table(python, tool):
    """Every column of the tool's table, cell for cell: bars and counts as numbers, dates as
    index values, prices and strengths bit for bit in float32, names as text."""
    assert list(python.columns) == list(tool.columns)
    assert len(python) == len(tool)
    for name in tool.columns:
        cells = tool[name]
        values = python[name]
        if name in BAR_COLUMNS and values.dtype != object:
            assert [("" if pd.isna(v) else str(int(v))) for v in values] == list(cells), name
        elif name == "revision":
            assert [str(int(v)) for v in values] == list(cells), name
        elif name in DATE_COLUMNS:
            assert [None if t == "" else pd.Timestamp(t) for t in cells] == [
                None if pd.isna(v) else pd.Timestamp(v) for v in values], name
        elif name in TEXT_COLUMNS or name == "kind":
            assert [("" if v is None else v) for v in values] == list(cells), name
        else:
            want = np.array([np.float32(t) if t != "" else np.float32("nan") for t in cells], dtype=np.float32)
            got = np.asarray(values, dtype=np.float32)
            assert np.array_equal(got.view(np.uint32), want.view(np.uint32)), name


@pytest.mark.parametrize("options", [[], ["--stroke-rule", "7", "--zone-mode", "1"], ["--level", "segment"]])
def test_replay_equals_the_tool(run_tool, sample, options):
    tool = tool_table(run_tool("replay", SAMPLE, *options).stdout)
    keywords = {}
    for flag, value in zip(options[::2], options[1::2]):
        keywords[flag[2:].replace("-", "_")] = int(value) if value.isdigit() else value
    python = qorb.replay(sample, **keywords)
    assert len(python) > 300
    assert_same_table(python, tool)


@pytest.mark.parametrize("hindsight", [False, True])
def test_points_equal_the_tool(run_tool, sample, hindsight):
    args = ["points", SAMPLE, "--level", "both", "--forward", "5,20"] + (["--hindsight"] if hindsight else [])
    tool = tool_table(run_tool(*args).stdout).drop(columns="file")
    python = qorb.points(sample, hindsight=hindsight, forward=(5, 20))
    assert len(python) == (2 if hindsight else 25)
    assert_same_table(python, tool)
    assert ("shown_bar" in python.columns) == (not hindsight)


def test_a_stream_fed_bar_by_bar_gives_the_log_and_the_analysis(sample):
    log = qorb.replay(sample)
    stream = qorb.Stream()
    with pytest.raises(ValueError, match="no bar yet"):
        stream.revise_last(1.0, 0.5, 0.7)
    taken = []
    for i, (time, row) in enumerate(sample.iterrows()):
        if i < 100:
            stream.append(row.high, row.low, row.close, time)
        elif i == 100:
            rest = sample.iloc[100:400]
            stream.append(rest.high.to_numpy(), rest.low.to_numpy(), rest.close.to_numpy(), rest.index)
        elif i < 400:
            continue
        else:
            stream.append(row.high, row.low, row.close, time)
        if i % 37 == 0 or i >= 400:
            taken.append(stream.events())
    events = pd.concat(taken, ignore_index=True)
    pd.testing.assert_frame_equal(events, log)
    assert stream.events().empty  # taken already

    whole = qorb.analyze(sample)
    now = stream.analysis()
    for records in ("strokes", "segments", "zones", "major_segments", "major_zones"):
        pd.testing.assert_frame_equal(getattr(now, records), getattr(whole, records))
    pd.testing.assert_frame_equal(now.bars, whole.bars, check_names=False)  # the sample's index is named date
    assert stream.state == whole.state


def test_a_revision_of_the_last_bar_is_marked_and_undone(sample):
    stream = qorb.Stream()
    stream.append(sample.high, sample.low, sample.close, sample.index)
    stream.events()
    last = sample.iloc[-1]
    stream.revise_last(last.high * 1.2, last.low, last.high * 1.2)
    revised = stream.events()
    assert len(revised) and revised.revision.all() and (revised.at_bar == len(sample) - 1).all()
    changed = sample.copy()
    changed.iloc[-1, changed.columns.get_loc("high")] = np.float32(last.high * 1.2)
    changed.iloc[-1, changed.columns.get_loc("close")] = np.float32(last.high * 1.2)
    pd.testing.assert_frame_equal(stream.analysis().strokes, qorb.analyze(changed).strokes)
    stream.revise_last(last.high, last.low, last.close)
    pd.testing.assert_frame_equal(stream.analysis().strokes, qorb.analyze(sample).strokes)


@pytest.mark.parametrize("feed,message", [
    (lambda s: (s.append(2, 1, 1.5, pd.Timestamp("2024-01-02")), s.append(2, 1, 1.5, pd.Timestamp("2024-01-01"))),
     r"bar 1 \(2024-01-01 00:00:00\) comes before the time of bar 0"),
    (lambda s: (s.append(2, 1, 1.5, pd.Timestamp("2024-01-02")), s.append(2, 1, 1.5, pd.Timestamp("2024-01-02"))),
     "bar 1 .* repeats the time of bar 0"),
    (lambda s: s.append([2, 2, 2], [1, 1, 1], [1.5, 1.5, 1.5], pd.to_datetime(["2024-01-01", "2024-01-03", "2024-01-02"])),
     "bar 2 .* comes before the time of bar 1"),
    (lambda s: (s.append(2, 1, 1.5, 10), s.append(2, 1, 1.5, 11), s.revise_last(2, 1, 1.5, 9)),
     "bar 1 .* comes before the time of bar 0"),
    (lambda s: (s.append(2, 1, 1.5), s.append(2, 1, 1.5, 5)), "bar 1 has one, but the bars before it have none"),
    (lambda s: (s.append(2, 1, 1.5, 5), s.append(2, 1, 1.5)), "bar 1 has none, but the bars before it have times"),
    (lambda s: s.append([2, 2], [1, 3], [1.5, 1.5]), "bar 1: high 2.0 is below low 3.0"),
    (lambda s: s.append([2, float("nan")], [1, 1], [1.5, 1.5]), "high: nan at position 1"),
    (lambda s: s.append([2, 2], [1, 1], [1.5]), "same length"),
    (lambda s: s.revise_last(2, 1, 1.5), "no bar yet to revise"),
])
def test_the_stream_refuses_bars_out_of_order_and_says_where(feed, message):
    stream = qorb.Stream()
    with pytest.raises(ValueError, match=message):
        feed(stream)


def test_options_are_checked_by_name():
    with pytest.raises(ValueError, match="level: 'major' is not one of stroke, segment, both"):
        qorb.replay(([2.0, 2.0], [1.0, 1.0], [1.5, 1.5]), level="major")
    with pytest.raises(ValueError, match="min_zones"):
        qorb.points(([2.0, 2.0], [1.0, 1.0], [1.5, 1.5]), min_zones=0)
    assert qorb.replay(([2.0, 2.0], [1.0, 1.0], [1.5, 1.5])).empty


@pytest.mark.parametrize("call", [qorb.replay, qorb.points, lambda data: qorb.points(data, hindsight=True)])
def test_replay_and_points_check_bars_as_analyze_does(sample, call):
    """A newest-first frame runs oldest first, with the warning; an unsorted one is refused naming the position."""
    head = sample.iloc[:200]
    oldest_first = call(head)
    with pytest.warns(qorb.NewestFirstWarning):
        reversed_ = call(head.iloc[::-1])
    pd.testing.assert_frame_equal(reversed_, oldest_first)
    shuffled = head.iloc[[0, 1, 3, 2] + list(range(4, 200))]
    with pytest.raises(ValueError, match="out of order at position 3"):
        call(shuffled)


MINUTES = SAMPLE.parent / "sample-1min.csv"


@pytest.fixture(scope="module")
def minutes():
    return qorb.read_prices(MINUTES)


@pytest.fixture(scope="module")
def cut_minutes(tmp_path_factory):
    """The minute sample cut 17 minutes into an hour: its last coarse bar is still open."""
    lines = MINUTES.read_text().splitlines(keepends=True)
    path = tmp_path_factory.mktemp("cut") / "cut-1min.csv"
    path.write_text("".join(lines[:1 + 2000 + 47]))
    return path


@pytest.mark.parametrize("timeframe,options", [("30min", []), ("1h", ["--stroke-rule", "7", "--zone-mode", "1"]),
                                               ("15min", ["--level", "stroke", "--min-zones", "2"])])
@pytest.mark.parametrize("cut", [False, True])
def test_replay_at_a_timeframe_equals_the_tool(run_tool, minutes, cut_minutes, timeframe, options, cut):
    """The events of the resampled bars, and known_at: the last fine bar in each event's coarse bar."""
    path = cut_minutes if cut else MINUTES
    fine = qorb.read_prices(path) if cut else minutes
    tool = tool_table(run_tool("replay", path, "--timeframe", timeframe, *options).stdout)
    keywords = {flag[2:].replace("-", "_"): int(value) if value.isdigit() else value
                for flag, value in zip(options[::2], options[1::2])}
    python = qorb.replay(fine, timeframe=timeframe, **keywords)
    assert len(python) > 20 and list(python.columns[:4]) == ["at_bar", "at_date", "known_at", "record"]
    assert_same_table(python, tool)
    coarse = qorb.read_prices(path, timeframe=timeframe)
    assert list(python.at_date) == list(coarse.index[python.at_bar.to_numpy(dtype=np.int64)])
    # Known at the bucket's last fine bar: after the bucket's start, before the next one's.
    assert (python.known_at >= python.at_date).all()
    nxt = python.at_bar.to_numpy(dtype=np.int64) + 1
    later = nxt < len(coarse)
    assert (python.known_at[later].to_numpy() < coarse.index[nxt[later]].to_numpy()).all()
    assert python.known_at.max() == fine.index[-1]


@pytest.mark.parametrize("hindsight", [False, True])
def test_points_at_a_timeframe_equal_the_tool(run_tool, minutes, hindsight):
    args = ["points", MINUTES, "--timeframe", "30min", "--level", "both", "--forward", "5,20"]
    tool = tool_table(run_tool(*args + (["--hindsight"] if hindsight else [])).stdout).drop(columns="file")
    python = qorb.points(minutes, timeframe="30min", hindsight=hindsight, forward=(5, 20))
    assert len(python) > 0
    assert_same_table(python, tool)


def test_a_timeframe_keeps_the_index_zone():
    fine = qorb.read_prices(MINUTES).iloc[:900]
    zoned = fine.tz_localize("Etc/GMT-5")
    plain, placed = qorb.replay(fine, timeframe="1h"), qorb.replay(zoned, timeframe="1h")
    for column in ("at_date", "known_at", "start", "end"):
        assert list(placed[column].dt.tz_localize(None)) == list(plain[column]), column
    assert str(placed.known_at.dt.tz) == "Etc/GMT-5"
    pd.testing.assert_frame_equal(placed.drop(columns=["at_date", "known_at", "start", "end", "from", "date",
                                                       "voided_date", "first_leg_start", "first_leg_end",
                                                       "second_leg_start", "second_leg_end"]),
                                  plain.drop(columns=["at_date", "known_at", "start", "end", "from", "date",
                                                      "voided_date", "first_leg_start", "first_leg_end",
                                                      "second_leg_start", "second_leg_end"]))


@pytest.mark.parametrize("data,timeframe,message", [
    (lambda s: s.reset_index(drop=True), "1h", "need a DatetimeIndex"),
    (lambda s: s, "1m", "could be minutes or months"),
    (lambda s: s, "1h", "finer"),
])
@pytest.mark.parametrize("call", [qorb.replay, qorb.points])
def test_a_timeframe_that_cannot_be_had_is_refused(sample, data, timeframe, message, call):
    with pytest.raises(qorb.TimeframeError, match=message):
        call(data(sample), timeframe=timeframe)
