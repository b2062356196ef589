#!/bin/bash
# The live synth under CPU contention, against FluidSynth in the same
# conditions: a JACK server of its own (dummy backend, not realtime, 44.1
# kHz, PERIOD frames), the synth pinned to one core beside three busy loops
# on that core, a dense song (16 channels, 320 notes a second) played
#   vorlan-file      by vorlan-live FILE.mid
#   vorlan-live      by a JACK MIDI player into vorlan-live's input
#   fluidsynth-file  by fluidsynth's own file player (FluidR3_GM)
#   fluidsynth-live  by the same JACK MIDI player into fluidsynth's input
# one after the other, round after round, so that every case sees the same
# machine. Prints the xruns the server reported while the song played (from
# its first note to a second after its last) and their share of the
# song's periods, then each case's median. Figures only; nothing here
# passes or fails.
#
#   bench/live_load.sh [--build DIR] [--baseline DIR] [--rounds N] [--core C]
#                      [--busy N] [--period FRAMES] [--seconds S]
#                      [--cases "CASE ..."]
#
# --build    the build folder with vorlan-live and the bench programs
#            (default build)
# --baseline another build folder (an older vorlan-live): its two cases,
#            baseline-file and baseline-live, run beside vorlan's
# --rounds   runs of each case (default 3)
# --core     the core the synth and the busy loops share (default: the
#            last); the server and the player run on the core before it
# --busy     busy loops beside the synth (default 3)
# --period   frames per period (default 128)
# --seconds  length of the song (default 60)
# --cases    the cases to run, in this order (default all four)
#
# Needs: jackd2, fluidsynth, fluid-soundfont-gm, util-linux (taskset).
set -euo pipefail

build=build
baseline=
rounds=3
core=$(($(nproc) - 1))
busy=3
period=128
seconds=60
cases="vorlan-file vorlan-live fluidsynth-file fluidsynth-live"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; cases="vorlan-file baseline-file vorlan-live baseline-live fluidsynth-file fluidsynth-live"
                shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --period) period=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
live="$build/vorlan-live"
player="$build/bench/jack_song_player"
dense="$build/bench/dense_song"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
for f in "$live" "$player" "$dense" ${baseline:+"$baseline/vorlan-live"}; do
  [ -x "$f" ] || { echo "live_load: $f is missing (build first)" >&2; exit 2; }
done
for tool in jackd fluidsynth taskset jack_wait jack_lsp; do
  command -v "$tool" >/dev/null || { echo "live_load: $tool is not installed" >&2; exit 2; }
