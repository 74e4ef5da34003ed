"""`qorb serve` through the built binary: each test starts it on a free
loopback port over a temporary folder, talks to it as a browser would (plain
HTTP, event streams, headless Chromium driven over its debugging pipe) and
stops it with a signal, as it stops every browser it starts.

Run: QORB_TOOL=path/to/qorb QORB_DATA=path/to/data [QORB_CHROMIUM=/usr/bin/chromium] python3 -m pytest serve_test.py
"""

import base64
import csv
import http.client
import io
import array
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

TOOL = os.environ.get("QORB_TOOL", "qorb")
DATA = Path(os.environ.get("QORB_DATA", Path(__file__).resolve().parents[2] / "data"))
CHROMIUM = os.environ.get("QORB_CHROMIUM", "/usr/bin/chromium")
DAILY = (DATA / "aapl-daily-2015-2017.csv").read_text().splitlines(keepends=True)
PATIENCE = float(os.environ.get("QORB_PATIENCE", 60))  # seconds a test waits before it fails (a loaded machine is slow)


class Server:
    """A running `qorb serve`: the address it printed, its standard error collected."""

    def __init__(self, folder, *args):
        self.process = subprocess.Popen([TOOL, "serve", str(folder), "--port", "0", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.err = []
        self.reader = threading.Thread(target=lambda: self.err.extend(self.process.stderr), daemon=True)
        self.reader.start()
        line = self.process.stdout.readline()
        assert "http://" in line, f"no address printed: {line!r} {''.join(self.err)}"
        self.url = line[line.index("http://"):].strip()
        self.host, port = self.url[len("http://"):].rstrip("/").rsplit(":", 1)
        self.port = int(port)

    def request(self, method, path, timeout=PATIENCE):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8", "replace")
        finally:
            connection.close()

    def stop(self, sig=signal.SIGTERM):
        self.process.send_signal(sig)
        try:
            status = self.process.wait(timeout=PATIENCE)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        self.reader.join()
        return status

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def folder(tmp_path):
    prices = tmp_path / "prices"
    prices.mkdir()
    (prices / "aapl.csv").write_text("".join(DAILY[:300]))
    return prices


def test_index_lists_the_price_files_and_those_added_later(folder):
    (folder / "notes.json").write_text("{}")
    with Server(folder) as server:
        status, page = server.request("GET", "/")
        assert status == 200
        assert 'href="chart/aapl.csv"' in page and "notes.json" not in page
        assert 'href="chart/later.csv"' not in page
        (folder / "later.csv").write_text("".join(DAILY[:40]))
        status, page = server.request("GET", "/")
        assert status == 200 and 'href="chart/later.csv"' in page
        # Each row's state as `scan --charts` shows it: its bars among the cells.
        assert '<td class="number">299</td>' in page and '<td class="number">39</td>' in page
        status, chart = server.request("GET", "/chart/later.csv")
        assert status == 200 and 'data-live="/events/later.csv?since=' in chart
        assert server.stop(signal.SIGINT) == 0


# What may not be had: a path out of the folder however it is written, a link
# that leads out, anything but a listed price file, any method but GET/HEAD.
REFUSED = [
    ("GET", "/chart/../secret.csv", 404),
    ("GET", "/chart/..%2Fsecret.csv", 404),
    ("GET", "/chart/%2e%2e%2fsecret.csv", 404),
    ("GET", "/chart/%2E%2E", 404),
    ("GET", "/chart/..", 404),
    ("GET", "/../secret.csv", 404),
    ("GET", "/%2e%2e/secret.csv", 404),
    ("GET", "/chart/%2Fetc%2Fpasswd", 404),
    ("GET", "/chart//etc/passwd", 404),
    ("GET", "/etc/passwd", 404),
    ("GET", "/data/..%2fsecret.csv", 404),
    ("GET", "/events/%2e%2e%2fsecret.csv", 404),
    ("GET", "/chart/out.csv", 404),      # a symbolic link out of the folder
    ("GET", "/data/out.csv", 404),
    ("GET", "/events/out.csv", 404),
    ("GET", "/chart/sub", 404),          # a folder inside
    ("GET", "/chart/sub%2finner.csv", 404),
    ("GET", "/chart/notes.json", 404),   # not a price file
    ("GET", "/aapl.csv", 404),           # no file is served as it is
    ("GET", "/chart/", 404),
    ("POST", "/chart/aapl.csv", 405),
    ("PUT", "/chart/aapl.csv", 405),
    ("DELETE", "/chart/aapl.csv", 405),
    ("PATCH", "/chart/aapl.csv", 405),
    ("POST", "/", 405),
    ("PUT", "/new.csv", 405),
]


def test_serves_only_the_folders_price_files(folder):
    secret = folder.parent / "secret.csv"
    secret.write_text("".join(DAILY[:50]).replace("Date", "Date") + "SECRET\n")
    (folder / "out.csv").symlink_to(secret)
    (folder / "inside.csv").symlink_to(folder / "aapl.csv")
    (folder / "notes.json").write_text("{}")
    (folder / "sub").mkdir()
    (folder / "sub" / "inner.csv").write_text("".join(DAILY[:50]))
    before = {p: (p.lstat().st_mtime_ns, p.lstat().st_size) for p in folder.rglob("*")}
    with Server(folder) as server:
        failures = []
        for method, path, expected in REFUSED:
            status, body = server.request(method, path)
            if status != expected or "SECRET" in body or "root:" in body:
                failures.append(f"{method} {path}: {status} {body[:80]!r}")
        assert not failures, "\n".join(failures)
        status, index = server.request("GET", "/")
        assert status == 200 and "out.csv" not in index and "inner.csv" not in index and "inside.csv" in index
        for path in ("/chart/aapl.csv", "/chart/inside.csv", "/data/aapl.csv"):
            assert server.request("GET", path)[0] == 200, path
        assert server.request("HEAD", "/chart/aapl.csv")[0] == 200
        assert server.stop() == 0
    assert {p: (p.lstat().st_mtime_ns, p.lstat().st_size) for p in folder.rglob("*")} == before


def open_stream(server, path):
    """An event stream as a page holds it: the socket, open, and what came after the headers."""
    sock = socket.create_connection((server.host, server.port), timeout=PATIENCE)
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        assert chunk, "the stream closed"
        head += chunk
    assert head.startswith(b"HTTP/1.1 200"), head[:200]
    assert b"text/event-stream" in head
    return sock, head[head.index(b"\r\n\r\n") + 4:]


def test_many_open_pages_do_not_stall_other_requests(folder):
    with Server(folder) as server:
        streams = [open_stream(server, "/events/aapl.csv") for _ in range(12)]
        try:
            started = time.monotonic()
            for path in ("/", "/chart/aapl.csv", "/data/aapl.csv"):
                assert server.request("GET", path, timeout=10)[0] == 200, path
            assert time.monotonic() - started < 10
        finally:
            for sock, _ in streams:
                sock.close()
        # Streams whose pages went are let go: as many can be opened again.
        deadline = time.monotonic() + PATIENCE
        while True:
            try:
                again = [open_stream(server, "/events/aapl.csv") for _ in range(30)]
                break
            except AssertionError:
                assert time.monotonic() < deadline, "the streams of closed pages were not let go"
                time.sleep(0.5)
        for sock, _ in again:
            sock.close()
        assert server.stop() == 0


class Events:
    """The events of an open stream, parsed as they come (each arrives whole in one chunk)."""

    EVENT = re.compile(rb"event: (\w+)\nid: (\d+)\ndata: ([^\n]*)\n\n")

    def __init__(self, stream):
        (self.sock, self.buffer), self.seen = stream, 0

    def next(self):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            found = list(self.EVENT.finditer(self.buffer))
            if len(found) > self.seen:
                kind, ident, data = found[self.seen].groups()
                self.seen += 1
                return kind.decode(), int(ident), json.loads(data)
            chunk = self.sock.recv(1 << 20)
            assert chunk, "the stream closed"
            self.buffer += chunk
        pytest.fail(f"no event after {PATIENCE} s; the stream said {self.buffer[-2000:]!r}")


# The payload's groups (tools/qorb/web/src/payload.js); the marks say no types.
GROUPS = ["strokes", "segments", "majorSegments", "segmentZones", "majorZones", "fractals", "segmentCandidates",
          "points"]
MARKS = {"fractals", "segmentCandidates"}
SIZES = {"i8": 1, "i32": 4, "f32": 4, "f64": 8}


def test_event_streams_say_what_changed(folder):
    path = folder / "aapl.csv"
    with Server(folder) as server:
        status, page = server.request("GET", "/chart/aapl.csv")
        since = int(re.search(r"since=(\d+)", page).group(1))
        # A page from the future (a server started again) is told to load the data whole.
        future = open_stream(server, f"/events/aapl.csv?since={since + 1000}")
        assert Events(future).next()[0] == "reload"
        future[0].close()
        stream = open_stream(server, f"/events/aapl.csv?since={since}")
        events = Events(stream)
        with path.open("a") as f:
            f.write("".join(DAILY[300:302]))
        kind, ident, update = events.next()
        # The new bars and the last one the page had (it may have been revised).
        assert (kind, ident, update["seq"], update["bars"], update["from"]) == ("update", since + 1, since + 1, 301, 298)
        assert update["groups"] and set(update["groups"]) <= set(GROUPS)
        for name, group in update["groups"].items():
            assert 0 <= group["from"] <= group["count"], name
            # The payload's group of the records from `from` on: a record group says its columns' types.
            types = group["types"] if name not in MARKS else {"position": "i32", "kind": "i32", "price": "f32"}
            assert ("types" in group) == (name not in MARKS), name
            assert set(group) == {"from", "count", *(("types", "words") if name not in MARKS else ()), *types}, name
            for field, kind in types.items():
                values = len(base64.b64decode(group[field])) / SIZES[kind]
                assert values == group["count"] - group["from"], (name, field)
        # A file truncated and written again: pages load it whole.
        path.write_text("".join(DAILY[:100]))
        while events.next()[0] != "reload":
            pass
        deadline = time.monotonic() + PATIENCE
        while True:
            status, body = server.request("GET", "/data/aapl.csv")
            if status == 200 and json.loads(body)["payload"]["bars"] == 99:
                break
            assert time.monotonic() < deadline, "the data of the truncated file"
            time.sleep(0.1)
        # Read again from its start, the file's history starts again: the page's data is that of
        # `qorb chart` of the file (its replay's history among it), bar columns and all.
        page = folder.parent / "chart.html"
        subprocess.run([TOOL, "chart", str(path), "-o", str(page)], check=True, capture_output=True)
        written = page.read_text()
        start = written.index('<script id="qorb-data" type="application/json">')
        written = json.loads(written[written.index(">", start) + 1:written.index("</script>", start)])
        served = json.loads(body)["payload"]
        assert served["history"] is not None and served["history"] == written["history"]
        for key in ("open", "high", "low", "close", "volume", "momentum", "time", *GROUPS):
            assert served[key] == written[key], key
        stream[0].close()
        assert server.stop() == 0


def test_pages_go_out_uncompressed_on_the_loopback(folder):
    """A browser accepts brotli, which the library makes at a quality that
    takes seconds per megabyte of a long file's page: on the loopback the
    server sends every page as it is."""
    with Server(folder) as server:
        for path in ("/", "/chart/aapl.csv", "/data/aapl.csv"):
            connection = http.client.HTTPConnection(server.host, server.port, timeout=PATIENCE)
            try:
                connection.request("GET", path, headers={"Accept-Encoding": "gzip, deflate, br, zstd"})
                response = connection.getresponse()
                body = response.read()
            finally:
                connection.close()
            assert response.status == 200 and response.getheader("Content-Encoding") is None, path
            assert body.lstrip().startswith((b"<!", b"{")), path
        assert server.stop() == 0


def test_binds_the_loopback_unless_told(folder):
    with Server(folder, "--bind", "127.0.0.1") as server:
        assert server.request("GET", "/")[0] == 200
        assert server.stop() == 0
    assert "warning" not in "".join(server.err)
    # Beyond the loopback it warns before it listens. A documentation address
    # (TEST-NET-1) is never this machine's, so the test listens on nothing
    # beyond the loopback: the warning comes, then the refusal to listen.
    run = subprocess.run([TOOL, "serve", str(folder), "--port", "0", "--bind", "192.0.2.1"], capture_output=True,
                         text=True, timeout=PATIENCE)
    assert "warning" in run.stderr and "cannot listen on 192.0.2.1" in run.stderr
    assert run.returncode == 1


# ---- the page in a browser -------------------------------------------------------


class Browser:
    """Headless Chromium driven over its debugging pipe (no network port, no extra packages)."""

    def __init__(self, width=1280, height=800):
        self.profile = tempfile.mkdtemp(prefix="qorb-serve-chromium-")
        to_browser = os.pipe()
        from_browser = os.pipe()
        # The browser reads commands on descriptor 3 and writes replies on 4.
        keep = {3: to_browser[0], 4: from_browser[1]}

        def descriptors():
            high = {k: os.dup(v) for k, v in keep.items()}
            for k, v in high.items():
                os.dup2(v, k, inheritable=True)

        self.process = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-quic",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe", f"--user-data-dir={self.profile}", f"--window-size={width},{height}",
             "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=descriptors, close_fds=False)
        os.close(to_browser[0])
        os.close(from_browser[1])
        self.write = os.fdopen(to_browser[1], "wb", buffering=0)
        self.read = os.fdopen(from_browser[0], "rb", buffering=0)
        self.replies, self.lock, self.next = {}, threading.Condition(), 0
        self.reader = threading.Thread(target=self._collect, daemon=True)
        self.reader.start()
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
        self.call("Runtime.enable", session=True)

    def _collect(self):
        buffer = b""
        while True:
            chunk = self.read.read(65536)
            if not chunk:
                return
            buffer += chunk
            while b"\0" in buffer:
                message, buffer = buffer.split(b"\0", 1)
                reply = json.loads(message)
                if "id" in reply:
                    with self.lock:
                        self.replies[reply["id"]] = reply
                        self.lock.notify_all()

    def call(self, method, session=False, **params):
        with self.lock:
            self.next += 1
            ident = self.next
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        self.write.write(json.dumps(message).encode() + b"\0")
        with self.lock:
            assert self.lock.wait_for(lambda: ident in self.replies, PATIENCE), f"no reply to {method}"
            reply = self.replies.pop(ident)
        assert "error" not in reply, f"{method}: {reply['error']}"
        return reply["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression, returnByValue=True,
                           awaitPromise=True)
        assert "exceptionDetails" not in result, result["exceptionDetails"]
        return result["result"].get("value")

    def open(self, url):
        self.call("Page.navigate", session=True, url=url)
        self.wait_for("!!(window.qorbChart && qorbChart.ready && document.body.dataset.counts)", "the page drawn")

    def frames(self):
        """Waits two frames: what the page set is drawn."""
        self.evaluate("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))")

    def wait_for(self, expression, what, patience=PATIENCE):
        deadline = time.monotonic() + patience
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.05)
        pytest.fail(f"no {what} after {patience} s")

    def close(self):
        try:
            self.write.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=10)
        self.read.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def expected_counts(path, level="stroke"):
    """The counts `qorb structure` and `qorb points --hindsight` give for the file."""
    table = subprocess.run([TOOL, "structure", str(path)], check=True, capture_output=True, text=True).stdout
    rows = list(csv.DictReader(io.StringIO(table)))
    kinds = {}
    for row in rows:
        if row.get("status") == "withdrawn":
            continue
        kinds[row["level"]] = kinds.get(row["level"], 0) + 1
    points = subprocess.run([TOOL, "points", str(path), "--hindsight", "--level", level], check=True,
                            capture_output=True, text=True).stdout
    point_rows = [line for line in points.splitlines() if line and not line.startswith("#")][1:]
    return {"strokes": kinds.get("stroke", 0), "segments": kinds.get("segment", 0),
            "segmentZones": kinds.get("zone", 0), "majorSegments": kinds.get("major_segment", 0),
            "majorZones": kinds.get("major_zone", 0), "points": len(point_rows)}


