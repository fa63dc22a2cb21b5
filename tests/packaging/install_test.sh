#!/usr/bin/env bash
# cmake --install puts clipcull, its manual page and its documents where a
# user and man(1) look for them under the prefix, and nothing else.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcull-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >"$scratch/log" ||
  { cat "$scratch/log"; exit 1; }

want='bin/clipcull
share/doc/clipcull/README.md
share/doc/clipcull/changelog.gz
share/doc/clipcull/copyright
share/doc/clipcull/examples/clipcull_client.js
share/doc/clipcull/examples/clipcull_client.py
share/doc/clipcull/examples/shard.sh
share/man/man1/clipcull.1.gz'
got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  printf 'installed files:\n%s\nwanted:\n%s\n' "$got" "$want" >&2
  exit 1
fi

[ -x "$prefix/bin/clipcull" ] || { echo "bin/clipcull is not executable" >&2; exit 1; }
"$prefix/bin/clipcull" --help | grep -q '^usage: clipcull ' ||
  { echo "the installed clipcull does not run" >&2; exit 1; }

# man finds the page by name through the prefix's manual tree.
found=$(MANPATH=$prefix/share/man man -w clipcull)
if [ "$found" != "$prefix/share/man/man1/clipcull.1.gz" ]; then
  echo "man -w clipcull gave '$found'" >&2
  exit 1
fi
MANPATH=$prefix/share/man MANWIDTH=80 man clipcull 2>&1 | grep -q '^EXIT STATUS' ||
  { echo "the installed page does not render" >&2; exit 1; }
echo "installed tree ok"
