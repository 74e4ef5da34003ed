#!/usr/bin/env bash
# Rewrites the pinned outputs of every table function (tests/golden/). Run it
# only when an output is meant to change; the qorb_golden_outputs test compares
# against these files.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target qorb_golden_outputs -j2
build/default/tests/golden/qorb_golden_outputs write tests/golden data/aapl-daily-2015-2017.csv
