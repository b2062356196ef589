#!/usr/bin/env bash
# The built plug-in inside a real DAW: Debian's Ardour 7, headless, with no
# sound card (its dummy backend) and no display, in a temporary HOME.
#
#   tests/daw/run.sh BUILD_DIR
#
# BUILD_DIR holds a finished build (vorlan.so, vorlan-render and
# tests/daw/daw_compare). The plug-in is installed into a temporary prefix
# and Ardour finds it there through LXVST_PATH, as a per-user install would.
# Checks, each failing the run:
#   1. Ardour's own scanner lists Vorlan as an instrument that can process
#      replacing, with its name and vendor;
#   2. a session made by a Lua script (a MIDI track with Vorlan, a region
#      of tests/daw/song.mid's notes) exports audio that is not silent and
#      matches vorlan-render's output for the same notes;
#   3. Transpose moved to +3 through Ardour's control plays the notes three
#      semitones up (it matches the renderer's output of the notes moved by
#      three, and not the unmoved one);
#   4. presets saved while Ardour has the plug-in switched off and loaded
#      while it is on (and the other way round) leave Ardour's enable switch
#      and the plug-in's own bypass in agreement;
#   5. parameter values survive a session save and reload.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)"
for f in "$build/vorlan.so" "$build/vorlan-render" "$build/tests/daw/daw_compare"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "daw: $f is missing (build first)"; exit 1; }
done

scanner="$(dpkg -L ardour | grep '/ardour-vst-scanner$' | head -n 1)"
[ -n "$scanner" ] || { echo "daw: Ardour's VST scanner is not installed"; exit 1; }
ardour_lib="$(dirname "$scanner")"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vorlan-daw.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
export LXVST_PATH="$tmp/prefix/lib/vst"

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
[ -f "$LXVST_PATH/vorlan.so" ] || { echo "daw: the install put no vorlan.so into $LXVST_PATH"; exit 1; }
# Ardour 7.3 takes a scanner's cache entry as valid only when its time (the
# scan's, in whole seconds) is later than the plug-in file's: a copy made in
# the same second as the scan would be left out as out of date. Installed
# packages are older than any scan; a fresh build's copy is dated back.
touch -d "@$(($(date +%s) - 2))" "$LXVST_PATH/vorlan.so"

failures=0
fail() {
  echo "daw: FAILED: $*"
  failures=$((failures + 1))
}

# Every Lua command must end with its "daw: done" line, whatever the exit status says.
# Ardour's own messages go to stderr, kept apart so that they cannot split
# the result lines.
session() {
  local log="$tmp/lua-$1.log" status=0
  timeout 180 ardour7-lua "$here/session.lua" "$@" >"$log" 2>"$log.err" || status=$?
  grep '^daw:' "$log" || true
  if [ "$status" != 0 ] || ! grep -q "^daw: done $1\$" "$log"; then
    echo "daw: ardour7-lua $1 ended with status $status; its output:"
    tail -n 30 "$log" "$log.err"
    return 1
  fi
}