def page_counts(browser):
    return json.loads(browser.evaluate("document.body.dataset.counts"))


@pytest.mark.skipif(not Path(CHROMIUM).exists(), reason="needs Debian's chromium")
def test_the_page_follows_the_file_as_rows_arrive(folder):
    with Server(folder) as server:
        with Browser() as browser:
            follow_the_file(server, browser, folder / "aapl.csv")
        assert server.stop() == 0


def follow_the_file(server, browser, path):
    browser.open(server.url + "chart/aapl.csv")
    assert page_counts(browser) == expected_counts(path)
    # The reader looks at the middle: the view stays there as bars arrive.
    browser.evaluate("qorbChart.showRange(100, 180)")
    browser.frames()
    before = browser.evaluate("qorbChart.range()")
    rows = DAILY[300:420]
    for start in range(0, len(rows), 15):
        with path.open("a") as f:
            f.write("".join(rows[start:start + 15]))
        time.sleep(0.1)
    total = len(DAILY[:420]) - 1
    browser.wait_for(f"document.body.dataset.bars === '{total}'", f"{total} bars on the page", 20)
    expected = expected_counts(path)
    browser.wait_for(f"document.body.dataset.counts === '{json.dumps(expected, separators=(',', ':'))}'",
                     f"the counts {expected}", 10)
    browser.frames()
    after = browser.evaluate("qorbChart.range()")
    assert abs(after["from"] - before["from"]) < 1 and abs(after["to"] - before["to"]) < 1, (before, after)
    # At the last bar, the view moves on with the new bars.
    browser.evaluate(f"qorbChart.showRange({total - 60}, {total - 1})")
    browser.frames()
    with path.open("a") as f:
        f.write("".join(DAILY[420:440]))
    total += 20
    browser.wait_for(f"document.body.dataset.bars === '{total}'", f"{total} bars on the page", 20)
    browser.frames()
    assert browser.evaluate("qorbChart.range()")["to"] >= total - 1.5
    # A rewritten last row revises the last bar.
    lines = path.read_text().splitlines(keepends=True)
    fields = lines[-1].rstrip("\n").split(",")
    header = lines[0].strip().lower().split(",")
    high = header.index("high")
    fields[high] = f"{float(fields[high]) * 1.2:.2f}"
    path.write_text("".join(lines[:-1]) + ",".join(fields) + "\n")
    browser.wait_for(f"(() => {{ const d = window.qorbLive.data(); return d.bars === {total} &&"
                     f" Math.abs(d.high[d.bars - 1] - {float(fields[high])}) < 0.01 &&"
                     f" document.body.dataset.liveSeq === String(window.qorbLive.seq); }})()", "the revised last bar", 20)
    expected = expected_counts(path)
    browser.wait_for(f"document.body.dataset.counts === '{json.dumps(expected, separators=(',', ':'))}'",
                     f"the counts {expected} after the revision", 10)
    assert browser.evaluate("document.body.dataset.liveState") == "open"
    # The columns, groups and history the page built from the updates are those of the payload a fresh page gets.
    assert_page_holds_the_data(server, browser, "aapl.csv")


