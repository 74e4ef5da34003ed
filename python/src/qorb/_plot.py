"""Analysis.plot: the structure drawn with matplotlib, in the look of ``qorb chart``
(the one style table, qorb/style.json).

Bars are drawn as collections (one artist for all wicks, one for all bodies),
and when there are more bars than the axes have pixel columns, one candle per
column: the high of its highs, the low of its lows, its first open and its last
close, as the SVG chart does; the legend says so."""
from __future__ import annotations

import numpy as np
import pandas as pd

from ._style import BANDS, COLORS, LINES


def _chain(ax, moves: pd.DataFrame, first: int, color: str, look: dict, label: str):
    """The standing moves as one polyline; the unfinished last one dashed."""
    moves = moves[moves["status"] != "withdrawn"]
    moves = moves[(moves["end_bar"] >= first)]
    if moves.empty:
        return 0
    width, alpha = look["width"], look["opacity"]
    confirmed = moves[moves["status"] == "confirmed"]
    provisional = moves[moves["status"] == "provisional"]
    if not confirmed.empty:
        x = np.append(confirmed["start_bar"].to_numpy(), confirmed["end_bar"].to_numpy()[-1])
        y = np.append(confirmed["start_price"].to_numpy(), confirmed["end_price"].to_numpy()[-1])
        ax.plot(x, y, color=color, linewidth=width, alpha=alpha, solid_joinstyle="round", label=label, zorder=3)
        label = None
    for start, end, low, high in zip(provisional["start_bar"], provisional["end_bar"], provisional["start_price"],
                                     provisional["end_price"]):
        ax.plot([start, end], [low, high], color=color, linewidth=width, alpha=alpha, linestyle=(0, (2.5, 2.5)),
                label=label, zorder=3)
        label = None
    return len(moves)


def _zones(ax, zones: pd.DataFrame, first: int, color: str, look: dict, label: str):
    """Each zone as a band over its bars: a patch each while there are no more
    zones than pixel columns, else one collection of them all (a patch per zone
    costs a millisecond, and thousands of them no more show)."""
    from matplotlib.collections import PolyCollection
    from matplotlib.patches import Rectangle

    zones = zones[zones["end_bar"] >= first]
    dashed = bool(look["dash"])
    style = dict(facecolor=color, alpha=look["opacity"], edgecolor=color, linewidth=0.8,
                 linestyle=(0, (5, 3)) if dashed else "solid", zorder=1)
    x0 = np.maximum(zones["start_bar"].to_numpy(dtype=np.float64), first - 0.5)
    x1 = x0 + np.maximum(0.5, zones["end_bar"].to_numpy(dtype=np.float64) - x0)
    bottom = zones["band_bottom"].to_numpy(dtype=np.float64)
    top = zones["band_top"].to_numpy(dtype=np.float64)
    if len(zones) > _pixel_columns(ax):
        boxes = np.stack([np.column_stack([x0, bottom]), np.column_stack([x1, bottom]),
                          np.column_stack([x1, top]), np.column_stack([x0, top])], axis=1)
        ax.add_collection(PolyCollection(boxes, label=label, **style), autolim=False)
        return len(zones)
    for left, right, low, high in zip(x0, x1, bottom, top):
        # add_artist, not add_patch: the limits are set from the prices.
        ax.add_artist(Rectangle((left, low), right - left, high - low, label=label, **style))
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
    ax.set_xticklabels(labels, rotation=0, fontsize=8, color=COLORS["muted"])


def _pixel_columns(ax) -> int:
    """How many pixel columns the axes' plot area spans."""
    width = ax.get_position().width * ax.figure.get_figwidth() * ax.figure.dpi
    return max(1, int(width))


