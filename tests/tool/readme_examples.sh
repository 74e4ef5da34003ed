#!/usr/bin/env bash
# Runs every "$ qorb ..." example of the README with the built binary and
# checks that it prints what the README shows (standard output and error
# together), and that the files it writes under docs/ are the committed ones.
# Usage: readme_examples.sh QORB_BINARY SOURCE_DIR
set -uo pipefail
binary=$(realpath "$1")
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tests" "$work/docs"
cp -r "$source_dir/data" "$work/data"
cp -r "$source_dir/tests/data" "$work/tests/data"

# Each fenced block with "$ " lines: the commands, and what they print.
awk -v dir="$work/examples" '
  /^```/ { if (inBlock) { inBlock = 0; if (hasCommand) block++ } else { inBlock = 1; hasCommand = 0; started = 0 } next }
  inBlock && /^\$ qorb / { hasCommand = 1; print substr($0, 3) > (dir "." block + 0 ".commands"); started = 1; next }
  inBlock && started { print > (dir "." block + 0 ".expected") }
' "$source_dir/README.md"

failed=0
count=0
for commands in "$work"/examples.*.commands; do
  expected=${commands%.commands}.expected
  [ -f "$expected" ] || : > "$expected"
  actual=${commands%.commands}.actual
  (
    cd "$work" || exit 1
    qorb() { "$binary" "$@"; }
    while IFS= read -r command; do
      eval "$command" 2>&1
    done < "$commands"
  ) > "$actual"
  count=$((count + 1))
  if ! diff -u "$expected" "$actual"; then
    echo "README example differs: $(head -1 "$commands")"
    failed=1
  fi
done
for written in "$work"/docs/*; do
  [ -e "$written" ] || continue
  if ! cmp -s "$written" "$source_dir/docs/$(basename "$written")"; then
    echo "docs/$(basename "$written") is not what the README example writes; regenerate it"
    failed=1
  fi
done
[ "$count" -gt 0 ] || { echo "no README examples found"; exit 1; }
echo "$count README example blocks checked"
exit $failed