# ---- what a page holds, against a fresh payload ----------------------------------

TYPED = {"i8": "b", "i32": "i", "f32": "f", "f64": "d"}
BAR_COLUMNS = {"open": "f32", "high": "f32", "low": "f32", "close": "f32", "volume": "f64", "momentum": "f32"}
HISTORY = ["strokes", "segments", "segmentZones", "majorSegments", "majorZones", "points", "gonePoints"]
STANDING = 0x7FFFFFFF  # the page's end of a version that still stands


def values(text, kind):
    """A base64 column as plain values, NaN as None (as the page's JSON gives it)."""
    column = array.array(TYPED[kind], base64.b64decode(text))
    return [None if isinstance(v, float) and math.isnan(v) else v for v in column]


def decoded_group(group):
    return {"count": group["count"], **{field: values(group[field], kind) for field, kind in group["types"].items()}}


def versions(group, bars, own):
    """A history group's versions as sorted tuples: those shown after some bar, standing ones ending at `bars`."""
    fields = sorted(group["types"]) if "types" in group else sorted(k for k in group if k != "count")
    rows = []
    for v in range(group["count"]):
        row = {f: group[f][v] for f in fields}
        if own:
            row["until"] = bars if row["until"] == STANDING else row["until"]
            if row["since"] == row["until"]:
                continue  # there and gone at one bar: never shown
        rows.append(tuple((f, row[f]) for f in fields))
    return sorted(rows)