def columns_of(count: int, columns: int) -> np.ndarray:
    """The first bar (from 0) of each pixel column when `count` bars are drawn on
    `columns` columns: every bar its own column when they fit, else bars split
    as evenly as pixels split them."""
    if count <= columns:
        return np.arange(count)
    return np.unique((np.arange(columns, dtype=np.int64) * count) // columns)


def candles_per_column(open_, high, low, close, starts):
    """One candle per column from the bars starting at each column's first bar:
    the first open, the high of the highs, the low of the lows and the last close."""
    ends = np.append(starts[1:], len(close)) - 1
    return (None if open_ is None else open_[starts], np.maximum.reduceat(high, starts),
            np.minimum.reduceat(low, starts), close[ends])


def _bars(ax, prices: dict, first: int, n: int):
    """The bars from `first` as collections, a candle per pixel column when they
    outnumber the columns. Returns the legend's label for them."""
    from matplotlib.collections import LineCollection, PolyCollection

    count = n - first
    if count == 0:
        return "candles"
    high = np.asarray(prices["high"][first:], dtype=np.float64)
    low = np.asarray(prices["low"][first:], dtype=np.float64)
    close = np.asarray(prices["close"][first:], dtype=np.float64)
    opening = np.asarray(prices["open"][first:], dtype=np.float64) if "open" in prices else None
    starts = columns_of(count, _pixel_columns(ax))
    per = count / len(starts)
    previous_close = float(prices["close"][first - 1]) if first > 0 else None
    if len(starts) < count:
        previous_close = None if first == 0 else previous_close
        opening, high, low, close = candles_per_column(opening, high, low, close, starts)
        ends = np.append(starts[1:], count)
        x = first + (starts + ends - 1) / 2.0
        width = (ends - starts) * 0.62
    else:
        x = first + np.arange(count, dtype=np.float64)
        width = np.full(count, 0.62)
    if opening is not None:
        up = close >= opening
    else:
        before = np.concatenate(([close[0] if previous_close is None else previous_close], close[:-1]))
        up = close >= before
    colors = np.where(up, COLORS["up"], COLORS["down"])
    ax.add_collection(LineCollection(np.stack([np.column_stack([x, low]), np.column_stack([x, high])], axis=1),
                                     colors=colors, linewidths=0.8, zorder=2))
    if opening is not None:
        bottom = np.minimum(opening, close)
        top = np.maximum(np.maximum(opening, close), bottom + (high.max() - low.min()) * 0.0015)
        left, right = x - width / 2, x + width / 2
        boxes = np.stack([np.column_stack([left, bottom]), np.column_stack([right, bottom]),
                          np.column_stack([right, top]), np.column_stack([left, top])], axis=1)
        ax.add_collection(PolyCollection(boxes, facecolors=colors, edgecolors="none", zorder=2))
    else:
        ax.add_collection(LineCollection(np.stack([np.column_stack([x, close]), np.column_stack([x + width / 2, close])],
                                                  axis=1), colors=colors, linewidths=1.0, zorder=2))
    kind = "candles" if opening is not None else "bars (high-low, close tick)"
    if len(starts) < count:
        return f"{kind}: one per pixel column, {per:.3g} bars each"
    return kind


_POINT_LEVELS = ("stroke", "segment", "both", "none")


def _points(ax, analysis, first: int, level: str):
    """The trading points listed at the last bar, as the SVG chart marks them: a
    triangle pointing the way the point expects (buy under the low, sell over
    the high), segment points larger, a provisional one hollow; labels only
    where they do not run into the last one on their side. Returns how many."""
    from ._replay import points as find_points

    frame = pd.DataFrame({k: analysis._prices[k] for k in ("high", "low", "close")})
    o = analysis.options
    found = find_points(frame, level=level, hindsight=True, stroke_rule=o.stroke_rule, separation=o.separation,
                        zone_mode=o.zone_mode, forward=(1,))
    found = found[found["bar"] >= first]
    if found.empty:
        return 0
    pixels = _pixel_columns(ax)
    xlim = ax.get_xlim()
    per_pixel = (xlim[1] - xlim[0]) / pixels
    span = ax.get_ylim()[1] - ax.get_ylim()[0]
    last_label = {"buy": -np.inf, "sell": -np.inf}
    for side in ("buy", "sell"):
        mine = found[found["side"] == side]
        if mine.empty:
            continue
        color = COLORS["buy"] if side == "buy" else COLORS["sell"]
        bars = mine["bar"].to_numpy(dtype=np.float64)
        prices = mine["price"].to_numpy(dtype=np.float64)
        offset = -0.02 * span if side == "buy" else 0.02 * span
        hollow = (mine["status"] == "provisional").to_numpy()
        big = (mine["level"] == "segment").to_numpy()
        ax.scatter(bars, prices + offset, s=np.where(big, 90, 45), marker="^" if side == "buy" else "v",
                   facecolors=np.where(hollow, COLORS["background"], color), edgecolors=color, linewidths=1.2,
                   zorder=5, label=None)
        for bar, price, kind, segment in zip(bars, prices, mine["kind"], big):
            if (bar - last_label[side]) / per_pixel < 8 * len(str(kind)) + 4:
                continue
            last_label[side] = bar
            ax.annotate(str(kind), (bar, price + 2.2 * offset), ha="center", va="top" if side == "buy" else "bottom",
                        fontsize=9 if segment else 7.5, fontweight="bold" if segment else "normal", color=color,
                        zorder=5)
    return len(found)


def plot(analysis, ax=None, last=None, title=None, points="stroke"):
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D

    if points not in _POINT_LEVELS:
        raise ValueError(f"points must be one of {', '.join(_POINT_LEVELS)}, not {points!r}")
    n = len(analysis)
    if last is not None and (isinstance(last, bool) or not isinstance(last, (int, np.integer)) or last < 0):
        raise ValueError(f"last must be a non-negative int (0: all bars), not {last!r}")
    first = 0 if not last or last >= n else n - int(last)
    count = n - first
    if ax is None:
        _, ax = plt.subplots(figsize=(14, 8), dpi=100)
    prices = analysis._prices
    bars_label = _bars(ax, prices, first, n)

    counts = {
        "major zones": _zones(ax, analysis.major_zones, first, COLORS["majorZone"], BANDS["majorZone"], "major zones"),
        "zones": _zones(ax, analysis.zones, first, COLORS["zone"], BANDS["zone"], "zones"),
    }
    counts["major segments"] = _chain(ax, analysis.major_segments, first, COLORS["major"], LINES["major"],
                                      "major segments")
    counts["segments"] = _chain(ax, analysis.segments, first, COLORS["segment"], LINES["segment"], "segments")
    counts["strokes"] = _chain(ax, analysis.strokes, first, COLORS["stroke"], LINES["stroke"], "strokes")

    if count:
        high, low = prices["high"][first:], prices["low"][first:]
        pad = (float(high.max()) - float(low.min())) * 0.04 or 1.0
        ax.set_ylim(float(low.min()) - pad, float(high.max()) + pad)
        ax.set_xlim(first - 1, n)
        _date_ticks(ax, analysis.index, first, count)
    if count and points != "none":
        counts["points"] = _points(ax, analysis, first, points)
    ax.set_facecolor(COLORS["panel"])
    ax.grid(True, color=COLORS["grid"], linewidth=0.8, zorder=0)
    ax.set_axisbelow(True)
    for spine in ax.spines.values():
        spine.set_color(COLORS["frame"])
    ax.tick_params(colors=COLORS["muted"], labelsize=8)
    o = analysis.options
    detail = (f"{count} bars · stroke rule {int(o.stroke_rule)} ({o.stroke_rule.option_name}) · "
              f"separation {int(o.separation)} · zones {o.zone_mode.option_name}")
    if title is None:
        title = getattr(analysis, "attrs", {}).get("name")
    ax.set_title(f"{title}\n{detail}" if title else f"qorb: {detail}", color=COLORS["text"], fontsize=11, loc="left")
    handles, labels = ax.get_legend_handles_labels()
    if count:
        handles.insert(0, Line2D([], [], color=COLORS["up"], linewidth=4))
        labels.insert(0, bars_label)
    if counts.get("points"):
        handles.append(Line2D([], [], color=COLORS["buy"], marker="^", linestyle="none"))
        labels.append(f"points at the last bar ({counts['points']}; hollow: provisional)")
    if handles:
        labels = [f"{label} ({counts[label]})" if label in counts else label for label in labels]
        ax.legend(handles, labels, loc="upper left", fontsize=8, frameon=False, labelcolor=COLORS["text"])
    return ax
