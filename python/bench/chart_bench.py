"""How long long series take to draw: Analysis.plot() (matplotlib, saved as PNG)
and `qorb chart` to SVG (time and size), on seeded random walks of one-minute bars.

    /usr/bin/python3 python/bench/chart_bench.py [QORB_TOOL] [BARS ...]

Defaults: build/default/tools/qorb/qorb, 30240 and 1000000 bars. Needs the
qorb package installed (scripts/python_test.sh installs it into
build/python-venv) and matplotlib."""
from __future__ import annotations

import subprocess
import sys
import tempfile
import time
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import qorb  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]


def walk(n: int) -> pd.DataFrame:
    rng = np.random.default_rng(12345)
    close = 100 * np.exp(np.cumsum(rng.normal(scale=0.0012, size=n)))
    opening = np.concatenate(([100.0], close[:-1]))
    high = np.maximum(opening, close) * (1 + rng.random(n) * 0.0015)
    low = np.minimum(opening, close) * (1 - rng.random(n) * 0.0015)
    index = pd.date_range("2020-01-06", periods=n, freq="min", name="time")
    return pd.DataFrame({"open": opening.round(3), "high": high.round(3), "low": low.round(3),
                         "close": close.round(3)}, index=index)


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build" / "default" / "tools" / "qorb" / "qorb")
    sizes = [int(a) for a in sys.argv[2:]] or [30_240, 1_000_000]
    print(f"{'bars':>9}  {'plot() + PNG':>12}  {'qorb chart SVG':>14}  {'SVG size':>9}")
    with tempfile.TemporaryDirectory() as folder:
        for n in sizes:
            frame = walk(n)
            csv = Path(folder) / f"walk-{n}.csv"
            frame.to_csv(csv, date_format="%Y-%m-%d %H:%M")
            analysis = qorb.analyze(frame)
            started = time.perf_counter()
            ax = analysis.plot()
            ax.figure.savefig(Path(folder) / "plot.png")
            plotted = time.perf_counter() - started
            plt.close(ax.figure)
            svg = Path(folder) / "chart.svg"
            started = time.perf_counter()
            subprocess.run([tool, "chart", str(csv), "-o", str(svg), "--points", "both"], check=True,
                           stdout=subprocess.DEVNULL)
            charted = time.perf_counter() - started
            print(f"{n:>9}  {plotted:>10.2f} s  {charted:>12.2f} s  {svg.stat().st_size / 1e6:>6.2f} MB")


if __name__ == "__main__":
    main()
