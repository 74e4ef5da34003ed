#!/usr/bin/env bash
# Builds the qorb tool and runs the analysis on the shipped AAPL daily bars.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}"
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target qorb_cli >/dev/null
./build/default/tools/qorb/qorb analyze data/aapl-daily-2015-2017.csv