def page_data(browser):
    """The page's decoded data as plain JSON: its bar columns, record groups and history."""
    return json.loads(browser.evaluate("""(async () => {""" + PLAIN_JS + """
        await window.qorbLive.unpacked();
        const d = window.qorbLive.data();
        const out = { bars: d.bars, times: Array.from(d.times), groups: {}, history: plainHistory(d.history) };
        for (const key of ['open', 'high', 'low', 'close', 'volume', 'momentum']) out[key] = d[key] && Array.from(d[key]);
        for (const key of Object.keys(PAYLOAD_GROUPS)) out.groups[key] = plain(d[key]);
        return JSON.stringify(out);
    })()""".replace("PAYLOAD_GROUPS", json.dumps(dict.fromkeys(GROUPS)))))


# A decoded group (and history) as plain JSON, in the page (inside a function:
# what an evaluation declares at its top stays declared for the next).
PLAIN_JS = """
    const plain = (g) => Object.fromEntries(Object.entries(g).filter(([k]) => k !== 'words')
        .map(([k, v]) => [k, ArrayBuffer.isView(v) ? Array.from(v) : v]));
    const plainHistory = (h) => h && Object.assign({ from: h.from },
        Object.fromEntries(HISTORY_GROUPS.map((key) => [key, plain(h[key])])));
""".replace("HISTORY_GROUPS", json.dumps(HISTORY))


