#!/usr/bin/env bash
# Builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
need_npm
# The benchmarks are built too; CTest runs them once on a small size (bench_smoke).
cmake --preset default -DQORB_BUILD_BENCHMARKS=ON
cmake --build --preset default -j"$(nproc)"
ctest --preset default -j"$(nproc)"
# The Python package: built and installed into a venv, its tests against the tool.
bash scripts/python_test.sh build/default/tools/qorb/qorb
# The Windows plug-in: cross builds, binary interface, and a run under Wine
# compared bit for bit with the Linux library.
bash scripts/windows-check.sh

# The same suite under AddressSanitizer + UndefinedBehaviorSanitizer.
need_packages "${SANITIZER_PACKAGES[@]}"
cmake --preset asan
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)"

# A bounded run of the host-call fuzzer.
bash scripts/fuzz.sh 120
