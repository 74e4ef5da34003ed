#!/usr/bin/env bash
# The market benchmark: what a user screening a whole market waits for.
# Generates a market of 1-minute price files once (kept for the next run), then
# measures in one run: the floor (read every file, convert its numbers with
# std::from_chars, nothing else), `qorb scan` with one job and with every core,
# `qorb analyze -o /dev/null` and `qorb run` with the standard formula. Prints
# bars per second, MB per second, the processor time against the floor's and
# the peak memory (maximum resident set size from /usr/bin/time) per bar.
#
#   bash scripts/bench_market.sh                      # 200 files, 10,000,000 bars
#   bash scripts/bench_market.sh --files 1000 --bars 100000000
#   bash scripts/bench_market.sh --small              # a few seconds (CTest runs this)
#   QORB=/path/to/other/qorb bash scripts/bench_market.sh   # another build of the tool
#
# Options: --files N, --bars TOTAL, --min-rows R, --max-rows R (file sizes),
# --analyze-rows R (the file `analyze` also runs on, default 1,000,000),
# --run-rows R (the file `run` also runs on, default 5,000,000), --jobs J
# (default: every core), --repeat K (best of K runs, default 3), --dir DIR
# (where the market is kept), --build-dir DIR (a configured build holding
# qorb and qorb_market; default: build the default preset).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

files=200 bars=10000000 min_rows=1000 max_rows=500000 analyze_rows=1000000 run_rows=5000000
jobs=$(nproc) repeat=3 dir="" build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --bars) bars=$2; shift 2 ;;
    --min-rows) min_rows=$2; shift 2 ;;
    --max-rows) max_rows=$2; shift 2 ;;
    --analyze-rows) analyze_rows=$2; shift 2 ;;
    --run-rows) run_rows=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --small) files=8 bars=40000 min_rows=1000 max_rows=12000 analyze_rows=20000 run_rows=20000 repeat=1; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "bench_market.sh: unknown option $1 (--help lists them)" >&2; exit 2 ;;
  esac
done

