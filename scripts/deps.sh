# Sourced by the other scripts: installs Debian packages that are missing.
# Usage: need_packages pkg...
need_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "need root to install ${missing[*]} (or install them yourself)" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# npm for the tool's interactive chart: the build installs the charting library
# with `npm ci`. Debian's nodejs package comes without npm (its own package),
# NodeSource's includes it: only ask for the packages when there is no npm.
need_npm() {
  command -v npm >/dev/null 2>&1 || need_packages nodejs npm
}

# What the browser test of the interactive chart needs (with need_npm):
# Debian's Chromium, driven headless by playwright-core from npm.
WEB_PACKAGES=(chromium)

# What building the library, the tool and the tests needs (cpp-httplib, found
# through pkg-config, for the web server of `qorb serve`).
BASE_PACKAGES=(cmake make g++ libgtest-dev libgmock-dev libcli11-dev libfmt-dev libcpp-httplib-dev pkg-config)

# What the Windows build and its check under Wine need: the MinGW-w64 cross
# compilers for the 32-bit host and for 64-bit, and the 64-bit Wine loader.
WINDOWS_PACKAGES=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64)

# What the benchmarks (bench/, the `bench` preset and the CI smoke run) need.
BENCH_PACKAGES=(libbenchmark-dev)

# What scripts/bench_market.sh needs beyond the build: GNU time for the peak memory.
MARKET_BENCH_PACKAGES=(time)

# What the sanitizer build and the fuzzer need (clang with its sanitizer and libFuzzer runtimes).
SANITIZER_PACKAGES=(clang libclang-rt-14-dev)

# What measuring the source coverage of fuzz inputs needs (llvm-profdata, llvm-cov).
COVERAGE_PACKAGES=(clang libclang-rt-14-dev llvm)

# What building, installing and testing the Python package (python/) needs:
# Debian's interpreter with its headers, pybind11, setuptools and pip, and the
# libraries the package and its tests use.
PYTHON_PACKAGES=(python3-dev python3-venv python3-pip python3-setuptools python3-pybind11 pybind11-dev
                 python3-numpy python3-pandas python3-matplotlib python3-distributed python3-pytest libfmt-dev)
