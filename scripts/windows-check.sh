#!/usr/bin/env bash
# Builds qorb.dll for the 32-bit Windows host and for 64-bit Windows, checks
# the binary interface of both modules, then runs the 64-bit module in a real
# Windows process under Wine through the host simulator and compares every
# output value bit for bit with the same formula run through libqorb.so.
# Every check that cannot run fails the script; nothing is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

fail() {
  echo "windows check FAILED: $*" >&2
  exit 1
}

jobs=$(nproc)
work=build/windows-check
rm -rf "$work"
mkdir -p "$work"

echo "== building qorb.dll (32-bit and 64-bit) and the Linux library"
for preset in windows-x86 windows-x64; do
  cmake --preset "$preset" >"$work/configure-$preset.log" 2>&1 || { cat "$work/configure-$preset.log"; fail "configuring $preset"; }
  cmake --build --preset "$preset" -j"$jobs" >"$work/build-$preset.log" 2>&1 || { cat "$work/build-$preset.log"; fail "building $preset"; }
done
cmake --preset default >"$work/configure-default.log" 2>&1 || { cat "$work/configure-default.log"; fail "configuring default"; }
cmake --build --preset default -j"$jobs" --target qorb qorb_host_simulator >"$work/build-default.log" 2>&1 ||
  { cat "$work/build-default.log"; fail "building the Linux library and host simulator"; }

dll32=build/windows-x86/plugin/qorb.dll
dll64=build/windows-x64/plugin/qorb.dll
host64=build/windows-x64/tools/host_simulator/qorb_host_simulator.exe
host_linux=build/default/tools/host_simulator/qorb_host_simulator
lib_linux=build/default/plugin/libqorb.so
for file in "$dll32" "$dll64" "$host64" "$host_linux" "$lib_linux"; do
  [ -f "$file" ] || fail "$file was not built"
done

# The module the host loads: the right machine, RegisterTdxFunc as the one
# export at ordinal 1, and nothing imported but system DLLs.
check_module() {
  local dll=$1 format=$2 magic=$3 dump
  dump=$(objdump -p "$dll") || fail "objdump cannot read $dll"
  grep -q "file format $format\$" <<<"$dump" || fail "$dll is not $format"
  grep -Eq "^Magic[[:space:]]+$magic" <<<"$dump" || fail "$dll has not the optional header magic $magic"

  local rvas names
  rvas=$(grep -E '^[[:space:]]*\[ *[0-9]+\] \+base\[ *[0-9]+\]' <<<"$dump" || true)
  names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -E '^[[:space:]]+\[' || true)
  [ "$(grep -c . <<<"$rvas")" -eq 1 ] || fail "$dll exports $(grep -c . <<<"$rvas") addresses, not exactly one:"$'\n'"$rvas"
  grep -Eq '\+base\[ *1\]' <<<"$rvas" || fail "$dll: the export is not at ordinal 1: $rvas"
  [ "$(grep -c . <<<"$names")" -eq 1 ] && grep -Eq '^[[:space:]]*\[ *0\] RegisterTdxFunc$' <<<"$names" ||
    fail "$dll: exported names are not exactly RegisterTdxFunc:"$'\n'"$names"

  local imports dll_name
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
  [ -n "$imports" ] || fail "$dll imports nothing, which cannot be right"
  while read -r dll_name; do
    case "${dll_name,,}" in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
      *) fail "$dll imports $dll_name, which a plain Windows machine does not have" ;;
    esac
  done <<<"$imports"
  echo "$dll: $format, exports RegisterTdxFunc @1 only, imports $(tr '\n' ' ' <<<"$imports")"
}
echo "== binary interface"
check_module "$dll32" pei-i386 010b
check_module "$dll64" pei-x86-64 020b

# Every translation unit of the library must compute in SSE2 on the 32-bit
# target; x87 extended precision would change results.
commands=$(grep '"command"' build/windows-x86/compile_commands.json |
  grep -E '/(context|bars|strokes|segments|zones|plugin)/[^ ]*\.cpp"' || true)
