"""`qorb watch` through the built binary: a test writes to a price file the
way a feed does (whole rows, a row in two writes, a rewritten last row, a
truncation, a rotation, standard input), waits for the lines it prints and
stops it with a signal. The events after the last `reset`, without those of
a revision, must be what `qorb replay` writes for the same bars of the final
file.

Run: QORB_TOOL=path/to/qorb QORB_DATA=path/to/data python3 -m pytest watch_test.py
"""

import csv
import io
import json
import os
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest

TOOL = os.environ.get("QORB_TOOL", "qorb")
DATA = Path(os.environ.get("QORB_DATA", Path(__file__).resolve().parents[2] / "data"))
DAILY = (DATA / "aapl-daily-2015-2017.csv").read_text().splitlines(keepends=True)
MINUTES = (DATA / "sample-1min.csv").read_text().splitlines(keepends=True)
PATIENCE = 60.0  # seconds a test waits for lines before it fails (a loaded machine is slow)


class Watch:
    """A running `qorb watch`; its standard output and error collected as they come."""

    def __init__(self, args, cwd, stdin=None):
        self.process = subprocess.Popen([TOOL, "watch", *args], cwd=cwd, stdin=stdin,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out, self.err = [], []
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._collect, args=(s, l), daemon=True)
                        for s, l in ((self.process.stdout, self.out), (self.process.stderr, self.err))]
        for reader in self.readers:
            reader.start()

    def _collect(self, stream, lines):
        for line in stream:
            with self.lock:
                lines.append(line)

    def text(self):
        with self.lock:
            return "".join(self.out)

    def errors(self):
        with self.lock:
            return "".join(self.err)

    def wait_for(self, check, what):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            if check():
                return
            assert self.process.poll() is None, f"qorb watch ended: {self.errors()}"
            time.sleep(0.05)
        pytest.fail(f"no {what} after {PATIENCE} s; printed:\n{self.text()[-3000:]}\nerrors:\n{self.errors()}")

    def stop(self, sig=signal.SIGTERM):
        self.process.send_signal(sig)
        try:
            status = self.process.wait(timeout=PATIENCE)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        for reader in self.readers:
            reader.join()
        return status

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


def rows(text):
    return list(csv.DictReader(io.StringIO(text)))


def replay(path, *args):
    run = subprocess.run([TOOL, "replay", str(path), *args], capture_output=True, text=True, check=True)
    return rows(run.stdout)


def after_reset(lines):
    """The event rows after the last reset, without the file column."""
    table = rows(lines)
    last = max((i for i, r in enumerate(table) if r["record"] == "reset"), default=-1)
    return [{k: v for k, v in r.items() if k != "file"} for r in table[last + 1:]]


def settled(watch, path, start, *args, skip_bars=()):
    """The events watch wrote after its last reset, without revisions and
    without the bars in `skip_bars`, equal replay's of the final file from bar `start`."""
    def same():
        theirs = [r for r in replay(path, "--from-bar", str(start), *args) if r["at_bar"] not in skip_bars]
        mine = [r for r in after_reset(watch.text()) if r["revision"] == "0" and r["at_bar"] not in skip_bars]
        return theirs and mine == theirs
    watch.wait_for(same, "events equal to replay's")


def append(path, text):
    with open(path, "a") as f:
        f.write(text)


