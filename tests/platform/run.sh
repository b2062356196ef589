#!/usr/bin/env bash
# The Windows stage: cross-builds build-win64 (vorlan.dll, the test programs)
# with mingw-w64, builds the 32-bit plug-in and renderer (build-win32; Debian's
# 64-bit Wine cannot run them, so they are a compile check), and runs every
# Windows test program under Wine in a throw-away prefix, each program as one
# process. Programs named *_console_test get a terminal on stderr, which Wine
# turns into a Windows console. Then it makes the .zip for Windows users with
# CPack and renders under Wine with the renderer unpacked from it.
#   tests/platform/run.sh            # from anywhere in the tree
# Environment: VORLAN_JOBS (parallel build jobs, default 8).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${VORLAN_JOBS:-8}
packages=(cmake g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 googletest)

stamp() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(stamp)" 'BEGIN { printf "%.1f s", b - a }'; }

t0=$(stamp)
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  need=()
  for pkg in "${packages[@]}"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
  done
  if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  fi
fi
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$wine" ] || { echo "windows: Wine not found (apt-get install -y wine64)" >&2; exit 1; }
echo "windows: tools ready in $(since "$t0")"

# Headless Wine in its own prefix, removed afterwards.
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vorlan-wine.XXXXXX")
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
t1=$(stamp)
"$wine" wineboot -i >/dev/null 2>&1 || true
"$wineserver" -p >/dev/null 2>&1 || true # keep it up between the test programs
echo "windows: Wine prefix ready in $(since "$t1")"

t2=$(stamp)
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVORLAN_BUILD_BENCH=OFF >/dev/null
cmake --build build-win64 -j"$jobs"
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVORLAN_BUILD_TESTS=OFF -DVORLAN_BUILD_BENCH=OFF >/dev/null
cmake --build build-win32 -j"$jobs" --target vorlan vorlan-render
for binary in build-win32/vorlan.dll build-win32/vorlan-render.exe; do
  i686-w64-mingw32-objdump -f "$binary" | grep -q 'file format pei-i386' ||
    { echo "windows: $binary is no 32-bit Windows binary" >&2; exit 1; }
done
echo "windows: built build-win64 and the 32-bit plug-in and renderer in $(since "$t2")"

# run_program PROGRAM: runs one test program, its report to PROGRAM.log.
run_program() {
  case "$1" in
    *_console_test.exe)
      # stderr on a terminal (script(1) makes one), the report in the log.
      script -qec "$(printf '%q ' "$wine" "$1" --gtest_brief=1) > $(printf '%q' "$1.log")" /dev/null \
        </dev/null >/dev/null 2>&1 || return 1
      # A skip here means the console never came: that is a failure.
      ! grep -q '^\[  SKIPPED \]' "$1.log" ;;
    *) "$wine" "$1" --gtest_brief=1 > "$1.log" 2>&1 ;;
  esac
}

t3=$(stamp)
programs=0
passed=0
failed=0
while IFS= read -r program; do
  programs=$((programs + 1))
  name=${program#build-win64/}
  if run_program "$program"; then status=ok; else status=FAIL; fi
  # A lost connection to the Wine server is Wine's failure, not the program's:
  # start the server again and give the program one more run.
  if [ "$status" = FAIL ] && grep -q "wine client error" "$program.log"; then
    echo "windows: Wine server lost during $name; running it again"
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -p >/dev/null 2>&1 || true
    if run_program "$program"; then status=ok; else status=FAIL; fi
  fi
  sed -i "s/\r$//" "$program.log" # Wine writes Windows line ends
  # A program that crashes under Wine can still exit with status 0 once
  # Wine's debugger has printed the crash: it passed only if GoogleTest's
  # closing line is there and Wine reported no unhandled exception.
  if [ "$status" = ok ] && { ! grep -q '^\[==========\] [0-9]* tests\? from .* ran\.' "$program.log" ||
                             grep -q '^wine: Unhandled' "$program.log"; }; then
    status=FAIL
  fi
  ok=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$program.log" | tail -1)
  bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:$/\1/p' "$program.log" | tail -1)
  ok=${ok:-0}
  bad=${bad:-0}
  # A program that failed without a test failing (a crash, a load error) counts once.
  if [ "$status" = FAIL ] && [ "$bad" -eq 0 ]; then bad=1; fi
  passed=$((passed + ok))
  failed=$((failed + bad))
  echo "windows: $status $name ($ok passed, $bad failed)"
  [ "$status" = ok ] || cat "$program.log"
done < <(find build-win64/tests -name '*_test.exe' | sort)
echo "windows: $programs test programs ran in $(since "$t3"); whole stage $(since "$t0")"
if [ "$programs" -eq 0 ] || [ $((passed + failed)) -eq 0 ]; then
  echo "windows: no test ran" >&2
  exit 1
fi
echo "windows: $passed passed, $failed failed"

# The archive for Windows users, as CPack makes it from build-win64: exactly
# the DLL, the renderer, the licence and the README in one folder, and the
# renderer unpacked from it renders under Wine the bytes the build's own does.
t4=$(stamp)
zip_failures=0
zip_fail() {
  echo "windows: FAILED: zip: $*"
  zip_failures=$((zip_failures + 1))
}
rm -f build-win64/vorlan-*.zip
(cd build-win64 && cpack -G ZIP >/dev/null)
zips=(build-win64/vorlan-*-windows-x64.zip)
unpacked="$WINEPREFIX/unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$root/${zips[0]}")
folders=("$unpacked"/*)
listing=$(cd "${folders[0]}" && find . -type f | sort | tr '\n' ' ')
[ "${#folders[@]}" = 1 ] && [ "$listing" = "./LICENSE.txt ./README.txt ./vorlan-render.exe ./vorlan.dll " ] ||
  zip_fail "$(basename "${zips[0]}") holds $(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')"
scratch="$WINEPREFIX/render"
mkdir -p "$scratch"
cp tests/daw/song.mid "$scratch/song.mid"
for renderer in "$root/build-win64/vorlan-render.exe" "${folders[0]}/vorlan-render.exe"; do
  label=$([ "$renderer" = "$root/build-win64/vorlan-render.exe" ] && echo build || echo zip)
  (cd "$scratch" && "$wine" "$renderer" -q -o "$label-demo.wav" && "$wine" "$renderer" -q -o "$label-song.wav" song.mid) \
    >/dev/null 2>&1 || zip_fail "$label: vorlan-render.exe failed under Wine"
done
for name in demo song; do
  [ -s "$scratch/zip-$name.wav" ] && cmp -s "$scratch/build-$name.wav" "$scratch/zip-$name.wav" ||
    zip_fail "the unpacked renderer's $name.wav differs from the build's"
done
grep -q "^Copyright (c) " "${folders[0]}/LICENSE.txt" || zip_fail "LICENSE.txt has no copyright line"
[ "$zip_failures" -eq 0 ] && echo "windows: $(basename "${zips[0]}") checked in $(since "$t4")"
[ "$failed" -eq 0 ] && [ "$zip_failures" -eq 0 ]
