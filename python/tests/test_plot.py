"""Analysis.plot draws every layer and honours `last`."""
import os

import matplotlib

matplotlib.use("Agg")

import matplotlib.collections  # noqa: E402
import matplotlib.colors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import pytest  # noqa: E402

import qorb  # noqa: E402
from conftest import SAMPLE  # noqa: E402


@pytest.fixture(scope="module")
def analysis():
    return qorb.analyze(qorb.read_prices(SAMPLE), stroke_rule="tentative4")


def test_plot_draws_candles_chains_and_zones(analysis, tmp_path):
    ax = analysis.plot()
    labels = ax.get_legend_handles_labels()[1]
    assert any(l.startswith("strokes") for l in labels) and any(l.startswith("segments") for l in labels)
    assert any(l.startswith("zones") for l in labels)
    assert len(ax.patches) >= len(analysis.zones)
    ax.figure.savefig(tmp_path / "chart.png")
    assert (tmp_path / "chart.png").stat().st_size > 10_000
    plt.close(ax.figure)


def test_plot_last_bars_on_given_axes(analysis):
    fig, ax = plt.subplots()
    assert analysis.plot(ax=ax, last=100) is ax
    left, right = ax.get_xlim()
    assert left >= len(analysis) - 101 and right <= len(analysis)
    with pytest.raises(ValueError, match="last"):
        analysis.plot(ax=ax, last=-5)
    plt.close(fig)


def test_plot_without_open_or_dates():
    a = qorb.analyze(([3.0, 4, 5, 4, 3, 4, 6, 5, 4, 5], [1.0, 2, 3, 2, 1, 2, 4, 3, 2, 3],
                      [2.0, 3, 4, 3, 2, 3, 5, 4, 3, 4]))
    ax = a.plot()
    plt.close(ax.figure)


def test_one_palette_in_the_svg_the_page_and_plot(run_tool, tmp_path):
    """The SVG, the page's CSS variables and plot() all take their colours from the style table."""
    import json
    import re

    from conftest import ROOT
    from qorb import _style

    table = json.loads((ROOT / "tools" / "qorb" / "chart" / "style.json").read_text())
    assert _style.STYLE == table
    svg, page = tmp_path / "c.svg", tmp_path / "c.html"
    run_tool("chart", SAMPLE, "-o", svg, "--points", "both")
    run_tool("chart", SAMPLE, "-o", page)
    svg_text, page_text = svg.read_text(), page.read_text()
    variables = dict(re.findall(r"--qorb-([A-Za-z]+): (#[0-9a-f]{6});", page_text))
    assert variables == table["colors"]
    for name in ("up", "down", "stroke", "segment", "major", "zone", "majorZone", "buy", "sell", "grid", "panel"):
        assert f'"{table["colors"][name]}"' in svg_text, name
    for name, look in table["lines"].items():
        assert re.search(rf"--qorb-{name}-width: {look['width']:g};", page_text), name
    # No colour in the SVG that the table does not hold.
    assert set(re.findall(r'"(#[0-9a-f]{6})"', svg_text)) <= set(table["colors"].values())

    a = qorb.analyze(qorb.read_prices(SAMPLE))
    ax = a.plot()
    segment = [line for line in ax.get_lines() if line.get_label() == "segments"][0]
    assert matplotlib.colors.to_hex(segment.get_color()) == table["colors"]["segment"]
    assert segment.get_linewidth() == table["lines"]["segment"]["width"]
    plt.close(ax.figure)


@pytest.mark.parametrize("count, columns", [(10, 20), (20, 20), (21, 20), (30240, 1085), (1_000_000, 1085)])
def test_bars_per_pixel_column(count, columns):
    """Each column's candle: first open, high of the highs, low of the lows, last close."""
    from qorb._plot import candles_per_column, columns_of

    rng = np.random.default_rng(count)
    close = 100 + np.cumsum(rng.normal(size=count))
    opening = np.concatenate(([100.0], close[:-1]))
    high = np.maximum(opening, close) + rng.random(count)
    low = np.minimum(opening, close) - rng.random(count)
    starts = columns_of(count, columns)
    assert starts[0] == 0 and len(starts) == min(count, columns) and np.all(np.diff(starts) > 0)
    o, h, l, c = candles_per_column(opening, high, low, close, starts)
    ends = np.append(starts[1:], count)
    for k in (0, len(starts) // 2, len(starts) - 1):
        a, b = starts[k], ends[k]
        assert (o[k], h[k], l[k], c[k]) == (opening[a], high[a:b].max(), low[a:b].min(), close[b - 1])


def test_plot_of_more_bars_than_pixels_draws_a_candle_per_column_and_says_so():
    n = 30_240
    rng = np.random.default_rng(7)
    close = 100 + np.cumsum(rng.normal(scale=0.1, size=n))
    high, low = close + 0.05, close - 0.05
    frame = pd.DataFrame({"open": close, "high": high, "low": low, "close": close},
                         index=pd.date_range("2024-01-01", periods=n, freq="min"))
    a = qorb.analyze(frame)
    fig, ax = plt.subplots(figsize=(8, 4), dpi=100)
    a.plot(ax=ax, title="minutes")
    labels = ax.get_legend_handles_labels()[1]
    legend = [t.get_text() for t in ax.get_legend().get_texts()]
    assert any("one per pixel column" in t for t in legend), legend
    bodies = [c for c in ax.collections if isinstance(c, matplotlib.collections.PolyCollection)]
    assert len(bodies) == 1 and len(bodies[0].get_paths()) <= 8 * 100
    assert ax.get_title(loc="left").startswith("minutes\n")
    assert labels  # chains and zones still in the legend
    plt.close(fig)


def test_plot_marks_the_points_known_at_the_last_bar_and_titles_with_the_file_name(tmp_path):
    prices = qorb.read_prices(SAMPLE)
    a = qorb.analyze(prices)
    listed = qorb.points(prices, level="both", hindsight=True)
    fig, ax = plt.subplots(figsize=(14, 8), dpi=100)
    a.plot(ax=ax, points="both")
    markers = [c for c in ax.collections if isinstance(c, matplotlib.collections.PathCollection)]
    assert sum(len(c.get_offsets()) for c in markers) == len(listed)
    legend = [t.get_text() for t in ax.get_legend().get_texts()]
    assert f"points at the last bar ({len(listed)}; hollow: provisional)" in legend
    labels = [t.get_text() for t in ax.texts]
    assert 0 < len(labels) <= len(listed) and set(labels) <= set(listed["kind"].astype(str))
    assert prices.attrs["name"] == os.path.basename(str(SAMPLE))
    title = ax.get_title(loc="left")
    assert title.startswith(prices.attrs["name"] + "\n"), title
    plt.close(fig)
    fig, ax = plt.subplots()
    a.plot(ax=ax, title="AAPL daily", points="none")
    assert ax.get_title(loc="left").startswith("AAPL daily\n")
    assert not [c for c in ax.collections if isinstance(c, matplotlib.collections.PathCollection)]
    with pytest.raises(ValueError, match="points"):
        a.plot(ax=ax, points="all")
    plt.close(fig)
