#!/usr/bin/env bash
# What a clip's identity costs on a 4 GB file, on a cold and a warm cache:
#
#   bench/identity.sh [DIR]
#
# The file (random bytes, so no file system can skip reading it) is made
# once in DIR (default build/bench-clips) and kept. The cold rounds drop the
# file's pages with POSIX_FADV_DONTNEED; where /proc/sys/vm/drop_caches may
# be written, one more round after dropping every cache says what a cold
# machine does.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/bench-clips}
cmake --preset dev >/dev/null
cmake --build --preset dev -j6 --target identity_cost >/dev/null
mkdir -p "$dir"
file=$dir/identity-4g.bin
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" != 4294967296 ]; then
  echo "making $file" >&2
  head -c 4294967296 /dev/urandom >"$file"
fi
build/dev/identity_cost "$file" 7
if sync && { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
  echo "after drop_caches:"
  build/dev/identity_cost "$file" 1
else
  echo "(/proc/sys/vm/drop_caches cannot be written here: cold rounds drop the file's own pages only)"
fi
