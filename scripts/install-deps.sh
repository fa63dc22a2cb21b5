#!/usr/bin/env bash
# Installs the Debian packages that building and testing clipcull needs, or
# the packages named as arguments (scripts/install-deps.sh clang), or with
# --bench those of the labelled benchmark.
# Quick and silent when everything is present.
set -euo pipefail

# dpkg-dev and file: CPack computes the package's Depends with
# dpkg-shlibdeps; python3, nodejs: the example front-ends; parallel: the
# sharded run; man-db and groff-base: the manual page tests.
packages=(build-essential cmake pkg-config libopencv-dev ffmpeg googletest
          libgtest-dev dpkg-dev file python3 nodejs parallel man-db
          groff-base
          # FFmpeg's libraries beside OpenCV's capture; SQLite for the store
          libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
          libsqlite3-dev
          # Debian's own checker, run on the built package
          lintian
          # the editor exports' tests: melt renders MLT, xmllint parses XML
          melt libxml2-utils
          # objdump, which the SIMD objects' test disassembles them with
          binutils
          # the cluster tests start a Slurm controller and two nodes
          slurm-wlm munge
          # the HTML report's tests render it in Debian's browser
          chromium)
# bench/labelled/ alone (--bench): the sample pictures and videos of
# opencv-doc, which its labelled clips are filmed over.
bench_packages=(opencv-doc)
if [ "${1:-}" = --bench ]; then
  packages=("${bench_packages[@]}")
elif [ $# -gt 0 ]; then
  packages=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
  as_root=(sudo)
else
  echo "clipcull needs these Debian packages: ${missing[*]}" >&2
  echo "Install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq >/dev/null
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
  >/dev/null </dev/null
