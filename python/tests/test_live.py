"""The live example of docs/live.md runs as written: the sample's rows fed to
it on standard input, one at a time, print the points and segments that
qorb.replay lists for the same bars."""

import re
import subprocess
import sys

import qorb

from conftest import ROOT, SAMPLE


def example():
    text = (ROOT / "docs" / "live.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    return next(block for block in blocks if "qorb.Stream" in block)


def test_live_example_prints_the_events_of_each_bar(tmp_path):
    script = tmp_path / "live.py"
    script.write_text(example())
    lines = SAMPLE.read_text().splitlines(keepends=True)
    process = subprocess.Popen([sys.executable, str(script)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        for line in lines:  # a row at a time, as a feed writes them
            process.stdin.write(line)
            process.stdin.flush()
        out, err = process.communicate(timeout=300)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0, err

    events = qorb.replay(qorb.read_prices(SAMPLE), level="both")
    expected = []
    for e in events.itertuples():
        if e.record == "point":
            expected.append(f"{e.at_date:%Y-%m-%d}: {e.point} at {e.date:%Y-%m-%d} ({e.price:.2f}) {e.event}")
        elif e.record == "segment" and e.event in ("set", "withdrawn"):
            expected.append(f"{e.at_date:%Y-%m-%d}: segment {e.direction} from {e.start:%Y-%m-%d} {e.event}")
    assert any(" shown" in line for line in expected) and any("segment" in line for line in expected)
    assert out.splitlines() == expected
