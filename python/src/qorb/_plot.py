"""Analysis.plot: the structure drawn with matplotlib, in the look of ``qorb chart``."""
from __future__ import annotations

import numpy as np
import pandas as pd

# The colours of the tool's SVG chart (tools/qorb/chart.cpp).
UP, DOWN = "#26a69a", "#ef5350"
STROKE, SEGMENT, MAJOR = "#1e88e5", "#f57c00", "#6a1b9a"
ZONE, MAJOR_ZONE = "#ffb300", "#7e57c2"
TEXT, MUTED, GRID, PANEL = "#37474f", "#78909c", "#eceff1", "#fcfcfd"


def _chain(ax, moves: pd.DataFrame, first: int, color: str, width: float, alpha: float, label: str):
    """The standing moves as one polyline; the unfinished last one dashed."""
    moves = moves[moves["status"] != "withdrawn"]
    moves = moves[(moves["end_bar"] >= first)]
    if moves.empty:
        return 0
    confirmed = moves[moves["status"] == "confirmed"]
    provisional = moves[moves["status"] == "provisional"]
    if not confirmed.empty:
        x = np.append(confirmed["start_bar"].to_numpy(), confirmed["end_bar"].to_numpy()[-1])
        y = np.append(confirmed["start_price"].to_numpy(), confirmed["end_price"].to_numpy()[-1])
        ax.plot(x, y, color=color, linewidth=width, alpha=alpha, solid_joinstyle="round", label=label, zorder=3)
        label = None
    for _, m in provisional.iterrows():
        ax.plot([m["start_bar"], m["end_bar"]], [m["start_price"], m["end_price"]], color=color, linewidth=width,
                alpha=alpha, linestyle=(0, (2.5, 2.5)), label=label, zorder=3)
        label = None
    return len(moves)


def _zones(ax, zones: pd.DataFrame, first: int, color: str, alpha: float, dashed: bool, label: str):
    from matplotlib.patches import Rectangle

    zones = zones[zones["end_bar"] >= first]
    for _, z in zones.iterrows():
        x0 = max(float(z["start_bar"]), first - 0.5)
        ax.add_patch(Rectangle((x0, z["band_bottom"]), max(0.5, z["end_bar"] - x0), z["band_top"] - z["band_bottom"],
                               facecolor=color, alpha=alpha, edgecolor=color, linewidth=0.8,
                               linestyle=(0, (5, 3)) if dashed else "solid", label=label, zorder=1))
        label = None
    return len(zones)


def _date_ticks(ax, index: pd.Index, first: int, count: int):
    """Labels at about ten bars: dates when the index holds times, else the index values."""
    step = max(1, int(np.ceil(count / 10)))
    ticks = list(range(first, first + count, step))
    if isinstance(index, pd.DatetimeIndex):
        span = index[first + count - 1] - index[first] if count else pd.Timedelta(0)
        form = "%Y-%m-%d" if span >= pd.Timedelta(days=3) else "%m-%d %H:%M"
        labels = [index[i].strftime(form) for i in ticks]
    else:
        labels = [str(index[i]) for i in ticks]
    ax.set_xticks(ticks)
    ax.set_xticklabels(labels, rotation=0, fontsize=8, color=MUTED)


def plot(analysis, ax=None, last=None):
    import matplotlib.pyplot as plt

    n = len(analysis)
    if last is not None and (isinstance(last, bool) or not isinstance(last, (int, np.integer)) or last < 0):
        raise ValueError(f"last must be a non-negative int (0: all bars), not {last!r}")
    first = 0 if not last or last >= n else n - int(last)
    count = n - first
    if ax is None:
        _, ax = plt.subplots(figsize=(14, 8), dpi=100)
    prices = analysis._prices
    high, low, close = prices["high"][first:], prices["low"][first:], prices["close"][first:]
    x = np.arange(first, n)
    if "open" in prices:
        opening = prices["open"][first:]
        up = close >= opening
        colors = np.where(up, UP, DOWN)
        ax.vlines(x, low, high, colors=colors, linewidth=0.8, zorder=2)
        bottom = np.minimum(opening, close)
        height = np.maximum(np.abs(close - opening), (high.max() - low.min()) * 0.0015 if count else 0)
        ax.bar(x, height, bottom=bottom, width=0.62, color=colors, linewidth=0, zorder=2)
    else:
        previous = np.concatenate(([close[0]], close[:-1])) if count else close
        if first > 0:
            previous[0] = prices["close"][first - 1]
        colors = np.where(close >= previous, UP, DOWN)
        ax.vlines(x, low, high, colors=colors, linewidth=1.0, zorder=2)
        ax.hlines(close, x, x + 0.35, colors=colors, linewidth=1.0, zorder=2)

    counts = {
        "major zones": _zones(ax, analysis.major_zones, first, MAJOR_ZONE, 0.13, True, "major zones"),
        "zones": _zones(ax, analysis.zones, first, ZONE, 0.26, False, "zones"),
    }
    counts["major segments"] = _chain(ax, analysis.major_segments, first, MAJOR, 4.0, 0.5, "major segments")
    counts["segments"] = _chain(ax, analysis.segments, first, SEGMENT, 2.4, 0.95, "segments")
    counts["strokes"] = _chain(ax, analysis.strokes, first, STROKE, 1.3, 0.9, "strokes")

    if count:
        pad = (float(high.max()) - float(low.min())) * 0.04 or 1.0
        ax.set_ylim(float(low.min()) - pad, float(high.max()) + pad)
        ax.set_xlim(first - 1, n)
        _date_ticks(ax, analysis.index, first, count)
    ax.set_facecolor(PANEL)
    ax.grid(True, color=GRID, linewidth=0.8, zorder=0)
    ax.set_axisbelow(True)
    for spine in ax.spines.values():
        spine.set_color("#cfd8dc")
    ax.tick_params(colors=MUTED, labelsize=8)
    o = analysis.options
    ax.set_title(f"qorb: {count} bars · stroke rule {int(o.stroke_rule)} ({o.stroke_rule.option_name}) · "
                 f"separation {int(o.separation)} · zones {o.zone_mode.option_name}", color=TEXT, fontsize=11,
                 loc="left")
    handles, labels = ax.get_legend_handles_labels()
    if handles:
        labels = [f"{label} ({counts.get(label, '')})" for label in labels]
        ax.legend(handles, labels, loc="upper left", fontsize=8, frameon=False, labelcolor=TEXT)
    return ax
