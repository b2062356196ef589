#!/usr/bin/env bash
# The built plug-in inside a real DAW: Debian's Ardour 7, headless, with no
# sound card (its dummy backend) and no display, in a temporary HOME.
#
#   tests/daw/run.sh BUILD_DIR
#   tests/daw/run.sh --expect-fail PLUGIN BUILD_DIR
#
# BUILD_DIR holds a finished build (vorlan.so, vorlan-render and the tools
# in tests/daw). The plug-in is installed into a temporary prefix and Ardour
# finds it there through LXVST_PATH, as a per-user install would. The song
# (tests/daw/song.lua writes it with what it must sound like) carries
# program changes, controllers, pitch bend and a GM System On; the session
# automates Volume and Transpose; two short songs follow. Checks, each
# failing the run:
#   1. Ardour's own scanner lists Vorlan as an instrument that can process
#      replacing, with its name and vendor;
#   2. the session's export matches vorlan-render's output for the events
#      Ardour plays (all but the System Exclusive message, which Ardour 7
#      keeps from VST 2 plug-ins), and differs clearly from the notes alone
#      and from the song at another program; on the export itself, and on
#      the renderer's output of the whole song, a listener's checks hold:
#      each program, volume, expression, pan, pitch bend, modulation,
#      sustain, automation and reset step is heard as it should be;
#   3. Transpose moved to +3 through Ardour's control plays the notes three
#      semitones up (it matches the renderer's output of the notes moved by
#      three, and not the unmoved one);
#   4. presets saved while Ardour has the plug-in switched off and loaded
#      while it is on (and the other way round) leave Ardour's enable switch
#      and the plug-in's own bypass in agreement;
#   5. parameter values survive a session save and reload;
#   6. Transpose automated along a ramp (Ardour glides through every value
#      between the points) moves the notes struck along it by whole
#      semitones, and cuts none of them;
#   7. playback from bar 3 plays the song's events from bar 3 on and
#      nothing before (Ardour 7 chases nothing): a part set up again at
#      bar 3 plays as set up, and so does one whose program and pan were
#      sent to the track before the start.
# Exit status 0 when every check passed, 1 when one failed, 2 when the
# stage itself could not run (Ardour missing or failing, a build file
# missing).
#
# With --expect-fail the plug-in under test, in Ardour and in vorlan-render
# alike, is PLUGIN instead of the build's vorlan.so, and the run must fail:
# exit status 0 when a check failed, 1 when every check passed. For the
# stage's own test with build/tests/daw/vorlan-notes-only.so (the real
# plug-in behind a filter that passes only notes). With DAW_KEEP=1 the
# temporary folder (session, exports, logs) is left behind.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
plugin=
if [ "${1:-}" = --expect-fail ]; then
  plugin="$(realpath "${2:?usage: run.sh --expect-fail PLUGIN BUILD_DIR}")"
  shift 2
fi
build="$(cd "${1:?usage: run.sh [--expect-fail PLUGIN] BUILD_DIR}" && pwd)"
for f in "$build/vorlan.so" "$build/vorlan-render" "$build/tests/daw/daw_compare" "$build/tests/daw/daw_measure" \
         ${plugin:+"$plugin"}; do
  [ -f "$f" ] || { echo "daw: $f is missing (build first)"; exit 2; }
done
# A wrapper under test finds the real plug-in here.
export VORLAN_WRAPPED_PLUGIN="${VORLAN_WRAPPED_PLUGIN:-$build/vorlan.so}"

scanner="$(dpkg -L ardour | grep '/ardour-vst-scanner$' | head -n 1)"
[ -n "$scanner" ] || { echo "daw: Ardour's VST scanner is not installed"; exit 2; }
ardour_lib="$(dirname "$scanner")"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vorlan-daw.XXXXXX")"
trap '[ -n "${DAW_KEEP:-}" ] || rm -rf "$tmp"' EXIT
export HOME="$tmp/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
export LXVST_PATH="$tmp/prefix/lib/vst"

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null || { echo "daw: cmake --install failed"; exit 2; }
[ -f "$LXVST_PATH/vorlan.so" ] || { echo "daw: the install put no vorlan.so into $LXVST_PATH"; exit 2; }
if [ -n "$plugin" ]; then
  echo "daw: the plug-in under test is $plugin"
  cp "$plugin" "$LXVST_PATH/vorlan.so"
fi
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

