#!/usr/bin/env python3
"""Turns the JSON of a benchmark run (scripts/bench.sh writes build/bench/results.json)
into the Markdown tables of docs/performance.md.

Usage: scripts/bench_report.py [results.json] > tables.md
"""
import json
import sys
from collections import defaultdict

SIZES = [10_000, 100_000, 1_000_000]
LINEAR_LIMIT = 1.5     # cost per bar at 1M over cost per bar at 10k
READER_LIMIT = 5.0     # a reader of the bars against the baseline pass
FORMULA_SECONDS = 0.25
FORMULA_BYTES = 300


def load(path):
    with open(path) as f:
        data = json.load(f)
    cases = {}          # (family, shape, bars) -> counters
    formula = {}        # (shape, bars) -> counters of the median aggregate
    for b in data["benchmarks"]:
        parts = b["run_name"].split("/")
        family, shape, bars = parts[0], parts[1], int(parts[2])
        if family == "formula":
            if b.get("aggregate_name") == "median":
                formula[(shape, bars)] = b
        elif family == "formula_host_entry":
            continue  # the plug-in lock's cost, stated in docs/reliability.md
        elif b["run_type"] == "iteration":
            cases[(family, shape, bars)] = b
    return data["context"], cases, formula


def fmt(value, digits=2):
    if value is None:
        return "-"
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.{digits}f}"


def flag(value, limit):
    return f"**{fmt(value)}**" if value is not None and value > limit else fmt(value)


def growth(cases, family, shape, small, large):
    a, b = cases.get((family, shape, small)), cases.get((family, shape, large))
    if not a or not b or a["ns_per_bar"] <= 0:
        return None
    return b["ns_per_bar"] / a["ns_per_bar"]


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "build/bench/results.json"
    context, cases, formula = load(path)
    shapes = []
    families = []
    for family, shape, _ in cases:
        if shape != "any" and shape not in shapes:
            shapes.append(shape)
        if shape != "any" and family not in families:
            families.append(family)
    out = []
    out.append(f"Run of {context['date']} on `{context['host_name']}`, {context['num_cpus']} CPUs at "
               f"{context['mhz_per_cpu']} MHz, load average {', '.join(f'{x:.2f}' for x in context['load_avg'])} "
               "at the start.\n")

    out.append("### Baseline pass and record floor\n")
    out.append("The baseline reads three series and writes one; the record floor copies one field of "
               "every 64-byte bar record to the output in a bare loop, the least a reader of the bar "
               "list can do.\n")
    out.append("| bars | baseline ns/bar | record floor ns/bar | floor x baseline |")
    out.append("|---:|---:|---:|---:|")
    for n in SIZES:
        b = cases.get(("baseline", "any", n))
        f = cases.get(("record_floor", "any", n))
        out.append(f"| {n:,} | {fmt(b['ns_per_bar'], 3) if b else '-'} | {fmt(f['ns_per_bar'], 3) if f else '-'} | "
                   f"{fmt(f['x_baseline']) if f else '-'} |")
    out.append("")

    out.append("### Standard formula\n")
    out.append("Median of 5 repetitions; peak heap of a first run on a fresh context.\n")
    out.append("| shape | ms at 10k | ms at 100k | ms at 1M | ns/bar at 1M | x baseline at 1M "
               "| growth 10k→1M | growth 100k→1M | peak bytes/bar |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for shape in shapes:
        row = [formula.get((shape, n)) for n in SIZES]
        ms = [r["ns_per_bar"] * n / 1e6 if r else None for r, n in zip(row, SIZES)]
        g1 = row[2]["ns_per_bar"] / row[0]["ns_per_bar"] if row[0] and row[2] else None
        g2 = row[2]["ns_per_bar"] / row[1]["ns_per_bar"] if row[1] and row[2] else None
        last = row[2]
        out.append(f"| {shape} | {fmt(ms[0])} | {fmt(ms[1])} | {flag(ms[2], FORMULA_SECONDS * 1000)} | "
                   f"{fmt(last['ns_per_bar']) if last else '-'} | {fmt(last['x_baseline']) if last else '-'} | "
                   f"{flag(g1, LINEAR_LIMIT)} | {flag(g2, LINEAR_LIMIT)} | "
                   f"{flag(last['peak_B_per_bar'], FORMULA_BYTES) if last else '-'} |")
    out.append("")

    out.append("### Where the time goes in the standard formula (1M bars of the random walk)\n")
    out.append("Each call measured on its own after its setup; the share is of the sum of the calls.\n")
    out.append("| call | function | ns/bar | share |")
    out.append("|---:|---|---:|---:|")
    parts = []
    # The formula's calls as case families ("fn02_stroke_mark:rule0"), written by the benchmark.
    for family in filter(None, context.get("standard_formula", "").split(",")):
        name = family.partition(":")[0]
        case = cases.get((family, "random_walk", 1_000_000))
        if case:
            parts.append((int(name[2:4]), name[5:], case["ns_per_bar"]))
    total = sum(p[2] for p in parts) or 1
    for number, name, ns in parts:
        out.append(f"| {number} | {name} | {fmt(ns)} | {100 * ns / total:.1f}% |")
    out.append(f"| | sum | {fmt(total)} | 100% |")
    measured = formula.get(("random_walk", 1_000_000))
    if measured:
        out.append(f"| | the formula as one run | {fmt(measured['ns_per_bar'])} | |")
    out.append("")

    out.append("### Every table function on the random walk\n")
    out.append("ns per bar, the ratio to the baseline pass at the same size, and the growth of the "
               "cost per bar. Bold: above a target.\n")
    out.append("| function | ns/bar 10k | ns/bar 100k | ns/bar 1M | x baseline 10k | x baseline 1M "
               "| growth 10k→1M | growth 100k→1M |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    for family in families:
        row = [cases.get((family, "random_walk", n)) for n in SIZES]
        ns = [r["ns_per_bar"] if r else None for r in row]
        xb = [r["x_baseline"] if r else None for r in row]
        out.append(f"| {family} | {fmt(ns[0])} | {fmt(ns[1])} | {fmt(ns[2])} | {fmt(xb[0])} | {fmt(xb[2])} | "
                   f"{flag(growth(cases, family, 'random_walk', 10_000, 1_000_000), LINEAR_LIMIT)} | "
                   f"{flag(growth(cases, family, 'random_walk', 100_000, 1_000_000), LINEAR_LIMIT)} |")
    out.append("")

    for title, small in (("10k→1M", 10_000), ("100k→1M", 100_000)):
        out.append(f"### Growth of the cost per bar {title}, every shape\n")
        out.append("| function | " + " | ".join(shapes) + " |")
        out.append("|---|" + "---:|" * len(shapes))
        for family in families:
            cells = [flag(growth(cases, family, s, small, 1_000_000), LINEAR_LIMIT) for s in shapes]
            out.append(f"| {family} | " + " | ".join(cells) + " |")
        out.append("")

    out.append("### ns per bar at 1M, every shape\n")
    out.append("| function | " + " | ".join(shapes) + " |")
    out.append("|---|" + "---:|" * len(shapes))
    for family in families:
        cells = [fmt(cases[(family, s, 1_000_000)]["ns_per_bar"]) if (family, s, 1_000_000) in cases else "-"
                 for s in shapes]
        out.append(f"| {family} | " + " | ".join(cells) + " |")
    out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
