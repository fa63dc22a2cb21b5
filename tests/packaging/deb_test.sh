#!/usr/bin/env bash
# CPack's Debian package: Debian's checker finds nothing wrong with it; its
# Depends name the package of every library the binary links (as
# dpkg-shlibdeps computed them) and can be met here; it holds exactly the
# installed files, with the licence as its copyright file and a changelog
# whose last entry is the package's version; its description names every
# program and every export format clipcull-select's help lists; the
# clipcull unpacked from it analyses a generated clip, and every other
# program tells its version.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR PROGRAM...
set -euo pipefail
build=$1
source=$2
shift 2
programs=("$@")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcull-deb-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*" >&2; exit 1; }

# Its own output directory, so that it can run beside other tests.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/pkg/clipcull_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "no single package in $scratch/pkg"
fi
deb=${debs[0]}

# Warnings fail too: none is expected of a package this simple.
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  fail "lintian: $(grep -v 'root privileges' "$scratch/lintian.log")"

[ "$(dpkg-deb -f "$deb" Package)" = clipcull ] || fail "wrong Package field"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "wrong Architecture field"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin/clipcull

want=$( {
  for p in "${programs[@]}"; do
    echo "usr/bin/$p"
    echo "usr/share/man/man1/$p.1.gz"
  done
  # The OpenCV parts clipcull loads on first need, and clipcull-select's
  # decoder, both from beside the programs' folder.
  echo "usr/libexec/clipcull/clipcull-opencv.so"
  echo "usr/libexec/clipcull/clipcull-engine.so"
  cat <<'END'
usr/share/doc/clipcull/README.md
usr/share/doc/clipcull/changelog.gz
usr/share/doc/clipcull/copyright
usr/share/doc/clipcull/protocol.md
usr/share/doc/clipcull/sharding.md
usr/share/doc/clipcull/examples/clipcull_client.js
usr/share/doc/clipcull/examples/clipcull_client.py
usr/share/doc/clipcull/examples/shard.sh
END
} | LC_ALL=C sort)
got=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "$(printf 'package files:\n%s\nwanted:\n%s' "$got" "$want")"

description=$(dpkg-deb -f "$deb" Description)
for p in "${programs[@]}"; do
  grep -qw -- "$p" <<<"$description" || fail "the description does not name $p: $description"
done
# The help's list runs from "--format LIST ... from" to "(default"; the
# description gives each format the name --format takes, in brackets.
formats=$("$root/usr/bin/clipcull-select" --help |
  sed -n '/^  --format LIST/,/(default/p' | tr '\n' ' ' |
  sed 's/.* from //; s/(default.*//; s/[ ,]\+/ /g')
[ "$(wc -w <<<"$formats")" -gt 1 ] ||
  fail "no format list in clipcull-select --help: $formats"
for f in $formats; do
  grep -qF -- "($f)" <<<"$description" ||
    fail "the description does not name the format $f: $description"
done

doc=$root/usr/share/doc/clipcull
version=$(dpkg-deb -f "$deb" Version)
zcat "$doc/changelog.gz" >"$scratch/changelog"
logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[ "$logged" = "$version" ] ||
  fail "the changelog's last entry is $logged, the package $version"
# The licence paragraph, undone from its indented form, is LICENSE's terms.
sed -n '/^License: Expat$/,$ { /^License:/d; s/^ //; s/^\.$//; p }' \
  "$doc/copyright" >"$scratch/terms"
sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | cmp -s - "$scratch/terms" ||
  fail "the copyright file does not carry LICENSE: $(cat "$doc/copyright")"
grep -qx 'Copyright: .*the clipcull authors' "$doc/copyright" ||
  fail "no copyright holder in the copyright file"

# Every shared library a program needs belongs to a package in Depends.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for p in "${programs[@]}"; do
  exe=$root/usr/bin/$p
  needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ -n "$needed" ] || fail "readelf found no NEEDED entry in $exe"
  for lib in $needed; do
    # The dynamic loader is listed by its path alone, without "=>".
    file=$(ldd "$exe" | awk -v lib="$lib" '
      $1 == lib { print $3 }
      $2 != "=>" && $1 ~ ("/" lib "$") { print $1 }')
    [ -n "$file" ] || fail "ldd cannot find $lib of $p"
    owner=$(dpkg -S "$(readlink -f "$file")" 2>/dev/null || dpkg -S "$file") ||
      fail "no package owns $file"
    pkg=${owner%%:*}
    grep -qx "$pkg" <<<"$names" || fail "$lib of $p comes from $pkg, missing in Depends: $depends"
  done
done
grep -q '^libopencv-videoio' <<<"$names" || fail "no OpenCV video input in Depends: $depends"

# apt resolves the Depends against this machine's packages.
apt-get install --simulate -qq "$deb" >"$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log"; fail "apt cannot meet Depends: $depends"; }

for p in "${programs[@]}"; do
  man -l "$root/usr/share/man/man1/$p.1.gz" 2>&1 | grep -q '^SYNOPSIS' ||
    fail "the packaged manual page of $p does not render"
  [ "$p" = clipcull ] && continue
  first=$("$root/usr/bin/$p" --version | head -n 1)
  [ "$first" = "$p $version" ] || fail "$p --version gave '$first', the package is $version"
done

"$here/make_clips.sh" "$scratch/clips"
clip=$scratch/clips/still.mp4
out=$(printf '%s\n%s\n' "$clip" "$scratch/clips/none.mp4" | "$bin")
want=$(cat <<END
PROGRESS:{"idx": 0, "total": 2, "pct": 0.0, "file": "still.mp4", "eta_sec": null}
SEGMENT:{"file_path": "$clip", "start_sec": 0.92, "end_sec": 2.4, "score": 1.0}
FILE_DONE:{"file_path": "$clip", "approved": 1, "rejected_sec": 2.5, "duracao_total": 4.0}
PROGRESS:{"idx": 1, "total": 2, "pct": 50.0, "file": "still.mp4", "eta_sec": N}
PROGRESS:{"idx": 1, "total": 2, "pct": 50.0, "file": "none.mp4", "eta_sec": null}
ERROR:{"file_path": "$scratch/clips/none.mp4", "msg": "Nao foi possivel ler $scratch/clips/none.mp4", "path_diag": "$scratch/clips/none.mp4"}
FILE_DONE:{"file_path": "$scratch/clips/none.mp4", "approved": 0, "rejected_sec": 0.0, "duracao_total": 0.0}
PROGRESS:{"idx": 2, "total": 2, "pct": 100.0, "file": "", "eta_sec": 0}
END
)
# The estimate depends on the machine's speed.
got=$(sed '4s/"eta_sec": [0-9][0-9]*}$/"eta_sec": N}/' <<<"$out")
[ "$got" = "$want" ] || fail "$(printf 'records:\n%s\nwanted:\n%s' "$out" "$want")"
echo "package $(basename "$deb") ok; Depends: $depends"
