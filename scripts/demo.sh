#!/usr/bin/env bash
# Builds the qorb tool, runs the analysis on the shipped AAPL daily bars, prints
# the state at the last bar with a summary of the structure, and writes the
# interactive chart of the sample.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}"
need_npm
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target qorb_cli >/dev/null
sample=data/aapl-daily-2015-2017.csv
chart=build/demo/aapl-daily-2015-2017.html
mkdir -p build/demo
./build/default/tools/qorb/qorb chart "$sample" -o "$chart" --summary
cat <<TEXT

Interactive chart: $PWD/$chart
  open it in any browser (it works offline): xdg-open $chart, or file://$PWD/$chart
  wheel to zoom, drag to pan, hover a bar for its prices and the analysis there;
  switch layers (fractals, segment candidates, withdrawn stroke ends) above the chart.
Every output per bar as a table: ./build/default/tools/qorb/qorb analyze $sample
TEXT
