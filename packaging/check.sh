#!/usr/bin/env bash
# The packages as users get them: builds the Debian package and the .tar.gz
# of a finished build with CPack, unpacks the package into a scratch root
# (dpkg -x, as apt-get would lay it out under /) and the archive into a
# scratch folder, and runs what they hold from there.
#
#   packaging/check.sh BUILD_DIR
#
# Checks, each failing the run:
#   1. the package declares the libraries its programs link (libsndfile,
#      libjack) and holds the programs in usr/bin, the plug-in in
#      usr/lib/vst, the manual pages, README, LICENSE and copyright;
#   2. every program and the plug-in find all their libraries;
#   3. the unpacked renderer finds the unpacked plug-in by itself and renders
#      the demo and a song to the same bytes as the build's renderer, from
#      the package and from the archive;
#   4. each manual page renders through man without a warning, passes
#      groff's and mandoc's checks, has the sections a manual page needs,
#      and man finds it by name through MANPATH, as it would once installed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
build="$(cd "${1:?usage: check.sh BUILD_DIR}" && pwd)"
[ -x "$build/vorlan-render" ] || { echo "package: $build/vorlan-render is missing (build first)"; exit 1; }

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vorlan-package.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "package: FAILED: $*"
  failures=$((failures + 1))
}

rm -f "$build"/vorlan_*.deb "$build"/vorlan-*.tar.gz
(cd "$build" && cpack -G "DEB;TGZ" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }
debs=("$build"/vorlan_*.deb)
archives=("$build"/vorlan-*.tar.gz)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "package: no single Debian package in $build"; exit 1; }
[ ${#archives[@]} = 1 ] && [ -f "${archives[0]}" ] || { echo "package: no single .tar.gz in $build"; exit 1; }
deb="${debs[0]}"
echo "package: built $(basename "$deb") and $(basename "${archives[0]}")"

# 1. What the package says and holds.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "package: Depends: $depends"
for library in libc6 libstdc++6 libsndfile1; do
  [[ ",$depends" == *", $library "* || ",$depends" == *",$library "* ]] || fail "Depends lacks $library"
done
if [ -x "$build/vorlan-live" ]; then
  [[ "$depends" == *libjack* ]] || fail "Depends lacks libjack, which vorlan-live links"
fi
root="$tmp/root"
dpkg -x "$deb" "$root"
expected=(usr/bin/vorlan-render usr/lib/vst/vorlan.so usr/share/man/man1/vorlan-render.1.gz
  usr/share/doc/vorlan/README.md usr/share/doc/vorlan/LICENSE usr/share/doc/vorlan/copyright)
[ -x "$build/vorlan-live" ] && expected+=(usr/bin/vorlan-live usr/share/man/man1/vorlan-live.1.gz
  usr/lib/systemd/user/vorlan-live.service)
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
cmp -s "$source_dir/LICENSE" "$root/usr/share/doc/vorlan/LICENSE" || fail "the package's LICENSE is not the tree's"

# 2. Every binary finds its libraries where the package's Depends put them.
for binary in "$root"/usr/bin/* "$root"/usr/lib/vst/vorlan.so; do
  if ldd "$binary" | grep -q 'not found'; then
    fail "$(basename "$binary") lacks a library: $(ldd "$binary" | grep 'not found' | tr -s ' \t' ' ')"
  fi
done

# 3. The unpacked renderer on its own, against the build's: same bytes.
song="$source_dir/tests/daw/song.mid"
render_same() { # LABEL RENDERER
  local label="$1" renderer="$2" name
  for name in demo song; do
    local args=(-q -o "$tmp/$label-$name.wav")
    [ "$name" = song ] && args+=("$song")
    (cd "$tmp" && "$renderer" "${args[@]}") || { fail "$label: $renderer ${args[*]} failed"; continue; }
    cmp -s "$tmp/build-$name.wav" "$tmp/$label-$name.wav" || fail "$label: $name.wav differs from the build's"
  done
}
(cd "$tmp" && "$build/vorlan-render" -q -o "$tmp/build-demo.wav" && "$build/vorlan-render" -q -o "$tmp/build-song.wav" "$song")
render_same package "$root/usr/bin/vorlan-render"
mkdir "$tmp/archive"
tar -xzf "${archives[0]}" -C "$tmp/archive"
archive_renderer=("$tmp"/archive/*/bin/vorlan-render)
render_same archive "${archive_renderer[0]}"
version="$("$root/usr/bin/vorlan-render" --version)"
grep -qxF "$(grep -m1 '^Copyright ' "$source_dir/LICENSE")" <<<"$version" || fail "vorlan-render --version lacks LICENSE's copyright line"
if [ -x "$root/usr/bin/vorlan-live" ]; then
  "$root/usr/bin/vorlan-live" --help >/dev/null || fail "the unpacked vorlan-live --help failed"
fi
[ "$failures" -gt 0 ] || echo "package: the unpacked renderers render the build's bytes"

# 4. The manual pages.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  name="$(basename "$page" .1.gz)"
  text="$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>"$tmp/man.err")" || fail "man -l $name failed"
  [ -s "$tmp/man.err" ] && fail "man -l $name warned: $(cat "$tmp/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "the page $name has no $section section"
  done
  zcat "$page" >"$tmp/$name.1"
  warnings="$(groff -ww -z -man "$tmp/$name.1" 2>&1)"
  [ -z "$warnings" ] || fail "groff -ww on $name: $warnings"
  warnings="$(mandoc -T lint -W warning "$tmp/$name.1" 2>&1)" || true
  [ -z "$warnings" ] || fail "mandoc -T lint on $name: $warnings"
  MANPATH="$root/usr/share/man" man -w "$name" >/dev/null 2>&1 || fail "man does not find $name through MANPATH"
done
echo "package: manual pages checked: $(cd "$root/usr/share/man/man1" && echo *)"

if [ "$failures" -gt 0 ]; then
  echo "package: $failures check(s) failed"
  exit 1
fi
echo "package: all checks passed"