def unpacked_history(browser, payload):
    """A payload's packed history as the page unpacks it, as plain JSON."""
    return json.loads(browser.evaluate("(async () => {" + PLAIN_JS + f"""
        return JSON.stringify(plainHistory(await window.qorbLive.unpack({json.dumps(payload)})));
    }})()"""))


def assert_page_holds_the_data(server, browser, name):
    status, body = server.request("GET", f"/data/{name}")
    assert status == 200
    fresh = json.loads(body)
    held = page_data(browser)
    assert fresh["seq"] == int(browser.evaluate("window.qorbLive.seq"))
    payload = fresh["payload"]
    bars = payload["bars"]
    assert held["bars"] == bars
    for key, kind in BAR_COLUMNS.items():
        want = None if payload[key] is None else values(payload[key], kind)
        assert held[key] == want, key
    if payload["time"] is not None:
        runs = values(payload["time"]["runs"], "i32")
        times = [payload["time"]["start"]]
        for step, count in zip(runs[::2], runs[1::2]):
            for _ in range(count):
                times.append(times[-1] + step)
        assert held["times"] == times
    for name in GROUPS:
        given = payload[name]
        if name in MARKS:
            want = {"count": given["count"], **{c: values(given[c], k) for c, k in
                                                  {"position": "i32", "kind": "i32", "price": "f32"}.items()}}
            assert {k: held["groups"][name][k] for k in want} == want, name
        else:
            want = decoded_group(given)
            assert {k: held["groups"][name][k] for k in want} == want, name
            assert held["groups"][name]["types"] == given["types"], name
    if payload["history"] is None:
        assert held["history"] is None
        return
    fresh_history = unpacked_history(browser, payload)
    assert held["history"]["from"] == payload["history"]["from"] == fresh_history["from"]
    for name in HISTORY:
        own = name != "gonePoints"
        fields = ["count", *fresh_history[name]["types"]]
        want = versions({k: fresh_history[name][k] for k in fields}, bars, own)
        group = held["history"][name]
        got = versions({k: group[k] for k in fields}, bars, own)
        assert got == want, f"history.{name}: the page holds {len(got)} versions, a fresh page {len(want)}"


