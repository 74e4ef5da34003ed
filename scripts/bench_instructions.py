#!/usr/bin/env python3
"""Counts the instructions per bar that each case executes at 10,000 and at
1,000,000 bars, under callgrind, and prints a Markdown table with the growth.

Instruction counts do not depend on caches, on the branch predictor or on
other work sharing the machine, so a growth near 1.00 shows that a stage does
the same work per bar on a long series as on a short one: it is linear.

Usage: scripts/bench_instructions.py [REGEX ...]
  REGEX selects cases by the part of their name before the size, e.g.
  'formula/' or 'fn02_.*/zigzag'; the default is the standard formula on
  every shape. The bench preset must be built (scripts/bench.sh builds it).
For each formula case the table also lists the share of every table
function and stage inside the formula.
"""
import os
import re
import subprocess
import sys
import tempfile

BENCH = "build/bench/bench/qorb_bench"
SIZES = (10_000, 1_000_000)
FUNCTION_PATTERN = re.compile(r"^\s*([\d,]+) .*?:(qorb::[A-Za-z_:]+)\((.*)\) \[")


def cases(patterns):
    names = subprocess.run([BENCH, "--qorb_list"], check=True, capture_output=True, text=True).stdout.split()
    wanted = []
    for name in names:
        stem, _, size = name.rpartition("/")
        if int(size) != SIZES[0]:
            continue
        if any(re.search(p, stem + "/") for p in patterns) and stem not in wanted:
            wanted.append(stem)
    return wanted


def count(case):
    """Inclusive instruction counts of the measured run, by function."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--toggle-collect=*MeasuredRun*",
                        f"--callgrind-out-file={out}", BENCH, f"--qorb_once={case}"],
                       check=True, capture_output=True)
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                              check=True, capture_output=True, text=True).stdout
    total = None
    functions = {}
    for line in text.splitlines():
        if "PROGRAM TOTALS" in line:
            total = int(line.split()[0].replace(",", ""))
        match = FUNCTION_PATTERN.match(line)
        if match:
            name = match.group(2)
            # Table functions (bodies taking the context and the call) and the stages.
            if name.startswith("qorb::detail::AnalysisContext::") or "HostCall const&" in match.group(3):
                if "RunOnContext" not in line and "HostEntry" not in line:
                    functions[name.replace("qorb::detail::", "")] = int(match.group(1).replace(",", ""))
    return total, functions


def main():
    patterns = sys.argv[1:] or ["^formula/"]
    print("| case | instructions/bar at 10k | at 1M | growth |")
    print("|---|---:|---:|---:|")
    details = []
    for stem in cases(patterns):
        counted = {n: count(f"{stem}/{n}") for n in SIZES}
        small, large = (counted[n][0] / n for n in SIZES)
        print(f"| {stem} | {small:.0f} | {large:.0f} | {large / small:.3f} |", flush=True)
        if stem.startswith("formula/"):
            details.append((stem, counted))
    for stem, counted in details:
        print(f"\n{stem}: by table function and stage (inclusive)\n")
        print("| function | instructions/bar at 10k | at 1M | growth |")
        print("|---|---:|---:|---:|")
        small, large = counted[SIZES[0]][1], counted[SIZES[1]][1]
        for name in sorted(large, key=large.get, reverse=True):
            a = small.get(name, 0) / SIZES[0]
            b = large[name] / SIZES[1]
            growth = f"{b / a:.3f}" if a > 0 else "-"
            print(f"| {name} | {a:.1f} | {b:.1f} | {growth} |")


if __name__ == "__main__":
    main()