@pytest.mark.parametrize("how", ["whole rows", "two writes", "poll", "json", "records"])
def test_rows_appended(tmp_path, how):
    price = tmp_path / "aapl.csv"
    price.write_text("".join(DAILY[:201]))  # the header and bars 0 to 199
    args = {"poll": ["--poll", "0.2"], "json": ["--format", "json"], "records": ["--records", "point,segment"]}
    with Watch([price.name, *args.get(how, [])], tmp_path) as watch:
        time.sleep(0.5)  # rows appended before watch has read the file would count as already there
        for line in DAILY[201:260]:
            if how == "two writes":
                cut = len(line) // 2
                append(price, line[:cut])
                time.sleep(0.02)
                append(price, line[cut:])
            else:
                append(price, line)
        if how == "json":
            def same_json():
                theirs = replay(price, "--from-bar", "200")
                mine = [json.loads(line) for line in watch.text().splitlines()]
                return len(mine) == len(theirs) and all(
                    m["file"] == price.name and str(m["at_bar"]) == t["at_bar"] and m["event"] == t["event"]
                    and m["record"] == t["record"] for m, t in zip(mine, theirs))
            watch.wait_for(same_json, "JSON lines of replay's events")
        elif how == "records":
            def chosen():
                theirs = [r for r in replay(price, "--from-bar", "200") if r["record"] in ("point", "segment")]
                mine = after_reset(watch.text())
                return theirs and mine == theirs
            watch.wait_for(chosen, "the point and segment events of replay")
        else:
            settled(watch, price, 200)
        assert watch.stop() == 0
    assert "reset" not in watch.text()


@pytest.mark.parametrize("how", ["in place", "by rename"])
def test_rewritten_last_row(tmp_path, how):
    price = tmp_path / "aapl.csv"
    price.write_text("".join(DAILY[:301]))
    with Watch([price.name], tmp_path) as watch:
        time.sleep(0.5)
        append(price, "".join(DAILY[301:320]))
        settled(watch, price, 300)
        # The last bar (318, line 320) revised: a new high and close.
        date, o, h, l, c, v = DAILY[319].strip().split(",")
        revised = f"{date},{o},{float(h) * 1.08:.6f},{l},{float(h) * 1.07:.6f},{v}\n"
        text = "".join(DAILY[:319]) + revised
        if how == "in place":
            with open(price, "r+") as f:
                f.truncate(len("".join(DAILY[:319])))
                f.seek(0, os.SEEK_END)
                f.write(revised)
        else:
            spare = tmp_path / "aapl.csv.new"
            spare.write_text(text)
            os.replace(spare, price)
        watch.wait_for(lambda: any(r["revision"] == "1" and r["at_bar"] == "318" for r in after_reset(watch.text())),
                       "events of the revision")
        append(price, "".join(DAILY[320:360]))
        # Every bar after the revised one as replay has it; the revised bar's events are marked.
        settled(watch, price, 300, skip_bars=("318",))
        assert watch.stop() == 0
    assert "reset" not in watch.text()


@pytest.mark.parametrize("how", ["truncated", "rotated", "deleted and written again"])
def test_file_read_again(tmp_path, how):
    price = tmp_path / "aapl.csv"
    price.write_text("".join(DAILY[:201]))
    with Watch([price.name], tmp_path) as watch:
        time.sleep(0.5)
        append(price, "".join(DAILY[201:230]))
        settled(watch, price, 200)
        if how == "truncated":
            with open(price, "r+") as f:
                f.truncate(len("".join(DAILY[:101])))
            reason = "truncated"
        elif how == "rotated":
            os.rename(price, tmp_path / "aapl.csv.1")
            price.write_text("".join(DAILY[:1] + DAILY[300:340]))
            reason = "replaced"
        else:
            price.unlink()
            watch.wait_for(lambda: "waiting for it" in watch.errors(), "a word that the file is gone")
            price.write_text("".join(DAILY[:1] + DAILY[300:340]))
            reason = "replaced"
        watch.wait_for(lambda: any(r["record"] == "reset" for r in rows(watch.text())), "a reset line")
        reset = next(r for r in rows(watch.text()) if r["record"] == "reset")
        assert (reset["file"], reset["event"]) == (price.name, reason)
        # After the reset every row of the file is new, and so are rows appended to it.
        append(price, "".join(DAILY[400:420]))
        settled(watch, price, 0)
        assert watch.stop(signal.SIGINT) == 0
    assert reason in watch.errors()


