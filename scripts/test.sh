#!/usr/bin/env bash
# Builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}"
cmake --preset default
cmake --build --preset default -j"$(nproc)"
ctest --preset default -j"$(nproc)"

# The same suite under AddressSanitizer + UndefinedBehaviorSanitizer.
need_packages "${SANITIZER_PACKAGES[@]}"
cmake --preset asan
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)"

# A bounded run of the host-call fuzzer.
bash scripts/fuzz.sh 120
