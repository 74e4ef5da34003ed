#!/usr/bin/env bash
# Builds the benchmark suite (Release, the `bench` preset) and runs it.
# Arguments go to Google Benchmark, e.g. --benchmark_filter=formula/ or
# --benchmark_min_time=0.2. The results are also written to build/bench/results.json;
# scripts/bench_report.py turns them into the tables of docs/performance.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null
./build/bench/bench/qorb_bench --benchmark_out=build/bench/results.json --benchmark_out_format=json "$@"
