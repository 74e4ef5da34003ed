#!/usr/bin/env python3
"""Writes data/sample-1min.csv: a generated series of 1-minute bars.

A seeded random walk (the same file on every run and every machine: only
random.Random(seed).random() is used, whose sequence Python keeps stable),
over regular sessions 09:30 to 16:00 on weekdays from Tuesday 2024-01-02 to
Wednesday 2024-01-31, with a holiday (Monday 2024-01-15 has no session), a few
minutes without trades, and volumes. Not market data: a fixture for the
resampling examples (5-minute to weekly bars from one file).

    /usr/bin/python3 scripts/make_minute_sample.py > data/sample-1min.csv
"""
import datetime
import random
import sys

SEED = 20240102
FIRST_DAY = datetime.date(2024, 1, 2)
LAST_DAY = datetime.date(2024, 1, 31)
HOLIDAYS = {datetime.date(2024, 1, 15)}


def main():
    rng = random.Random(SEED)
    out = sys.stdout
    out.write("time,open,high,low,close,volume\n")
    price = 100.0
    trend = 0.0
    day = FIRST_DAY
    while day <= LAST_DAY:
        if day.weekday() < 5 and day not in HOLIDAYS:
            # An overnight gap between sessions.
            price *= 1.0 + (rng.random() - 0.5) * 0.01
            for minute in range(390):
                # Now and then a minute without trades: no bar.
                if rng.random() < 0.01:
                    continue
                # A slowly turning drift gives moves of a few hours on top of the noise.
                trend = 0.995 * trend + (rng.random() - 0.5) * 0.002
                step = trend + (rng.random() - 0.5) * 0.06
                open_ = price
                close = max(1.0, price + step)
                high = max(open_, close) + rng.random() * 0.04
                low = min(open_, close) - rng.random() * 0.04
                # Busier at the open and the close of the session.
                busy = 3.0 if minute < 30 or minute >= 360 else 1.0
                volume = int(busy * (200 + rng.random() * 800))
                t = datetime.datetime.combine(day, datetime.time(9, 30)) + datetime.timedelta(minutes=minute)
                out.write(f"{t:%Y-%m-%d %H:%M},{open_:.2f},{high:.2f},{low:.2f},{close:.2f},{volume}\n")
                price = close
        day += datetime.timedelta(days=1)


if __name__ == "__main__":
    main()
