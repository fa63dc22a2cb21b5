#!/usr/bin/env bash
# cmake --install puts the programs, their manual pages and the documents
# where a user and man(1) look for them under the prefix, and nothing else.
# Usage: install_test.sh BUILD_DIR PROGRAM...
set -euo pipefail
build=$1
shift
programs=("$@")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcull-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "$*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$scratch/log" ||
  { cat "$scratch/log"; exit 1; }

want=$( {
  for p in "${programs[@]}"; do
    echo "bin/$p"
    echo "share/man/man1/$p.1.gz"
  done
  # The OpenCV parts clipcull loads on first need, and clipcull-select's
  # decoder, both from beside the programs' folder.
  echo "libexec/clipcull/clipcull-opencv.so"
  echo "libexec/clipcull/clipcull-engine.so"
  cat <<'END'
share/doc/clipcull/README.md
share/doc/clipcull/changelog.gz
share/doc/clipcull/copyright
share/doc/clipcull/protocol.md
share/doc/clipcull/sharding.md
share/doc/clipcull/examples/clipcull_client.js
share/doc/clipcull/examples/clipcull_client.py
share/doc/clipcull/examples/shard.sh
END
} | LC_ALL=C sort)
got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "$(printf 'installed files:\n%s\nwanted:\n%s' "$got" "$want")"

for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
  "$prefix/bin/$p" --help | grep -q "^usage: $p " || fail "the installed $p does not run"
  # man finds the page by name through the prefix's manual tree.
  found=$(MANPATH=$prefix/share/man man -w "$p")
  [ "$found" = "$prefix/share/man/man1/$p.1.gz" ] || fail "man -w $p gave '$found'"
  MANPATH=$prefix/share/man MANWIDTH=80 man "$p" 2>&1 | grep -q '^EXIT STATUS' ||
    fail "the installed page of $p does not render"
done
# A clip only OpenCV's capture reads: the installed clipcull finds the
# module that brings it.
clip=$scratch/capture-only.mpg
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=160x90:rate=10 \
  -frames:v 10 -c:v mpeg2video "$clip"
out=$(printf '%s\n' "$clip" | "$prefix/bin/clipcull" 2>"$scratch/err") ||
  fail "the installed clipcull failed: $(cat "$scratch/err")"
grep -q '^FILE_DONE' <<<"$out" && ! grep -q '^ERROR' <<<"$out" ||
  fail "the installed clipcull does not read through the capture: $out"
"$prefix/bin/clipcull-select" --version | grep -q '^engine measures' ||
  fail "the installed clipcull-select does not find its decoder"
echo "installed tree ok: ${programs[*]}"