total=$(grep -c . <<<"$commands" || true)
[ "$total" -gt 0 ] || fail "no compile commands of the library found for windows-x86"
exact=$(grep -e '-msse2' <<<"$commands" | grep -e '-mfpmath=sse' | grep -e '-ffp-contract=off' |
  grep -ve '-ffast-math' -ve '-Ofast' | grep -c . || true)
[ "$exact" -eq "$total" ] || fail "$((total - exact)) of $total library sources on windows-x86 lack SSE2-only exact float flags"
echo "windows-x86: all $total library sources compile with -msse2 -mfpmath=sse -ffp-contract=off"

# A formula as a chart would run it: load, fractals, strokes, segments,
# zones, the range fills, major segments and zones, under every stroke rule
# set. The simulator calls every table number the formula does not name
# after it; a number the table lacks would be left out, which fails below.
formula=$work/formula.txt
pass() {
  local strokeRule=$1 zoneRule=$2 zoneMode=$3 n
  echo "# stroke rule set $strokeRule, separation rule $zoneRule, zone mode $zoneMode"
  echo "95 high low close"
  for n in 15 16 17 18 19 93; do echo "$n high low close"; done
  echo "99 high low close"
  echo "1 high low close"
  for n in 20 21; do echo "$n high low close"; done
  echo "2 high $zoneRule $strokeRule"
  for n in 13 31 32; do echo "$n high low close"; done
  echo "3 high low 0"
  echo "12 high low close"
  echo "4 high low $zoneMode"
  for n in 5 6 7 8 9 10 11 14 33 34; do echo "$n high low close"; done
  echo "98 high low close"
  echo "4 high low $zoneMode"
  for n in 5 9 14 33 34; do echo "$n high low close"; done
  echo "3 high low 0"
  echo "22 high low close"
  echo "23 high low close"
  for n in 24 25 26 27 28 29 30 14 5 6 7 8 9 10 11 33 34; do echo "$n high low close"; done
}
{
  echo "# qorb host simulator formula"
  for rule in 0 1 2 3 4 5 6 7 8; do pass "$rule" $((rule % 4)) $((rule % 2)); done
  for zoneRule in 0 1 2; do pass 7 "$zoneRule" 0; done
  for zoneRule in 1 2 3; do pass 8 "$zoneRule" 1; done
  echo "# loads and strokes in one call; its series double as parameters"
  echo "94 high low close"
  for n in 13 31 32 3 12 4 9 22 23 28; do echo "$n high low close"; done
  echo "94 high low 7"
  echo "92 high low close"
  echo "96 high low close"
  echo "97 high low close"
} >"$formula"

