#!/bin/bash
# Renders the openttd-openmsx corpus (31 General MIDI songs) with vorlan-render
# and with WildMIDI, TiMidity++ (TimGM6mb, no effects) and FluidSynth
# (FluidR3_GM), interleaved song by song so that every renderer sees the same
# machine, and prints each one's realtime factor (music seconds over CPU
# seconds, user + system of the whole process) and the ratios of CPU time.
# Figures only; nothing here passes or fails.
#
#   bench/render_corpus.sh [--render PATH] [--render-args ARGS] [--baseline PATH]
#                          [--baseline-args ARGS] [--rounds N] [--songs N]
#
# --render    the vorlan-render to measure (default: build/vorlan-render)
# --render-args   options for it, e.g. "--gain 0": the plug-in's own level in
#             one pass, like a build from before --gain (the default,
#             --gain auto, adds a measuring pass)
# --baseline  another vorlan-render (an older build) measured alongside
# --baseline-args options for the baseline
# --rounds    renders of each song per renderer; the fastest counts (default 1)
# --songs     only the first N songs
#
# Needs: openttd-openmsx wildmidi libwildmidi-config (its patches, freepats)
# timidity timgm6mb-soundfont fluidsynth fluid-soundfont-gm sox time (Debian
# packages). Without libwildmidi-config WildMIDI writes no file.
set -euo pipefail

render=build/vorlan-render
render_args=
baseline=
baseline_args=
rounds=1
limit=0
while [ $# -gt 0 ]; do
  case "$1" in
    --render) render=$2; shift 2 ;;
    --render-args) render_args=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --baseline-args) baseline_args=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --songs) limit=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

timgm=/usr/share/sounds/sf2/TimGM6mb.sf2
fluidr3=/usr/share/sounds/sf2/FluidR3_GM.sf2
for f in "$render" /usr/bin/time /usr/bin/wildmidi /etc/wildmidi/wildmidi.cfg /usr/bin/timidity /usr/bin/fluidsynth \
         /usr/bin/soxi "$timgm" "$fluidr3"; do
  [ -e "$f" ] || { echo "missing: $f" >&2; exit 2; }
done
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "missing: $baseline" >&2; exit 2; }

mapfile -t songs < <(dpkg -L openttd-openmsx | grep '\.mid$' | sort)
[ "${#songs[@]}" -gt 0 ] || { echo "no songs: is openttd-openmsx installed?" >&2; exit 2; }
[ "$limit" -gt 0 ] && songs=("${songs[@]:0:$limit}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=(vorlan)
[ -n "$baseline" ] && names+=(baseline)
names+=(wildmidi timidity fluidsynth)

# One render of song $2 by renderer $1 into $work/out.wav.
run() {
  local out=$work/out.wav
  rm -f "$out"
  case "$1" in
    vorlan) "$render" $render_args -o "$out" "$2" ;;
    baseline) "$baseline" $baseline_args -o "$out" "$2" ;;
    wildmidi) wildmidi -o "$out" "$2" ;;
    timidity) timidity -x "soundfont $timgm" -EFreverb=d -EFchorus=d -EFdelay=d -Ow -o "$out" "$2" ;;
    fluidsynth) fluidsynth -ni -q -F "$out" -r 44100 "$fluidr3" "$2" ;;
  esac
}

declare -A cpu music
for n in "${names[@]}"; do cpu[$n]=0; music[$n]=0; done

for song in "${songs[@]}"; do
  for n in "${names[@]}"; do
    best=
    for ((r = 0; r < rounds; ++r)); do
      /usr/bin/time -o "$work/time" -f "%U %S" bash -c "$(declare -f run); render='$render' render_args='$render_args' baseline='$baseline' baseline_args='$baseline_args' timgm='$timgm' fluidr3='$fluidr3' work='$work' run $n '$song'" >/dev/null 2>&1
      t=$(awk '{ printf "%.3f", $1 + $2 }' "$work/time")
      best=$(awk -v a="${best:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
    done
    seconds=$(soxi -D "$work/out.wav")
    cpu[$n]=$(awk -v a="${cpu[$n]}" -v b="$best" 'BEGIN { print a + b }')
    music[$n]=$(awk -v a="${music[$n]}" -v b="$seconds" 'BEGIN { print a + b }')
  done
  printf '.' >&2
done
printf '\n' >&2

printf '%d songs, %d round(s) each, interleaved\n' "${#songs[@]}" "$rounds"
printf '%-11s %10s %10s %10s %14s\n' renderer music_s cpu_s realtime "cpu/vorlan"
for n in "${names[@]}"; do
  awk -v n="$n" -v m="${music[$n]}" -v c="${cpu[$n]}" -v v="${cpu[vorlan]}" \
    'BEGIN { printf "%-11s %10.1f %10.2f %9.1fx %13.2fx\n", n, m, c, m / c, c / v }'
done