def test_standard_input(tmp_path):
    with Watch(["-"], tmp_path, stdin=subprocess.PIPE) as watch:
        for line in DAILY[:150]:
            watch.process.stdin.write(line)
            watch.process.stdin.flush()
        (tmp_path / "final.csv").write_text("".join(DAILY[:150]))
        settled(watch, tmp_path / "final.csv", 0)
        assert watch.stop() == 0


@pytest.mark.parametrize("pause", [0.0, 0.05])
def test_coarse_bar_forming(tmp_path, pause):
    """1-minute rows into 5-minute bars: the bar still forming is revised until
    a row of the next one arrives; the closed bars' events are replay's. With a
    pause between rows each row is read alone, so every forming bar is revised
    several times before it closes."""
    price = tmp_path / "minutes.csv"
    price.write_text("".join(MINUTES[:101]))
    with Watch([price.name, "--timeframe", "5min", "--from-bar", "0"], tmp_path) as watch:
        time.sleep(0.5)
        for line in MINUTES[101:140]:
            append(price, line)
            time.sleep(pause)
        last = str(len(replay(price, "--timeframe", "5min")) and
                   max(int(r["at_bar"]) for r in replay(price, "--timeframe", "5min")))
        watch.wait_for(lambda: any(r["at_bar"] == last for r in after_reset(watch.text())), "the last bar's events")
        table = after_reset(watch.text())
        assert all(r["revision"] == "1" for r in table if r["at_bar"] == last)
        assert all("known_at" in r for r in table)
        # The bars closed before the first row was appended come whole, as replay has them.
        cut = tmp_path / "cut.csv"
        cut.write_text("".join(MINUTES[:101]))
        closed = [r for r in replay(cut, "--timeframe", "5min")]
        first_open = max(int(r["at_bar"]) for r in closed)
        assert [r for r in table if int(r["at_bar"]) < first_open] == \
               [r for r in closed if int(r["at_bar"]) < first_open]
        # Without the revisions, every closed bar (the one forming at the start
        # and those that formed from appended rows too) as replay of the final file has it.
        settled(watch, price, 0, "--timeframe", "5min", skip_bars=(last,))
        assert any(r["revision"] == "1" and int(r["at_bar"]) < int(last) for r in after_reset(watch.text()))
        assert watch.stop() == 0


def last_coarse_bar(path, *args):
    return str(max(int(r["at_bar"]) for r in replay(path, *args)))


def test_coarse_bar_of_a_rewritten_row(tmp_path):
    """A rewritten last row revises the forming coarse bar; when that bar
    closes its events are replay's of the file with the row as rewritten."""
    price = tmp_path / "minutes.csv"
    price.write_text("".join(MINUTES[:101]))
    coarse = ("--timeframe", "5min")
    # The bar forming from the rows already there takes the new rows too: its events are written from there on.
    start = int(last_coarse_bar(price, *coarse))
    with Watch([price.name, *coarse], tmp_path) as watch:
        time.sleep(0.5)
        for line in MINUTES[101:137]:
            append(price, line)
            time.sleep(0.05)
        settled(watch, price, start, *coarse, skip_bars=(last_coarse_bar(price, *coarse),))
        # The last row (line 137) rewritten in place: a high and close far above the rest.
        date, o, h, l, c, v = MINUTES[136].strip().split(",")
        revised = f"{date},{o},{float(h) * 1.05:.2f},{l},{float(h) * 1.04:.2f},{v}\n"
        with open(price, "r+") as f:
            f.truncate(len("".join(MINUTES[:136])))
            f.seek(0, os.SEEK_END)
            f.write(revised)
        forming = last_coarse_bar(price, *coarse)
        watch.wait_for(lambda: sum(r["at_bar"] == forming and r["revision"] == "1"
                                   for r in after_reset(watch.text())) > 0, "events of the revision")
        for line in MINUTES[137:160]:
            append(price, line)
            time.sleep(0.05)
        assert int(last_coarse_bar(price, *coarse)) > int(forming)
        # The revised row's bar closed: it is among the bars equal to replay's.
        settled(watch, price, start, *coarse, skip_bars=(last_coarse_bar(price, *coarse),))
        assert watch.stop() == 0
    assert "reset" not in watch.text()


