#!/usr/bin/env bash
# The measure's cost in clipcull-select against an earlier build's, side by
# side: CPU seconds (user plus system) of `clipcull-select -q --no-store`
# over one 60 s 1080p30 clip, the two builds alternating round by round so
# that drifting load hits both alike; medians and their ratio.
#
#   bench/camera_cost.sh EARLIER_BUILD_DIR [RUNS] [CPUS]
#
# EARLIER_BUILD_DIR holds the other clipcull-select with its modules (an
# earlier commit's build/dev); RUNS (default 7) rounds; CPUS a CPU list for
# taskset. The clip is bench/clips.sh's, kept under build/bench-clips.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
earlier=${1:?usage: bench/camera_cost.sh EARLIER_BUILD_DIR [RUNS] [CPUS]}
runs=${2:-7}
cpus=${3:-}

echo "building the dev preset" >&2
cmake --preset dev >/dev/null
cmake --build --preset dev -j6 >/dev/null

cache=$root/build/bench-clips
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/clips.sh"
clip=$(make_clip 1080p30 1920x1080 30 60)

pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
median() { sort -g | awk '{v[NR] = $1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= runs; r++)); do
  echo "round $r of $runs" >&2
  for side in earlier now; do
    bin=$earlier/clipcull-select
    [ "$side" = now ] && bin=$root/build/dev/clipcull-select
    /usr/bin/time -f '%U %S' -o "$work/time" "${pin[@]}" "$bin" -q \
      --no-store "$clip" >/dev/null
    awk '{print $1 + $2}' "$work/time" >>"$work/$side"
  done
done
e=$(median <"$work/earlier")
n=$(median <"$work/now")
echo "| build | CPU s (median of $runs) |"
echo "|---|---|"
echo "| earlier | $e |"
echo "| now | $n |"
awk -v e="$e" -v n="$n" 'BEGIN { printf "now / earlier: %.3f\n", n / e }'
echo "load average: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