def replay_counts(browser, bar):
    """The layers' counts of the page replayed to `bar`."""
    browser.evaluate(f"qorbChart.setReplay({bar})")
    assert browser.evaluate("qorbChart.replayBar()") == bar
    counts = browser.evaluate("qorbChart.counts()")
    return {k: counts[k] for k in ("strokes", "segments", "segmentZones", "majorSegments", "majorZones", "points")}


@pytest.mark.skipif(not Path(CHROMIUM).exists(), reason="needs Debian's chromium")
def test_the_served_replay_follows_new_bars(folder):
    """The replay of a served page over the file as first read and the rows
    appended since: at bars before and after the page was opened, the layers
    count what the analysis of the file cut after that bar lists; its
    columns (opens and volumes among them) and history are a fresh page's."""
    path = folder / "aapl.csv"
    first = 299  # bars when the page opens
    with Server(folder, "--replay-bars", "120") as server:
        with Browser() as browser:
            browser.open(server.url + "chart/aapl.csv")
            # The history begins after the bar before the last 120 of the file as first read.
            assert browser.evaluate("document.getElementById('replay-bar').min") == str(first - 121)
            assert browser.evaluate("qorbChart.layers.map((l) => l.name)")[:2] == ["bars", "volume"]
            for start in range(300, 444, 8):
                with path.open("a") as f:
                    f.write("".join(DAILY[start:start + 8]))
                time.sleep(0.05)
            total = 443
            browser.wait_for(f"document.body.dataset.bars === '{total}'", f"{total} bars on the page", 20)
            browser.frames()
            assert browser.evaluate("document.getElementById('replay-bar').max") == str(total - 1)
            cuts = folder.parent / "cuts"
            cuts.mkdir()
            for bar in (first - 121, first - 40, first - 1, first, first + 37, first + 87, total - 2):
                cut = cuts / f"cut-{bar}.csv"
                cut.write_text("".join(DAILY[:bar + 2]))
                assert replay_counts(browser, bar) == expected_counts(cut), f"after bar {bar}"
            browser.evaluate("qorbChart.setReplay(null)")
            # Points shown and gone among the new bars came with the updates (bars 382 to 396 of this file).
            assert browser.evaluate(f"Array.from(qorbLive.data().history.gonePoints.gone_bar).filter((b) => b > {first}).length") > 0
            assert_page_holds_the_data(server, browser, "aapl.csv")
        assert server.stop() == 0
