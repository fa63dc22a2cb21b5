#!/usr/bin/env bash
# Times clipcull against the decode floor and the serial scan, side by side
# in one run, and prints a Markdown table of medians.
#
#   bench/run.sh [RUNS] [RUNS_2CORE]
#
# RUNS (default 5) rounds on every CPU the shell may use, then RUNS_2CORE
# (default 3) rounds of the 1080p clip on CPUs 0 and 1 (taskset -c 0,1; 0
# skips them). Within a round the three programs run back to back on one
# clip (floor, clipcull, serial, floor, clipcull, serial, ...), so drifting
# load on a shared machine hits all three alike. Besides the three long
# clips, a card of 30 short 720p clips runs as one batch, as a camera card
# would. The clips are made once with ffmpeg and kept under
# build/bench-clips, named by their recipe.
#
# With CLIPCULL_BASELINE naming another build of clipcull (an older commit's,
# say), it runs in every round as a fourth program, "baseline", its records
# held to the serial scan's like clipcull's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}
runs_2core=${2:-3}

scripts/install-deps.sh
scripts/install-deps.sh time

echo "building the dev preset" >&2
cmake --preset dev >/dev/null
cmake --build --preset dev -j8 >/dev/null
bin=$root/build/dev

# name|size|fps|seconds. A test pattern panning under the frame, with light
# temporal grain: every macroblock changes, as in handheld footage, at a
# bit rate near a consumer camera's.
clips=(
  "1080p30|1920x1080|30|60"
  "2160p30|3840x2160|30|20"
  "720p60|1280x720|60|60"
)
cache=$root/build/bench-clips
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_clip, the clips' recipe.
. "$root/bench/clips.sh"

# Records without their time estimates, which differ from run to run.
strip_eta() { sed -E 's/"eta_sec": (null|-?[0-9]+)/"eta_sec": _/' "$1"; }

# Runs one program once on one clip, or on a batch of clips given one path
# a line, and appends "wall_s peak_kb user_s sys_s" to the program's sample
# file; pin is a CPU list for taskset or empty.
sample() {
  local prog=$1 clip=$2 tag=$3 pin=$4
  local run=()
  [ -n "$pin" ] && run=(taskset -c "$pin")
  local t=$work/time
  local paths
  mapfile -t paths <<<"$clip"
  case $prog in
    floor)
      /usr/bin/time -f '%e %M %U %S' -o "$t" "${run[@]}" "$bin/decode_floor" \
        "${paths[@]}" >"$work/$tag.floor.out" ;;
    clipcull | serial | baseline)
      local exe=$bin/clipcull
      [ "$prog" = serial ] && exe=$bin/clipcull_serial
      [ "$prog" = baseline ] && exe=$CLIPCULL_BASELINE
      /usr/bin/time -f '%e %M %U %S' -o "$t" "${run[@]}" "$exe" \
        <<<"$clip" >"$work/$tag.$prog.out"
      strip_eta "$work/$tag.$prog.out" >"$work/$tag.$prog.rec"
      ;;
  esac
  cat "$t" >>"$work/$tag.$prog.samples"
}

median() { sort -g | awk '{v[NR] = $1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

all_identical=yes
rows=()
progs=(floor clipcull serial)
[ -n "${CLIPCULL_BASELINE:-}" ] && progs+=(baseline)

# Times one clip and adds its three rows to the table.
bench_clip() {
  local name=$1 clip=$2 rounds=$3 pin=$4 cores=$5
  local tag=$name.$cores
  local identical=yes
  for ((r = 1; r <= rounds; r++)); do
    echo "  $name on $cores cores, round $r of $rounds" >&2
    for prog in "${progs[@]}"; do sample "$prog" "$clip" "$tag" "$pin"; done
    cmp -s "$work/$tag.clipcull.rec" "$work/$tag.serial.rec" || identical=no
    if [ -n "${CLIPCULL_BASELINE:-}" ]; then
      cmp -s "$work/$tag.baseline.rec" "$work/$tag.serial.rec" || identical=no
    fi
  done
  [ "$identical" = yes ] || all_identical=no
  local frames
  frames=$(awk '{n += $NF} END {print n}' "$work/$tag.floor.out")
  declare -A wall rss cpu
  for prog in "${progs[@]}"; do
    wall[$prog]=$(awk '{print $1}' "$work/$tag.$prog.samples" | median)
    rss[$prog]=$(awk '{print $2}' "$work/$tag.$prog.samples" | median)
    cpu[$prog]=$(awk '{print $3 + $4}' "$work/$tag.$prog.samples" | median)
  done
  for prog in "${progs[@]}"; do
    local label=$prog
    case $prog in
      floor) label=decode_floor ;;
      serial) label=clipcull_serial ;;
    esac
    rows+=("$(awk -v n="$name" -v c="$cores" -v p="$label" -v f="$frames" \
      -v w="${wall[$prog]}" -v wf="${wall[floor]}" -v wc="${wall[clipcull]}" \
      -v m="${rss[$prog]}" -v mf="${rss[floor]}" -v id="$identical" \
      -v cpu="${cpu[$prog]}" \
      -v is_cull="$(case $prog in clipcull | baseline) echo 1 ;; *) echo 0 ;; esac)" 'BEGIN {
        printf "| %s | %s | %s | %d | %.2f | %.0f | %.2f | %.2f | %.1f | %.0f | %+.0f | %s |",
          n, c, p, f, w, f / w, w / wf, w / wc, cpu, m / 1024, (m - mf) / 1024,
          is_cull ? id : ""
      }')")
  done
}

cpus=$(nproc)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for recipe in "${clips[@]}"; do
  IFS='|' read -r name size fps sec <<<"$recipe"
  clip=$(make_clip "$name" "$size" "$fps" "$sec")
  bench_clip "$name" "$clip" "$runs" "" "$cpus"
done
# A card of short clips: every clip fills and drains the pipeline on its own.
short=()
for ((i = 1; i <= 30; i++)); do short+=("$(make_clip 720p30 1280x720 30 3 "$i")"); done
bench_clip "30x 720p30 3 s" "$(printf '%s\n' "${short[@]}")" "$runs" "" "$cpus"
if [ "$runs_2core" -gt 0 ]; then
  IFS='|' read -r name size fps sec <<<"${clips[0]}"
  clip=$(make_clip "$name" "$size" "$fps" "$sec")
  bench_clip "$name" "$clip" "$runs_2core" 0,1 2
fi

model=$(awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo)
echo
echo "$(nproc --all) CPUs ($model), $cpus usable; medians of $runs rounds" \
  "($runs_2core on 2 cores); load average $load_before before," \
  "$(cut -d' ' -f1-3 /proc/loadavg) after"
echo
echo "| clip | cores | program | frames | wall s | fps | × floor | × clipcull | CPU s | peak RSS MB | RSS − floor MB | records = serial |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "records identical: $all_identical"