need_packages "${BASE_PACKAGES[@]}" "${MARKET_BENCH_PACKAGES[@]}"
if [ -z "$build_dir" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target qorb_cli qorb_market -j"$(nproc)" >/dev/null
  build_dir=build/default
fi
market=$build_dir/bench/market/qorb_market
qorb=${QORB:-$build_dir/tools/qorb/qorb}
dir=${dir:-${TMPDIR:-/tmp}/qorb-market-$files-$bars-$min_rows-$max_rows}

# The market and the single files, made once and kept.
if [ ! -f "$dir/.complete" ]; then
  rm -rf "$dir"
  "$market" generate "$dir/files" --files "$files" --bars "$bars" --min-rows "$min_rows" --max-rows "$max_rows"
  "$market" file "$dir/analyze.csv" "$analyze_rows" --seed 2
  "$market" file "$dir/run.csv" "$run_rows" --seed 3
  touch "$dir/.complete"
fi
largest=$(ls -S "$dir/files" | head -1)
rows_of() { echo $(($(wc -l <"$1") - 1)); }
market_bytes=$(du -cb "$dir"/files/*.csv | tail -1 | cut -f1)
largest_rows=$(rows_of "$dir/files/$largest")
cat "$dir"/files/*.csv "$dir"/*.csv >/dev/null  # into the page cache: the disk is not what is measured

formula=$("$market" formula)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME BARS BYTES COMMAND...: the best wall time of $repeat runs, the
# processor time (user + system, every thread) of that run, and the largest
# peak memory of them. On a machine others load, the processor time is the
# steadier figure.
floor_cpu_rate=""
declare -a lines
measure() {
  local name=$1 count=$2 bytes=$3; shift 3
  local best="" cpu="" rss=0
  for ((k = 0; k < repeat; k++)); do
    local start end seconds used peak
    start=$(date +%s.%N)
    if ! /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err"; then
      echo "bench_market.sh: $name failed:" >&2
      cat "$work/err" >&2
      exit 1
    fi
    end=$(date +%s.%N)
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    used=$(tail -1 "$work/time" | awk '{ printf "%.2f", $1 + $2 }')
    peak=$(tail -1 "$work/time" | awk '{ print $3 }')
    if [ -z "$best" ] || awk -v s="$seconds" -v b="$best" 'BEGIN { exit !(s < b) }'; then best=$seconds cpu=$used; fi
    [ "$peak" -gt "$rss" ] && rss=$peak
  done
  awk -v c="$cpu" 'BEGIN { exit !(c < 0.01) }' && cpu=0.01  # below what time(1) resolves
  local cpu_rate
  cpu_rate=$(awk -v n="$count" -v c="$cpu" 'BEGIN { printf "%.0f", n / c }')
  [ -z "$floor_cpu_rate" ] && floor_cpu_rate=$cpu_rate
  eval "rate_$name=$(awk -v n="$count" -v s="$best" 'BEGIN { printf "%.0f", n / s }')"
  lines+=("$(awk -v name="$name" -v n="$count" -v by="$bytes" -v s="$best" -v c="$cpu" -v f="$floor_cpu_rate" \
    -v kb="$rss" -v per="${per_bars:-$count}" 'BEGIN {
      printf "| %-15s | %10d | %6.1f | %7.3f | %7.2f | %7.2f | %6.1f | %7.2f | %5.2f | %7.1f | %5.0f |", name, n,
             by / 1e6, s, n / s / 1e6, by / 1e6 / s, c, n / c / 1e6, f / (n / c), kb / 1024, kb * 1024 / per }')")
}

bytes_of() { du -cb "$@" | tail -1 | cut -f1; }
analyze_bytes=$(bytes_of "$dir/analyze.csv")
run_bytes=$(bytes_of "$dir/run.csv")
largest_bytes=$(bytes_of "$dir/files/$largest")

echo "market: $files files, $bars bars, $((market_bytes / 1000000)) MB in $dir/files; largest $largest, $largest_rows rows"
echo "tool: $qorb; $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg); best of $repeat"
per_bars=$largest_rows measure floor "$bars" "$market_bytes" "$market" floor "$dir/files"
per_bars=$largest_rows measure scan_j1 "$bars" "$market_bytes" "$qorb" scan -j 1 "$dir/files" -o "$work/scan.csv"
per_bars=$((largest_rows * jobs)) measure "scan_j$jobs" "$bars" "$market_bytes" "$qorb" scan -j "$jobs" "$dir/files" -o "$work/scan.csv"
measure analyze_largest "$largest_rows" "$largest_bytes" "$qorb" analyze "$dir/files/$largest" -o /dev/null
measure analyze_1file "$analyze_rows" "$analyze_bytes" "$qorb" analyze "$dir/analyze.csv" -o /dev/null
measure run_largest "$largest_rows" "$largest_bytes" "$qorb" run --formula "$formula" "$dir/files/$largest" -o /dev/null
measure run_1file "$run_rows" "$run_bytes" "$qorb" run --formula "$formula" "$dir/run.csv" -o /dev/null

# Every file of the market gets its row in the scan.
scanned=$(($(wc -l <"$work/scan.csv") - 1))
if [ "$scanned" -ne "$files" ]; then
  echo "bench_market.sh: scan wrote $scanned rows for $files files" >&2
  exit 1
fi

echo
echo "| step            |       bars |     MB |  wall s | M bars/s |    MB/s |  cpu s | M bars/cpu s | × floor | peak MB | B/bar |"
echo "|-----------------|-----------:|-------:|--------:|---------:|--------:|-------:|-------------:|--------:|--------:|------:|"
printf '%s\n' "${lines[@]}"
jobs_rate=rate_scan_j$jobs
echo
awk -v one="$rate_scan_j1" -v all="${!jobs_rate}" -v j="$jobs" 'BEGIN {
  printf "scan -j %d against %d × scan -j 1: %.0f%%\n", j, j, 100 * all / (j * one) }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "× floor: processor time per bar against the floor's; B/bar: peak memory per bar of the largest"
echo "file (scan: per job) or of the file read (analyze, run)"
