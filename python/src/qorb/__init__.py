"""qorb: structural analysis of a price series for pandas.

Merged bars, fractals, strokes, segments, zones, major segments and major
zones, computed by the same C++ core as the ``qorb`` command-line tool and the
charting plug-in, bit for bit.

    >>> import qorb
    >>> prices = qorb.read_prices("data/aapl-daily-2015-2017.csv")
    >>> a = qorb.analyze(prices, stroke_rule="tentative4")
    >>> a.segments.tail()          # records; start/end carry the dates
    >>> a.state.segment.direction  # 'up' or 'down'
    >>> a.plot(last=250)
    >>> qorb.screen(["a.csv", "b.csv"])  # one row per file, every core

Options are the enums below, their names (``"tentative4"``, ``"both-clear"``,
``"per-segment"``) or their numbers (the ones a host formula passes).
"""
from ._core import PriceFileError, SeparationTest, StrokeRule, TimeframeError, ZoneMode
from ._analysis import Analysis, LevelState, Options, State, analyze
from ._checks import NewestFirstWarning
from ._prices import read_prices
from ._screen import screen

# Shown as qorb.X in reprs and tracebacks rather than the binding's module.
for _public in (PriceFileError, SeparationTest, StrokeRule, TimeframeError, ZoneMode):
    _public.__module__ = "qorb"
del _public

__all__ = [
    "Analysis",
    "LevelState",
    "NewestFirstWarning",
    "Options",
    "PriceFileError",
    "SeparationTest",
    "State",
    "StrokeRule",
    "TimeframeError",
    "ZoneMode",
    "analyze",
    "read_prices",
    "screen",
]

try:
    from importlib.metadata import version as _version

    __version__ = _version("qorb")
except Exception:  # pragma: no cover - running from a source tree without metadata
    __version__ = "unknown"
