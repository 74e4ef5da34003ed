#!/usr/bin/env bash
# Mutation run: applies each one-line fault of scripts/mutations.txt to the
# analysis, one at a time, in a scratch copy of this working tree, rebuilds the
# unit tests and runs them. A mutation the tests fail on is killed; one they
# pass on survived and names a rule no test guards. Run by hand (it takes a
# while: one rebuild of the changed source and a relink per mutation).
#
#   bash scripts/mutate.sh                 # every mutation of the list
#   bash scripts/mutate.sh gap- minmerged  # only those whose name contains a word
#
# The scratch copy lives in $QORB_MUTATE_DIR (default /tmp/qorb-mutate-$USER)
# and keeps its build between runs; the checkout itself is never touched.
# The table goes to stdout and to $QORB_MUTATE_DIR/result.txt. Exit status 1
# when a mutation survived or one could not be applied or built.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
list=$source/scripts/mutations.txt
scratch=${QORB_MUTATE_DIR:-/tmp/qorb-mutate-${USER:-$(id -un)}}
jobs=${QORB_MUTATE_JOBS:-2}
tests=qorb_unit_tests

fail() {
  echo "mutate: $*" >&2
  exit 2
}
[ -f "$list" ] || fail "no list $list"

echo "== scratch copy in $scratch"
rm -rf "$scratch/src"
mkdir -p "$scratch/src"
# Every file gets a fresh modification time, so nothing built from a mutated
# source by an earlier (or interrupted) run survives; ccache keeps it quick.
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$scratch/src" -m -xf -
build=$scratch/build
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$scratch
fi
cmake -S "$scratch/src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORB_BUILD_TOOLS=OFF \
  -DQORB_BUILD_HOST_SIMULATOR=OFF "${launcher[@]}" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; fail "configuring the scratch copy"; }

build_and_test() {  # $1: log file; status 0 pass, 1 test failure, 2 build failure
  cmake --build "$build" --target "$tests" -j"$jobs" >"$1" 2>&1 || return 2
  (cd "$build/tests" && timeout 600 "./$tests" --gtest_brief=1) >>"$1" 2>&1 || return 1
}

echo "== unmutated: the tests must pass"
status=0
build_and_test "$scratch/baseline.log" || status=$?
[ "$status" -eq 0 ] || { tail -n 40 "$scratch/baseline.log"; fail "the unmutated copy does not pass (status $status)"; }

# Applies one mutation: the text must occur exactly once.
apply() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
root, file, find, replace = sys.argv[1:5]
find, replace = find.replace("\\n", "\n"), replace.replace("\\n", "\n")
path = f"{root}/{file}"
text = open(path, encoding="utf-8").read()
count = text.count(find)
if count != 1:
    sys.exit(f"{file}: the text to replace occurs {count} times, not once")
open(path, "w", encoding="utf-8").write(text.replace(find, replace))
PY
}

result=$scratch/result.txt
printf '%-32s %-28s %-9s %-15s %s\n' mutation file result origin "failing tests" | tee "$result"
survivors=0
problems=0
while IFS=$'\t' read -r -u 3 name file find replace origin; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  if [ $# -gt 0 ]; then
    wanted=0
    for word in "$@"; do [[ "$name" == *"$word"* ]] && wanted=1; done
    [ "$wanted" -eq 1 ] || continue
  fi
  log=$scratch/$name.log
  cp "$scratch/src/$file" "$scratch/unmutated"
  if ! apply "$scratch/src" "$file" "$find" "$replace" 2>"$log"; then
    printf '%-32s %-28s %-9s %-15s %s\n' "$name" "$file" "NOT-FOUND" "$origin" "$(head -c 100 "$log")" |
      tee -a "$result"
    problems=$((problems + 1))
    continue
  fi
  status=0
  build_and_test "$log" || status=$?
  # Copied back with a new modification time, so the next build recompiles it.
  cp "$scratch/unmutated" "$scratch/src/$file"
  touch "$scratch/src/$file"
  case $status in
    0) verdict=SURVIVED; survivors=$((survivors + 1)); failing="-" ;;
    1) verdict=killed
       failing=$(grep -E '^\[  FAILED  \] [A-Za-z]' "$log" | sed 's/^\[  FAILED  \] //; s/ (.*//; s/,.*//' |
         sort -u | tr '\n' ' ')
       [ -n "$failing" ] || failing="(crash or timeout, see $log)" ;;
    *) verdict=NO-BUILD; problems=$((problems + 1)); failing="see $log" ;;
  esac
  printf '%-32s %-28s %-9s %-15s %s\n' "$name" "$file" "$verdict" "$origin" "$failing" | tee -a "$result"
done 3<"$list"

echo "== $survivors survived, $problems could not be applied or built; table in $result"
[ "$survivors" -eq 0 ] && [ "$problems" -eq 0 ]