def test_refused_row_waits_for_a_fix(tmp_path):
    """A row the reader refuses is named by its line; the file is read on once the row is mended."""
    price = tmp_path / "aapl.csv"
    price.write_text("".join(DAILY[:201]))
    with Watch([price.name], tmp_path) as watch:
        time.sleep(0.5)
        good = DAILY[201]
        date, rest = good.split(",", 1)
        with open(price, "a") as f:
            f.write(f"{date},x{rest}")
        watch.wait_for(lambda: "aapl.csv:202:" in watch.errors(), "the refused row named by its line")
        with open(price, "r+") as f:
            f.truncate(len("".join(DAILY[:201])))
            f.seek(0, os.SEEK_END)
            f.write(good)
        append(price, "".join(DAILY[202:230]))
        settled(watch, price, 200)
        assert watch.stop() == 0


def day_month_rows(dates):
    """Rows of a zig-zag series on the given date texts."""
    out = []
    for i, date in enumerate(dates):
        mid = 100 + (i % 7) * 1.5 - (i % 3) * 2.25 + i * 0.1
        out.append(f"{date},{mid + 1:.2f},{mid - 1:.2f},{mid + 0.25:.2f}\n")
    return out


@pytest.mark.parametrize("how", ["a later row turns the order round", "an earlier row settled it"])
def test_day_month_order(tmp_path, how):
    """Dates with '/' read month first until a day above 12 says otherwise. A row that
    turns the order round makes the file read again; one that agrees with a row read
    long before is read on its own, and either way the events are replay's."""
    price = tmp_path / "slashes.csv"
    header = "date,high,low,close\n"
    if how == "a later row turns the order round":
        # Day 1 of every month read month first: 01/01, 02/01, ..., as 1 January, 1 February...
        there = day_month_rows([f"{d:02d}/01/2024" for d in range(1, 13)])
        later = day_month_rows([f"{d:02d}/01/2024" for d in range(13, 32)])[:19]
        start, reset = 0, True
    else:
        # 01/13/2024 settles month first at the 13th row; every later row has a day up to 12.
        days = [f"01/{d:02d}/2024" for d in range(1, 32)] + [f"02/{d:02d}/2024" for d in range(1, 13)]
        there = day_month_rows(days)[:40]
        later = day_month_rows(days + [f"03/{d:02d}/2024" for d in range(1, 13)])[40:]
        start, reset = 40, False
    price.write_text(header + "".join(there))
    with Watch([price.name], tmp_path) as watch:
        watch.wait_for(lambda: "following it" in watch.errors(), "the file read")
        for line in later:
            append(price, line)
        settled(watch, price, start)
        assert watch.stop() == 0
    assert any(r["record"] == "reset" and r["event"] == "reread" for r in rows(watch.text())) == reset


def test_output_file_appended(tmp_path):
    """-o appends whole lines to the file; a second run adds no second header row."""
    price = tmp_path / "aapl.csv"
    out = tmp_path / "events.csv"
    price.write_text("".join(DAILY[:201]))
    for first, last in ((201, 230), (230, 260)):
        with Watch([price.name, "-o", out.name], tmp_path) as watch:
            watch.wait_for(lambda: "following it" in watch.errors(), "the file read")
            append(price, "".join(DAILY[first:last]))
            expected = len(replay(price, "--from-bar", "200"))
            watch.wait_for(lambda: len(rows(out.read_text())) == expected, "the lines in the output file")
            assert watch.stop() == 0
            assert watch.text() == ""
    text = out.read_text()
    assert text.count("file,at_bar") == 1 and text.endswith("\n")
    assert after_reset(text) == replay(price, "--from-bar", "200")