# ---------------------------------------------------------------------------
echo "--- 1. Ardour's scanner"
LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  timeout 60 "$scanner" -f "$LXVST_PATH/vorlan.so" >"$tmp/scan.log" 2>&1 || {
  cat "$tmp/scan.log"
  fail "the scanner failed"
}
cache="$(grep -l "binary=\"$LXVST_PATH/vorlan.so\"" "$HOME"/.cache/ardour7/vst/*.v2i 2>/dev/null | head -n 1 || true)"
if [ -z "$cache" ]; then
  cat "$tmp/scan.log"
  fail "no cache entry for vorlan.so"
else
  entry="$(grep '<VST2Info ' "$cache")"
  echo "$entry"
  for attribute in 'name="Vorlan"' 'creator="Brookfen"' 'category="Instrument"' 'is_instrument="1"' \
                   'can_process_replace="1"' 'n_outputs="2"' 'n_midi_inputs="1"'; do
    grep -qF "$attribute" <<<"$entry" || fail "the cache entry lacks $attribute"
  done
fi

# An export preset for 32-bit float WAV files (Ardour ships a format but no preset for it).
mkdir -p "$HOME/.config/ardour7/export"
cp "$here/float-wav.preset" "$HOME/.config/ardour7/export/"

# The renderer's references: the song's notes as they are and moved by three.
session_dir="$tmp/session"
name=vorlan
ardour7-lua "$here/notes.lua" "$here/song.mid" "$tmp/notes.mid" 0 | grep '^daw:'
ardour7-lua "$here/notes.lua" "$here/song.mid" "$tmp/notes-up3.mid" 3 | grep '^daw:'
"$build/vorlan-render" --float -o "$tmp/reference.wav" "$tmp/notes.mid"
"$build/vorlan-render" --float -o "$tmp/reference-up3.wav" "$tmp/notes-up3.mid"
compare() { "$build/tests/daw/daw_compare" "$@"; }

# ---------------------------------------------------------------------------
echo "--- 2. a session plays the song as the renderer does"
session create "$session_dir" "$name" "$here/song.mid"
session export "$session_dir" "$name" "$tmp/plain.wav"
compare --at-most -60 "$tmp/plain.wav" "$tmp/reference.wav" || fail "the export does not match the renderer"

# ---------------------------------------------------------------------------
echo "--- 3. Transpose +3 through Ardour's control"
session set "$session_dir" "$name" 2 +3 | tee "$tmp/set.log"
grep -q '^daw: parameter 2 Transpose value 0.625000 range 0 1$' "$tmp/set.log" ||
  fail "Ardour's Transpose control is not the plug-in's 0..1 value at +3"
session export "$session_dir" "$name" "$tmp/up3.wav"
compare --at-most -60 "$tmp/up3.wav" "$tmp/reference-up3.wav" || fail "Transpose +3 does not play three semitones up"
compare --at-least -10 "$tmp/up3.wav" "$tmp/reference.wav" || fail "Transpose +3 plays the notes unmoved"

# ---------------------------------------------------------------------------
echo "--- 4. presets against Ardour's enable switch"
# The saved session holds both sides: Ardour's "Plugin Enable" control and
# the plug-in's own record (base64; byte 44 is its bypass).
agreement() {
  local file="$session_dir/$name.ardour" enable chunk bypass
  enable="$(grep -o '<Controllable name="Plugin Enable"[^>]*value="[0-9]*"' "$file" | grep -o 'value="[0-9]*"' | tr -dc 0-9)"
  chunk="$(sed -n 's:.*<chunk program="[0-9]*">\([^<]*\)</chunk>.*:\1:p' "$file" | head -n 1)"
  bypass="$(printf '%s' "$chunk" | base64 -d | od -An -tu1 -j44 -N1 | tr -dc 0-9)"
  echo "daw: Ardour's enable $enable, the plug-in's bypass $bypass (expected enable $1)"
  [ "$enable" = "$1" ] || fail "Ardour's enable is $enable, not $1"
  [ -n "$bypass" ] && [ "$bypass" = $((1 - $1)) ] || fail "Ardour's enable $enable but the plug-in's bypass $bypass"
}
session bypass "$session_dir" "$name" off
agreement 0
# The session saved so, loaded again.
session show "$session_dir" "$name"
agreement 0
session bypass "$session_dir" "$name" on
agreement 1
session export "$session_dir" "$name" "$tmp/after-presets.wav"
compare --at-most -60 "$tmp/after-presets.wav" "$tmp/reference-up3.wav" ||
  fail "after the preset round trips the plug-in does not play as before"

# ---------------------------------------------------------------------------
echo "--- 5. parameter values survive a save and reload"
session set "$session_dir" "$name" 0 0.5 1 1 | tee "$tmp/saved.log"
session show "$session_dir" "$name" | tee "$tmp/reloaded.log"
diff <(grep '^daw: parameter' "$tmp/saved.log") <(grep '^daw: parameter' "$tmp/reloaded.log") ||
  fail "the parameters changed across a save and reload"
grep -q '^daw: parameter 0 Volume value 0.500000' "$tmp/reloaded.log" || fail "Volume was not kept"
grep -q '^daw: parameter 1 VolumeDisplay value 1.000000' "$tmp/reloaded.log" || fail "VolumeDisplay was not kept"
grep -q '^daw: parameter 2 Transpose value 0.625000' "$tmp/reloaded.log" || fail "Transpose was not kept"
session export "$session_dir" "$name" "$tmp/reloaded.wav"
compare --gain 0.5 --at-most -60 "$tmp/reloaded.wav" "$tmp/reference-up3.wav" ||
  fail "the reloaded session does not play at half volume, three semitones up"

if [ "$failures" != 0 ]; then
  echo "daw: $failures checks failed"
  exit 1
fi
echo "daw: every check passed"
