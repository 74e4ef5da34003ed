#!/usr/bin/python3
"""The time from a row's write to the served page showing it: `qorb serve` on
a free loopback port, the file's page open in headless Chromium, then rows
appended one at a time; each is timed from just before its write to the
moment the page has drawn it (its data-bars says the new count), and to the
moment its update arrives on an event stream of its own (the server's part).
Prints, per file size, the time the page took to open (the server's first
reading of the file, its replay's history among it, and the page's first
drawing), the median and the worst of each, and the machine's load.

  /usr/bin/python3 scripts/serve_latency.py --qorb build/default/tools/qorb/qorb [--rows 40] [--sizes 300,100000]
"""

import argparse
import os
import random
import statistics
import sys
import tempfile
import time
from datetime import datetime, timedelta
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "tool"))


def minute_rows(count, seed=7):
    """A seeded random walk of one-minute bars, as CSV lines."""
    rng = random.Random(seed)
    start = datetime(2020, 1, 6)
    price = 100.0
    for i in range(count):
        open_ = price
        price = max(1.0, price * (1 + (rng.random() - 0.5) * 0.004))
        high = max(open_, price) * (1 + rng.random() * 0.0015)
        low = min(open_, price) * (1 - rng.random() * 0.0015)
        t = start + timedelta(minutes=i)
        yield f"{t:%Y-%m-%d %H:%M},{open_:.2f},{high:.2f},{low:.2f},{price:.2f}\n"


def measure(serve_test, size, rows, pause):
    lines = list(minute_rows(size + rows))
    with tempfile.TemporaryDirectory(prefix="qorb-serve-latency-") as folder:
        path = Path(folder) / "feed.csv"
        path.write_text("date,open,high,low,close\n" + "".join(lines[:size]))
        with serve_test.Server(folder) as server:
            with serve_test.Browser() as browser:
                started = time.monotonic()
                browser.open(server.url + "chart/feed.csv")
                opened = time.monotonic() - started
                times, drawing, serving = [], [], []
                seq = browser.evaluate("window.qorbLive.seq")
                stream = serve_test.open_stream(server, f"/events/feed.csv?since={seq}")
                updates = serve_test.Events(stream)
                with path.open("a") as feed:
                    for k in range(rows):
                        time.sleep(pause)
                        target = size + k + 1
                        t0 = time.perf_counter()
                        feed.write(lines[size + k])
                        feed.flush()
                        while True:
                            kind, _, update = updates.next()
                            if kind == "update" and update["bars"] == target:
                                break
                        serving.append(time.perf_counter() - t0)
                        browser.evaluate(
                            "new Promise((resolve) => { const check = () => document.body.dataset.bars === "
                            f"'{target}' ? resolve(true) : setTimeout(check, 1); check(); }})")
                        times.append(time.perf_counter() - t0)
                        drawing.append(browser.evaluate("window.qorbLive.drawTime") / 1000)
                stream[0].close()
            assert server.stop() == 0
    return opened, times, drawing, serving


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qorb", required=True)
    parser.add_argument("--rows", type=int, default=40)
    parser.add_argument("--sizes", default="300,100000")
    parser.add_argument("--pause", type=float, default=0.25, help="seconds between two rows")
    args = parser.parse_args()
    os.environ["QORB_TOOL"] = str(Path(args.qorb).resolve())
    import serve_test  # after QORB_TOOL is set: it names the binary it starts

    print(f"load average before: {' '.join(f'{v:.2f}' for v in os.getloadavg())} on {os.cpu_count()} cores")
    print("| rows in the file | rows appended | page opened after | write to drawn: median | worst |"
          " the server's part: median | worst | the page's drawing: median | worst |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for size in (int(s) for s in args.sizes.split(",")):
        opened, times, drawing, serving = measure(serve_test, size, args.rows, args.pause)
        ms = lambda seconds: f"{seconds * 1000:.0f} ms"
        print(f"| {size:,} | {len(times)} | {opened:.2f} s | {ms(statistics.median(times))} | {ms(max(times))} | "
              f"{ms(statistics.median(serving))} | {ms(max(serving))} | "
              f"{ms(statistics.median(drawing))} | {ms(max(drawing))} |", flush=True)
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
