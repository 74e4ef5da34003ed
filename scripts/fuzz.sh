#!/usr/bin/env bash
# Builds the host-call fuzzer (clang, ASan + UBSan) and runs it for a bounded
# time on the seed corpus and the inputs of past findings.
# Usage: bash scripts/fuzz.sh [seconds] [extra libFuzzer flags...]   (default 120 s)
# New corpus entries go to build/fuzz/corpus, crashing inputs to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}"
seconds="${1:-120}"
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
mkdir -p build/fuzz/corpus build/fuzz/artifacts
# -timeout: no input may take longer; every call is linear in dataLen, so a
# quadratic walk over the long seeds (100001 bars) overruns it by far.
./build/fuzz/fuzz/host_calls_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ "$@" \
  build/fuzz/corpus fuzz/corpus fuzz/regressions
