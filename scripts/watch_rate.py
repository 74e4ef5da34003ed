#!/usr/bin/python3
"""Events written per second by `qorb watch` on a feed of 1-minute bars
appended as fast as one writer can (one write per row), for files that
already hold few and many rows: the cost of a new row must not grow with
the file's length.

With --start, the time from the start of `qorb watch` to its word that it
follows the file instead (the reading of the rows already there).

Usage: scripts/watch_rate.py [QORB_TOOL] [--rows N] [--existing N,N,...] [--poll SECONDS] [--start [--watch-args "ARGS"]]
"""

import argparse
import os
import random
import subprocess
import tempfile
import time
from datetime import datetime, timedelta
from pathlib import Path


def minute_rows(count, seed=7):
    """A random walk of 1-minute bars, as a feed writes them."""
    rng = random.Random(seed)
    start = datetime(2020, 1, 1)
    price = 100.0
    for i in range(count):
        open_ = price
        price = max(1.0, price + rng.gauss(0, 0.05))
        high = max(open_, price) + abs(rng.gauss(0, 0.02))
        low = min(open_, price) - abs(rng.gauss(0, 0.02))
        yield f"{(start + timedelta(minutes=i)):%Y-%m-%d %H:%M},{open_:.2f},{high:.2f},{low:.2f},{price:.2f}\n"


def lines_in(path):
    try:
        with open(path, "rb") as f:
            return sum(1 for _ in f)
    except FileNotFoundError:
        return 0


def run(tool, existing, appended, poll):
    rows = list(minute_rows(existing + appended))
    with tempfile.TemporaryDirectory() as folder:
        price = Path(folder) / "feed.csv"
        out = Path(folder) / "events.csv"
        price.write_text("date,open,high,low,close\n" + "".join(rows[:existing]))
        final = Path(folder) / "final.csv"
        final.write_text("date,open,high,low,close\n" + "".join(rows))
        expected = subprocess.run([tool, "replay", str(final), "--from-bar", str(existing)], capture_output=True,
                                  text=True, check=True).stdout.count("\n")  # the header line counts as watch's
        args = [tool, "watch", str(price), "-o", str(out)] + (["--poll", str(poll)] if poll else [])
        watch = subprocess.Popen(args, stderr=subprocess.PIPE, text=True)
        try:
            for line in watch.stderr:  # the file's rows already there are read: it follows the file
                if "following it" in line:
                    break
            begin = time.monotonic()
            fd = os.open(price, os.O_WRONLY | os.O_APPEND)
            for row in rows[existing:]:
                os.write(fd, row.encode())
            os.close(fd)
            written = time.monotonic() - begin
            while lines_in(out) < expected:
                time.sleep(0.005)
                if time.monotonic() - begin > 600:
                    raise SystemExit(f"watch wrote {lines_in(out)} of {expected} lines in 600 s")
            done = time.monotonic() - begin
        finally:
            watch.terminate()
            watch.wait()
    events = expected - 1
    print(f"{existing:>9,} rows there, {appended:,} appended in {written:.2f} s: all {events:,} events written "
          f"after {done:.2f} s: {events / done:,.0f} events/s, {appended / done:,.0f} rows/s"
          f"{f' (--poll {poll})' if poll else ''}")


def start(tool, existing, extra):
    with tempfile.TemporaryDirectory() as folder:
        price = Path(folder) / "feed.csv"
        price.write_text("date,open,high,low,close\n" + "".join(minute_rows(existing)))
        begin = time.monotonic()
        watch = subprocess.Popen([tool, "watch", str(price), *extra], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
        try:
            for line in watch.stderr:
                if "following it" in line:
                    break
            took = time.monotonic() - begin
        finally:
            watch.terminate()
            watch.wait()
    print(f"{existing:>9,} rows there{' ' + ' '.join(extra) if extra else ''}: following after {took:.2f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool", nargs="?", default="build/default/tools/qorb/qorb")
    parser.add_argument("--rows", type=int, default=20_000)
    parser.add_argument("--existing", default="1000,1000000")
    parser.add_argument("--poll", type=float)
    parser.add_argument("--start", action="store_true")
    parser.add_argument("--watch-args", default="", help="more options for watch, with --start")
    options = parser.parse_args()
    for existing in (int(n) for n in options.existing.split(",")):
        if options.start:
            start(os.path.abspath(options.tool), existing, options.watch_args.split())
        else:
            run(os.path.abspath(options.tool), existing, options.rows, options.poll)


if __name__ == "__main__":
    main()
