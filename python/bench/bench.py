"""Figures for the Python package: qorb.analyze on 1,000,000 bars from a
DataFrame against the C++ API on the same bars, and files per second of
qorb.screen on threads and on a local Dask cluster (and of `qorb scan`).

Run from the repository root after `cmake --build --preset default --target qorb_cli`
and `scripts/python_test.sh` (which installs the package into build/python-venv):

    build/python-venv/bin/python python/bench/bench.py [--files 1000] [--bars 1000000]
"""
import argparse
import logging
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

import qorb

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "default"


def best_of(runs, call):
    """Best wall-clock time of `runs` calls."""
    return min(timed(call)[0] for _ in range(runs))


def timed(call):
    start, cpu = time.perf_counter(), time.process_time()
    call()
    return time.perf_counter() - start, time.process_time() - cpu


def best_wall_and_cpu(runs, call):
    """Best wall-clock and best processor time: on a shared machine the second is the steadier."""
    times = [timed(call) for _ in range(runs)]
    return min(t[0] for t in times), min(t[1] for t in times)


def random_walk(n, seed):
    rng = np.random.default_rng(seed)
    close = 1000 + np.cumsum(rng.normal(0, 1.0, n))
    close -= min(0.0, close.min() - 10)
    spread = rng.uniform(0.05, 2.0, n)
    return close + spread, close - spread, close


def analyze_figures(bars, runs, work):
    high, low, close = random_walk(bars, 1)
    frame = pd.DataFrame({"High": high, "Low": low, "Close": close},
                         index=pd.date_range("2020-01-01", periods=bars, freq="min"))
    h32, l32, c32 = (np.ascontiguousarray(a, dtype=np.float32) for a in (high, low, close))
    raw = work / "bars.f32"
    np.concatenate([h32, l32, c32]).tofile(raw)

    exe = work / "api_time"
    flags = ["-O2", "-std=c++20", "-ffp-contract=off", "-fno-fast-math", f"-I{ROOT}", f"-I{ROOT / 'include'}"]
    subprocess.run(["g++", *flags, str(Path(__file__).with_name("api_time.cpp")), str(BUILD / "libqorb_core.a"),
                    "-o", str(exe)], check=True)
    from qorb import _core
    variants = {
        "C++ API qorb::Analyze": None,
        "_core.analyze (float32, no frames)": lambda: _core.analyze(h32, l32, c32, 0, 0, 0),
        "qorb.analyze(float32 arrays)": lambda: qorb.analyze((h32, l32, c32)),
        "qorb.analyze(DataFrame, float64)": lambda: qorb.analyze(frame),
    }
    # Rounds of one run of each, best of each: the load of a shared machine
    # changes over a minute, and each variant sees the same spread of it. The
    # C++ program runs its rounds in one process, after one to warm up, as
    # Python does.
    best = {name: (float("inf"), float("inf")) for name in variants}
    out = subprocess.run([str(exe), str(raw), str(runs + 1)], check=True, capture_output=True, text=True).stdout
    best["C++ API qorb::Analyze"] = tuple(float(out.split()[i]) / 1e3 for i in (0, 3))
    for round in range(runs + 1):
        for name, call in variants.items():
            if call is not None:
                wall, cpu = timed(call)
                if round > 0:  # the first round warms up
                    best[name] = (min(best[name][0], wall), min(best[name][1], cpu))
    for name, (wall, cpu) in best.items():
        print(f"{name + ':':36s} {wall * 1e3:7.1f} ms wall, {cpu * 1e3:7.1f} ms cpu  ({bars} bars, best of {runs})")


def screen_figures(files, bars, work, cluster_workers):
    folder = work / "market"
    folder.mkdir()
    dates = pd.bdate_range("2000-01-03", periods=bars).strftime("%Y-%m-%d")
    for k in range(files):
        high, low, close = random_walk(bars, 100 + k)
        pd.DataFrame({"date": dates, "high": high.round(2), "low": low.round(2), "close": close.round(2)}).to_csv(
            folder / f"S{k:04d}.csv", index=False)
    paths = sorted(str(p) for p in folder.iterdir())
    tool = BUILD / "tools" / "qorb" / "qorb"

    threads = best_of(2, lambda: qorb.screen(paths))
    print(f"screen, {os.cpu_count()} threads:          {files / threads:8.0f} files/s ({files} files of {bars} bars)")
    one = best_of(1, lambda: qorb.screen(paths, workers=1))
    print(f"screen, 1 thread:                  {files / one:8.0f} files/s")
    scan = best_of(2, lambda: subprocess.run([str(tool), "scan", str(folder), "-o", str(work / "scan.csv")],
                                             check=True))
    print(f"qorb scan (C++ threads):           {files / scan:8.0f} files/s")

    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=cluster_workers, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        qorb.screen(paths[:cluster_workers * 2], client=client)  # workers import qorb once
        dask = best_of(2, lambda: qorb.screen(paths, client=client))
    print(f"screen, LocalCluster {cluster_workers} processes:  {files / dask:8.0f} files/s")


# glibc hands large blocks back to the system after each call and faults them
# in again on the next, which costs more than the analysis itself and depends
# on the allocator's history in the process, not on the code measured: both
# sides run with the heap kept (the same setting for the C++ program and for
# Python, which it inherits).
KEEP_HEAP = "glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=4294967295"


def main():
    if os.environ.get("GLIBC_TUNABLES") != KEEP_HEAP and "--allocator-as-is" not in sys.argv:
        os.execve(sys.executable, [sys.executable, *sys.argv], dict(os.environ, GLIBC_TUNABLES=KEEP_HEAP))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bars", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--file-bars", type=int, default=2500)
    parser.add_argument("--cluster-workers", type=int, default=2)
    parser.add_argument("--allocator-as-is", action="store_true", help="leave glibc's malloc settings alone")
    parser.add_argument("--only", choices=["analyze", "screen"], help="run one of the two parts")
    args = parser.parse_args()
    print(f"qorb {qorb.__version__}, Python {sys.version.split()[0]}, {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}, GLIBC_TUNABLES={os.environ.get('GLIBC_TUNABLES', '')}")
    with tempfile.TemporaryDirectory() as work:
        if args.only != "screen":
            analyze_figures(args.bars, args.runs, Path(work))
        if args.only != "analyze":
            screen_figures(args.files, args.file_bars, Path(work), args.cluster_workers)


if __name__ == "__main__":
    main()
