#!/usr/bin/env bash
# Source coverage of the analysis and the plug-in by fuzz inputs: replays the
# seed corpus, the past findings and what fuzzing runs have learnt
# (build/fuzz/corpus) through a clang build instrumented for coverage, and
# prints llvm-cov's report of the library's own folders.
# Usage: bash scripts/fuzz_coverage.sh [extra corpus folders...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}" "${COVERAGE_PACKAGES[@]}"
cmake --preset coverage >/dev/null
cmake --build --preset coverage -j"$(nproc)" >/dev/null
profiles=build/coverage/profiles
rm -rf "$profiles" && mkdir -p "$profiles"
replay=build/coverage/fuzz/replay_host_calls
count=0
broken=0
for folder in fuzz/corpus fuzz/regressions build/fuzz/corpus "$@"; do
  [[ -d "$folder" ]] || continue
  # A few hundred inputs per process keeps the command line and each run short.
  mapfile -t inputs < <(find "$folder" -type f ! -name '.*' | sort)
  for ((i = 0; i < ${#inputs[@]}; i += 200)); do
    # Status 1: an input broke a rule of the host boundary (the fuzzer and the
    # test suite report those); 2: a file vanished, as a running fuzzer prunes
    # its corpus. Neither stops the measurement.
    status=0
    LLVM_PROFILE_FILE="$profiles/replay-%p.profraw" "$replay" "${inputs[@]:i:200}" >/dev/null 2>&1 || status=$?
    [[ $status -eq 1 ]] && broken=1
  done
  count=$((count + ${#inputs[@]}))
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o build/coverage/replay.profdata
echo "coverage of $count replayed inputs:"
[[ $broken -eq 0 ]] || echo "note: some inputs broke a rule; replay them with build/coverage/fuzz/replay_host_calls"
llvm-cov report "$replay" -instr-profile=build/coverage/replay.profdata \
  -ignore-filename-regex='(fuzz|tools|tests|bench|/usr)/' context bars strokes segments zones plugin