done
[ -f "$soundfont" ] || { echo "live_load: $soundfont is missing (fluid-soundfont-gm)" >&2; exit 2; }
other=$((core > 0 ? core - 1 : core + 1))

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vorlan-load.XXXXXX")"
pids=()
# Everything started here is stopped by its process id, politely; the
# server last, so that it gives up its slot.
stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
cleanup() {
  stop_all
  [ -n "${server_pid:-}" ] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

song="$tmp/dense.mid"
"$dense" "$song" "$seconds" 320 >/dev/null
song_periods=$((seconds * 44100 / period))

export JACK_DEFAULT_SERVER="vorlan-load-$$"
start_server() {
  taskset -c "$other" jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 44100 -p "$period" \
    >"$tmp/jackd.log" 2>&1 &
  server_pid=$!
  jack_wait -w -t 10 >/dev/null 2>&1 || { cat "$tmp/jackd.log" >&2; echo "live_load: no server" >&2; exit 2; }
}
stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
start_busy() {
  local i
  for i in $(seq "$busy"); do
    taskset -c "$core" sh -c 'while :; do :; done' &
    pids+=($!)
  done
}
wait_for_port() { # PATTERN (FluidSynth takes a while to load its font beside the busy loops)
  local i
  for i in $(seq 1200); do
    jack_lsp 2>/dev/null | grep -q "$1" && return 0
    sleep 0.1
  done
  echo "live_load: no JACK port $1" >&2
  return 1
}
# One run: the synth started beside the busy loops; a listener on its left
# output that counts the xruns from its first sound to a second after the
# song; with a MIDI input pattern, the song played into that input by the
# player, otherwise by the synth itself. Every case has the listener after
# the synth in the graph: a client downstream of a late one is late too,
# so the cases differ only in the synth and in where the song comes from.
run_synth() { # OUTPUT_PATTERN MIDI_PATTERN|- COMMAND...
  local output=$1 input=$2 synth listener port i
  shift 2
  taskset -c "$core" "$@" >"$tmp/synth.log" 2>&1 &
  synth=$!
  pids+=("$synth")
  wait_for_port "$output"
  port="$(jack_lsp | grep "$output" | head -n 1)"
  taskset -c "$other" "$player" --listen "$port" $((seconds + 1)) >"$tmp/count.txt" &
  listener=$!
  pids+=("$listener")
  if [ "$input" != - ]; then
    wait_for_port "$input"
    taskset -c "$other" "$player" "$song" "$(jack_lsp | grep "$input" | head -n 1)" >/dev/null
  else
    wait "$synth" || true
  fi
  # The count ends by itself a second after the song.
  for i in $(seq 300); do
    kill -0 "$listener" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$listener" 2>/dev/null || true
  wait "$listener" || true
  cat "$tmp/count.txt"
}

run_case() { # CASE
  start_server
  start_busy
  case "$1" in
    vorlan-file) run_synth '^vorlan:out_left' - "$live" --quiet "$song" ;;
    vorlan-live) run_synth '^vorlan:out_left' '^vorlan:midi_in' "$live" --quiet ;;
    baseline-file) run_synth '^vorlan:out_left' - "$baseline/vorlan-live" --quiet "$song" ;;
    baseline-live) run_synth '^vorlan:out_left' '^vorlan:midi_in' "$baseline/vorlan-live" --quiet ;;
    fluidsynth-file) run_synth '^fluidsynth[^:]*:left' - fluidsynth -a jack -m jack -j -i -q -r 44100 "$soundfont" "$song" ;;
    # Its shell server (on a port of this run's own) keeps it running without a file.
    fluidsynth-live) run_synth '^fluidsynth[^:]*:left' '^fluidsynth[^:]*:midi' fluidsynth -a jack -m jack -j -i -q -s \
                       -o shell.port=$((20000 + $$ % 20000)) -r 44100 "$soundfont" ;;
    *) echo "live_load: unknown case $1" >&2; exit 2 ;;
  esac
  stop_all
  stop_server
}

echo "# $(nproc) cores, synth and $busy busy loops on core $core, server on core $other;" \
  "$period frames at 44100 Hz, a ${seconds}-s song of $((seconds * 320)) notes ($song_periods periods)"
printf '%-6s %-16s %8s %8s\n' round case xruns share
declare -A results
for round in $(seq "$rounds"); do
  for c in $cases; do
    run_case "$c" >"$tmp/case.txt"
    line="$(grep '^xruns' "$tmp/case.txt" | tail -n 1 || true)"
    x="$(awk '{ print $2 }' <<<"$line")"
    [ -n "$x" ] || { echo "live_load: $c reported nothing" >&2; x=NA; }
    results[$c]+="$x "
    printf '%-6s %-16s %8s %7.1f%%\n' "$round" "$c" "$x" "$(awk -v x="$x" -v p="$song_periods" 'BEGIN { print 100 * x / p }')"
  done
done
echo "# median of $rounds rounds"
for c in $cases; do
  median="$(tr ' ' '\n' <<<"${results[$c]}" | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
  printf '%-16s %8s %7.1f%%   (%s)\n' "$c" "$median" "$(awk -v x="$median" -v p="$song_periods" 'BEGIN { print 100 * x / p }')" \
    "${results[$c]% }"
done
