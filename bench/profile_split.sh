#!/bin/bash
# Profiles vorlan-render on two corpus songs and the built-in demo with
# `perf record -g` and prints the share of each part of the path: voice
# kernels, envelopes, mixing and pan, note set-up, allocation, the plug-in
# layer, the renderer and file writing. Figures only.
#
#   bench/profile_split.sh [BUILD_DIR]    (default: build; a Release build,
#                                          best configured with -DCMAKE_CXX_FLAGS=-g)
# Needs: linux-perf openttd-openmsx (Debian packages).
set -euo pipefail
build=${1:-build}
songs=/usr/share/games/openttd/baseset/openmsx
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
perf record -F 2000 -g -o "$work/perf.data" -- bash -c "
  '$build/vorlan-render' -o '$work/a.wav' '$songs/5432gone_redfarn.mid'
  '$build/vorlan-render' -o '$work/b.wav' '$songs/be_sharp_bw_redfarn.mid'
  '$build/vorlan-render' -o '$work/c.wav'" >/dev/null 2>&1
perf report -i "$work/perf.data" --no-children --sort dso,symbol -g none 2>/dev/null |
  grep -v '^#' | grep '%' |
  awk '{
    share = $1; sub("%", "", share); dso = $2; line = $0; part = "other";
    if (line ~ /voice_kernel|mix_lanes|lanes_body|mix_one|mix_pool|pool_group|note_chunk|first_operators|time_voice|gather|mix_many|voice::load/) part = "voice kernels";
    else if (line ~ /envelope_generator|fall_in_vectors|fill_in_vectors/) part = "envelopes";
    else if (line ~ /channel::synthesize|begin_synthesize|end_synthesize|synthesizer::synthesize|is_finished|sincos|__cos|__sin/) part = "mixing and pan";
    else if (line ~ /malloc|free|operator new|operator delete|_int_/) part = "allocation";
    else if (line ~ /fm_note_factory|fm_note::fm_note|fm_sound_generator::fm_sound_generator|fm_operator::fm_operator|set_rate|set_freq_rate|update_parameters|note_on|pow|exp|log/) part = "note set-up";
    else if (dso == "vorlan.so") part = "plug-in layer";
    else if (dso == "vorlan-render" || dso ~ /sndfile|FLAC|vorbis|ogg/ || line ~ /\[k\]/ || line ~ /write/) part = "renderer and file writing";
    total[part] += share
  } END { for (p in total) printf "%6.1f %%  %s\n", total[p], p }' | sort -rn