prices=data/aapl-daily-2015-2017.csv
# Function 92 reads the local hour. Wine takes its time zone from the system's
# (/etc/localtime) and ignores TZ, so the Linux run and the clock check do too.
unset TZ
hour() { echo $((10#$(date +%H))); }

echo "== the formula through libqorb.so"
linux_hours=$(hour)
"$host_linux" "$lib_linux" "$prices" "$formula" "$work/linux.txt" 2>"$work/linux.log" ||
  { cat "$work/linux.log"; fail "the host simulator failed on libqorb.so"; }
linux_hours="$linux_hours $(hour)"

echo "== the formula through qorb.dll in a Windows process under Wine"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || echo /usr/lib/wine/wineserver64)
[ -x "$wine" ] || fail "no 64-bit Wine loader (wine64) found"
[ -x "$wineserver" ] || fail "no 64-bit wineserver found"
export WINEPREFIX=$PWD/$work/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
unset DISPLAY WAYLAND_DISPLAY
export WINESERVER=$wineserver WINELOADER=$wine
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

timeout -k 10 300 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 ||
  { tail -n 30 "$work/wineboot.log"; fail "creating the Wine prefix failed or timed out"; }
[ "$(readlink "$WINEPREFIX/dosdevices/z:")" = "/" ] || fail "the Wine prefix maps no drive Z: to /"
windows_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}
wine_hours=$(hour)
timeout -k 10 300 "$wine" "$(windows_path "$host64")" "$(windows_path "$dll64")" "$(windows_path "$prices")" \
  "$(windows_path "$formula")" "$(windows_path "$work/wine.txt")" >"$work/wine.log" 2>&1 ||
  { cat "$work/wine.log"; fail "the host simulator failed on qorb.dll under Wine"; }
wine_hours="$wine_hours $(hour)"
[ -s "$work/wine.txt" ] || fail "the host simulator under Wine wrote no output"

echo "== comparing bit for bit"
for run in linux wine; do
  grep -v '^92 ' "$work/$run.txt" >"$work/$run-without-clock.txt" || true
done
if ! cmp -s "$work/linux-without-clock.txt" "$work/wine-without-clock.txt"; then
  # Name the call and the first bar where each differing output parts.
  awk 'NR == FNR { linux[FNR] = $0; next }
       $0 != linux[FNR] {
         n = split(linux[FNR], a, " "); split($0, b, " ")
         for (k = 1; k <= n && a[k] == b[k]; k++) {}
         printf "line %d, call \"%s\" bar %d: linux %s, wine %s\n", FNR, substr($0, 1, index($0, ":") - 1), k - 4, a[k], b[k]
         if (++shown == 10) exit
       }' \
    "$work/linux-without-clock.txt" "$work/wine-without-clock.txt" >&2
  wc -l "$work/linux-without-clock.txt" "$work/wine-without-clock.txt" >&2
  fail "qorb.dll under Wine and libqorb.so differ (outputs in $work/linux.txt and $work/wine.txt)"
fi

# The whole table on both builds: the 42 numbers, each called at least once
# (the formula names most; the simulator appends the others), none of the
# formula's numbers left out.
expected_table=$(printf '%s\n' $(seq 1 34) $(seq 92 99) | sort -n | tr '\n' ' ')
for run in linux wine; do
  table=$(sed -n '1s/^table //p' "$work/$run.txt" | tr ' ' '\n' | grep . | sort -n | tr '\n' ' ')
  [ "$(wc -w <<<"$table")" -eq 42 ] || fail "$run: the table has $(wc -w <<<"$table") rows, not 42: $table"
  [ "$table" = "$expected_table" ] || fail "$run: the table holds $table, not $expected_table"
  for n in $table; do
    grep -q "^$n " "$work/$run.txt" || fail "$run: function $n is in the table but was never called"
  done
  ! grep 'not in the table, left out' "$work/$run.log" >&2 || fail "$run: the formula names numbers the table lacks"
done

# The clock: every value of a call is the local hour at the time of the run.
float_bits_of_hour() {
  local h=$1 e=0
  [ "$h" -eq 0 ] && { echo 00000000; return; }
  while (((h >> (e + 1)) > 0)); do e=$((e + 1)); done
  printf '%08x\n' $((((127 + e) << 23) | ((h - (1 << e)) << (23 - e))))
}
for run in linux wine; do
  hours_var=${run}_hours
  allowed=""
  for h in ${!hours_var}; do allowed="$allowed $(float_bits_of_hour "$h")"; done
  clock_lines=$(grep -c '^92 ' "$work/$run.txt" || true)
  [ "$clock_lines" -gt 0 ] || fail "$run: no call of function 92 (the local hour) in the output"
  while read -r line; do
    values=$(cut -d: -f2 <<<"$line" | tr ' ' '\n' | grep . | sort -u)
    [ "$(grep -c . <<<"$values")" -eq 1 ] && grep -qw "$values" <<<"$allowed" ||
      fail "$run: function 92 did not write the local hour (bits$allowed) into every bar: $(head -c 120 <<<"$values")"
  done < <(grep '^92 ' "$work/$run.txt")
done

rows=$(head -n 1 "$work/wine.txt" | wc -w)
calls=$(grep -Ec '^[0-9]+ ' "$work/wine.txt")
echo "windows check passed: $((rows - 1)) table functions, $calls calls on $(sed -n 's/^bars //p' "$work/wine.txt") bars, bit-identical"
