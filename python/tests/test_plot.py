"""Analysis.plot draws every layer and honours `last`."""
import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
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
