"""Every record's frame, dict and listing is written from the library's one table of its fields."""
import dataclasses
import io

import numpy as np
import pandas as pd
import pytest

import qorb
from qorb import _core
from qorb._analysis import FIELDS, LevelState, State
from conftest import ROOT

# Long enough for every kind of record, major zones included.
SAMPLE = ROOT / "data" / "sample-1min.csv"


def names(record):
    return [name for name, _, _, _ in FIELDS[record]]


@pytest.fixture(scope="module")
def analysis():
    return qorb.analyze(qorb.read_prices(SAMPLE))


def test_each_record_has_unique_field_names_and_words_for_its_word_fields():
    assert set(FIELDS) == {"fractal", "move", "zone", "level_state", "state", "point"}
    for record, fields in FIELDS.items():
        assert len(set(names(record))) == len(fields), record
        for name, kind, optional, words in fields:
            assert kind in {"count", "price", "bar", "date", "word"}, (record, name)
            assert bool(words) == (kind == "word"), (record, name)
            assert len(set(words)) == len(words) and all(words), (record, name)


@pytest.mark.parametrize("attribute, record", [
    ("fractals", "fractal"), ("strokes", "move"), ("segments", "move"), ("major_segments", "move"),
    ("zones", "zone"), ("major_zones", "zone"),
])
def test_frame_columns_are_the_fields_of_the_record(analysis, attribute, record):
    frame = getattr(analysis, attribute)
    assert list(frame.columns) == names(record)
    assert len(frame), attribute  # the sample has every kind of record
    for name, kind, optional, words in FIELDS[record]:
        column = frame[name]
        if kind == "word":
            assert list(column.cat.categories) == list(words), name
        elif kind == "date":
            bars = frame[name.replace("time", "bar") if record == "fractal" else name + "_bar"]
            assert (column == analysis.index.take(bars.to_numpy())).all(), name
        elif kind == "price":
            assert column.dtype == np.float32, name
        else:
            assert pd.api.types.is_integer_dtype(column.dtype), name
            assert isinstance(column.dtype, pd.Int64Dtype) == optional, name


def test_the_state_is_its_fields_its_levels_and_its_zone(analysis):
    assert [f.name for f in dataclasses.fields(LevelState)] == names("level_state")
    assert {f.name for f in dataclasses.fields(State)} == (
        set(names("state")) | set(_core.STATE_LEVELS) | {_core.STATE_ZONE})
    state = analysis.state
    assert state.zone is not None
    assert list(state.zone) == names("zone")
    assert state.zone["start"] == analysis.index[state.zone["start_bar"]]
    assert state.stroke.last_end == analysis.index[state.stroke.last_end_bar]


def test_the_structure_writes_the_same_fields_as_the_frames(run_tool):
    import json

    tool = json.loads(run_tool("structure", SAMPLE, "--format", "json").stdout)
    for key, record in [("strokes", "move"), ("segments", "move"), ("zones", "zone"),
                        ("major_segments", "move"), ("major_zones", "zone")]:
        assert tool[key], key
        assert all(list(row) == names(record) for row in tool[key]), key


@pytest.mark.parametrize("hindsight", [True, False])
def test_point_listings_write_every_field_of_a_point(hindsight):
    listing = qorb.points(qorb.read_prices(SAMPLE), level="both", hindsight=hindsight, forward=[5])
    listed = [n for n in names("point") if n != "zone" and (n != "voided_bar" or not hindsight)]
    for name in listed + ["zone_top", "zone_bottom", "zone_start", "zone_end"]:
        assert name in listing.columns, name
