#!/usr/bin/env bash
# Times clipcull-select against clipcull and against itself, side by side
# in one run, and prints a Markdown table of medians and ratios.
#
#   bench/select.sh [RUNS] [CPUS]
#
# RUNS (default 3) rounds; CPUS (default: all the shell may use) is a CPU
# list for taskset, so that the figures hold for a process with fewer CPUs
# than the machine. Three comparisons, each interleaved round by round so
# that drifting load on a shared machine hits both sides alike:
# - a first run: clipcull and clipcull-select --no-store over a card of 30
#   short 720p clips, as a camera leaves them (the open-ahead of the next
#   clip is what keeps the two alike);
# - a re-run with the report: clipcull-select with a fresh store and every
#   export, then again from that store into another folder, then over a
#   copy of the card made with cp -a (found by content);
# - the report's memory: clipcull-select --no-store with the report
#   against without any export, over four 1080p clips and two 4K clips.
# The clips are made once with ffmpeg and kept under build/bench-clips, as
# bench/run.sh makes its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-3}
cpus=${2:-}

echo "building the dev preset" >&2
cmake --preset dev >/dev/null
cmake --build --preset dev -j6 >/dev/null
bin=$root/build/dev

cache=$root/build/bench-clips
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_clip, the clips' recipe.
. "$root/bench/clips.sh"

pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

# Runs one command, appending "wall_s peak_kb" to the samples of `tag`.
sample() {
  local tag=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "${pin[@]}" "$@" >"$work/$tag.out"
  cat "$work/time" >>"$work/$tag.samples"
}

median() { sort -g | awk '{v[NR] = $1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall() { awk '{print $1}' "$work/$1.samples" | median; }
peak_mb() {
  awk '{print $2 / 1024}' "$work/$1.samples" | median | xargs printf '%.0f'
}

card=()
for ((i = 1; i <= 30; i++)); do card+=("$(make_clip 720p30 1280x720 30 3 "$i")"); done
hd=()
for ((i = 1; i <= 4; i++)); do hd+=("$(make_clip 1080p30 1920x1080 30 10 "$i")"); done
uhd=()
for ((i = 1; i <= 2; i++)); do uhd+=("$(make_clip 2160p30 3840x2160 30 5 "$i")"); done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= runs; r++)); do
  echo "round $r of $runs" >&2
  sample clipcull "$bin/clipcull" < <(printf '%s\n' "${card[@]}")
  sample select "$bin/clipcull-select" -q --no-store --json "${card[@]}"

  rm -rf "$work/store.sqlite" "$work/first" "$work/again"
  sample first "$bin/clipcull-select" -q --store "$work/store.sqlite" \
    -o "$work/first" "${card[@]}"
  sample again "$bin/clipcull-select" -q --store "$work/store.sqlite" \
    -o "$work/again" "${card[@]}"
  # The card copied with its times to another folder: found by content,
  # each clip's sampled blocks read once, nothing decoded.
  rm -rf "$work/copy" "$work/copied"
  mkdir "$work/copy"
  cp -a "${card[@]}" "$work/copy/"
  sample copied "$bin/clipcull-select" -q --store "$work/store.sqlite" \
    -o "$work/copied" "$work/copy"

  for set in hd uhd; do
    declare -n clips=$set
    sample "$set.plain" "$bin/clipcull-select" -q --no-store "${clips[@]}"
    rm -rf "$work/report"
    sample "$set.report" "$bin/clipcull-select" -q --no-store \
      -o "$work/report" --format html "${clips[@]}"
  done
done

# The records agree: clipcull's segments are clipcull-select's.
segments_cc=$(grep -c '^SEGMENT:' "$work/clipcull.out" || true)
segments_sel=$(grep '"type": "summary"' "$work/select.out" |
  sed -E 's/.*"segments": ([0-9]+).*/\1/')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
model=$(awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo)
echo
echo "$(nproc --all) CPUs ($model), ${cpus:-$(nproc) usable}; medians of" \
  "$runs rounds; load average $load_before before," \
  "$(cut -d' ' -f1-3 /proc/loadavg) after"
echo
echo "| comparison | this | wall s | peak MB | against | wall s | peak MB | wall × | peak × |"
echo "|---|---|---|---|---|---|---|---|---|"
row() {
  local what=$1 a=$2 a_label=$3 b=$4 b_label=$5
  echo "| $what | $a_label | $(wall "$a") | $(peak_mb "$a") | $b_label |" \
    "$(wall "$b") | $(peak_mb "$b") | $(ratio "$(wall "$a")" "$(wall "$b")") |" \
    "$(ratio "$(peak_mb "$a")" "$(peak_mb "$b")") |"
}
row "first run, 30 × 3 s 720p" select "clipcull-select --no-store" \
  clipcull clipcull
row "re-run with the report" again "from the store, all exports" \
  first "first run, all exports"
row "a copied card (cp -a) with the report" copied "from the store by content" \
  first "first run, all exports"
row "report's memory, 4 × 10 s 1080p" hd.report "--no-store, report" \
  hd.plain "--no-store, no exports"
row "report's memory, 2 × 5 s 4K" uhd.report "--no-store, report" \
  uhd.plain "--no-store, no exports"
echo
echo "segments: clipcull $segments_cc, clipcull-select $segments_sel"