# Every Lua command must end with its "daw: done" line, whatever the exit
# status says; one that does not ends the stage. Ardour's own messages go
# to stderr, kept apart so that they cannot split the result lines.
session() {
  local log="$tmp/lua-$1.log" status=0
  timeout 180 ardour7-lua "$here/session.lua" "$@" >"$log" 2>"$log.err" || status=$?
  grep '^daw:' "$log" || true
  if [ "$status" != 0 ] || ! grep -q "^daw: done $1\$" "$log"; then
    echo "daw: ardour7-lua $1 ended with status $status; its output:"
    tail -n 30 "$log" "$log.err"
    exit 2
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

# The song, what it must sound like, and the renderer's references (the
# plug-in under test in both hosts), all at the plug-in's own level and dry,
# as a host that does not ask for the effects hears it.
song="$tmp/song"
mkdir -p "$song"
ardour7-lua "$here/song.lua" "$song" 2>"$tmp/song.err" | grep '^daw:' || { cat "$tmp/song.err"; exit 2; }
for reference in song reference notes program up3 chase-bar3; do
  "$build/vorlan-render" -q --effects off --gain 0 --float --plugin "$LXVST_PATH/vorlan.so" -o "$tmp/$reference.wav" \
    "$song/$reference.mid" || { echo "daw: vorlan-render failed on $reference.mid"; exit 2; }
done
session_dir="$tmp/session"
name=vorlan
compare() { "$build/tests/daw/daw_compare" "$@"; }
measure() { "$build/tests/daw/daw_measure" "$@"; }

# ---------------------------------------------------------------------------
echo "--- 2. a session plays the song as the renderer does, and as it should sound"
session create "$session_dir" "$name" "$song/song.mid"
session automate "$session_dir" "$name" "$song/song-automation.txt"
session export "$session_dir" "$name" "$tmp/plain.wav"
compare --volume "$song/song-automation.txt" --at-most -60 "$tmp/plain.wav" "$tmp/reference.wav" ||
  fail "the export does not match the renderer"
compare --at-least -10 "$tmp/plain.wav" "$tmp/notes.wav" || fail "the export sounds like the notes alone"
compare --at-least -10 "$tmp/plain.wav" "$tmp/program.wav" || fail "the export sounds like the song at another program"
compare --volume "$song/song-automation.txt" --at-least -20 "$tmp/plain.wav" "$tmp/song.wav" ||
  fail "the export plays the GM System On, which Ardour 7 does not pass to VST 2 plug-ins (README, "In Ardour")"
echo "daw: the export, checked by ear"
measure --skip sysex "$song/song-checks.txt" "$tmp/plain.wav" || fail "the export does not sound as the song should"
echo "daw: the renderer's output of the whole song, checked by ear"
measure --skip automation "$song/song-checks.txt" "$tmp/song.wav" || fail "the renderer does not play the song as it should sound"

# ---------------------------------------------------------------------------
echo "--- 3. Transpose +3 through Ardour's control"
session set "$session_dir" "$name" 0 1 2 +3 | tee "$tmp/set.log"
grep -q '^daw: parameter 2 Transpose value 0.625000 range 0 1 step 0.041667 steps 25$' "$tmp/set.log" ||
  fail "Ardour's Transpose control is not the plug-in's 0..1 value at +3, in 24 steps of a semitone"
session export "$session_dir" "$name" "$tmp/up3-export.wav"
compare --at-most -60 "$tmp/up3-export.wav" "$tmp/up3.wav" || fail "Transpose +3 does not play three semitones up"
compare --at-least -10 "$tmp/up3-export.wav" "$tmp/reference.wav" || fail "Transpose +3 plays the notes unmoved"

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
compare --at-most -60 "$tmp/after-presets.wav" "$tmp/up3.wav" ||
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
compare --gain 0.5 --at-most -60 "$tmp/reloaded.wav" "$tmp/up3.wav" ||
  fail "the reloaded session does not play at half volume, three semitones up"

# ---------------------------------------------------------------------------
echo "--- 6. Transpose automation moves in whole semitones"
# Ardour glides along a ramp of Transpose, a new value every block; the
# notes struck along it must each sound at a whole semitone, uncut.
session create "$tmp/ramp" ramp "$song/ramp.mid"
session automate "$tmp/ramp" ramp "$song/ramp-automation.txt"
session export "$tmp/ramp" ramp "$tmp/ramp.wav"
measure "$song/ramp-checks.txt" "$tmp/ramp.wav" || fail "Transpose automation does not move in whole semitones"

# ---------------------------------------------------------------------------
echo "--- 7. playback from bar 3"
# Ardour sends nothing of what lies before the start; the part set up again
# at bar 3 plays as set up, and so does the other once its program and pan
# reach the track before the start (README, "In Ardour").
session create "$tmp/chase" chase "$song/chase.mid"
session export "$tmp/chase" chase "$tmp/chase.wav" 176400
compare --at-most -60 "$tmp/chase.wav" "$tmp/chase-bar3.wav" ||
  fail "playback from bar 3 is not the song's events from bar 3 on"
measure --skip patched "$song/chase-checks.txt" "$tmp/chase.wav" || fail "playback from bar 3 does not sound as expected"
session export "$tmp/chase" chase "$tmp/chase-patched.wav" 176400 c0 49 b0 0a 00
measure --skip plain "$song/chase-checks.txt" "$tmp/chase-patched.wav" ||
  fail "a program change sent to the track before the start does not hold"

if [ -n "$plugin" ]; then
  if [ "$failures" != 0 ]; then
    echo "daw: $failures checks failed, as they must with $plugin"
    exit 0
  fi
  echo "daw: every check passed with $plugin, which must fail"
  exit 1
fi
if [ "$failures" != 0 ]; then
  echo "daw: $failures checks failed"
  exit 1
fi
echo "daw: every check passed"
