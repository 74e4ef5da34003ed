#!/usr/bin/env bash
# Builds and installs the Python package (python/) into a virtual environment
# made from Debian's interpreter, then runs its tests against the qorb tool.
# Usage: scripts/python_test.sh [QORB_TOOL [PYTEST ARGS...]]   (default tool: build/default/tools/qorb/qorb)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${PYTHON_PACKAGES[@]}"

export QORB_TOOL="$(realpath "${1:-build/default/tools/qorb/qorb}")"
[ $# -gt 0 ] && shift  # the rest goes to pytest
[ -x "$QORB_TOOL" ] || { echo "no qorb tool at $QORB_TOOL: build qorb_cli first" >&2; exit 1; }

# Debian's /usr/bin/python3 is the interpreter its python3-* packages serve
# (a python3 earlier on PATH may be another one); the environment sees them.
venv="$PWD/build/python-venv"
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
if command -v ccache >/dev/null; then export CC="ccache g++" CCACHE_BASEDIR="$PWD"; fi
QORB_BUILD_JOBS="$(nproc)" "$venv/bin/python" -m pip install --quiet --no-build-isolation --no-deps --no-index ./python
cd python/tests
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
