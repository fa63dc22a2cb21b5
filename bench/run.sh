#!/usr/bin/env bash
# Times clipcull against decoding alone, the read loop and the serial scan,
# side by side in one run, and prints a Markdown table of medians.
#
#   bench/run.sh [RUNS] [RUNS_2CORE] [TWO_CPUS]
#
# RUNS (default 5) rounds on every CPU the shell may use, then RUNS_2CORE
# (default 3) rounds of the 1080p and 720p clips on the two CPUs TWO_CPUS
# names (a taskset list, default 0,1; RUNS_2CORE 0 skips them). Within a round the programs run back to back on
# one clip (alone, floor, clipcull, serial, alone, floor, ...), so drifting
# load on a shared machine hits them alike, and every ratio is taken within
# a round before the median over the rounds. The programs:
# - decode_alone: libavcodec decoding every frame to nothing, through the
#   measure's reader with the frame threads clipcull's decoder runs, one
#   process over all the clips: the floor under any analysis;
# - decode_floor: the OpenCV read loop, decoding and converting to BGR;
# - clipcull, and clipcull_serial (the one-frame-at-a-time scan, whose
#   records clipcull's are held to);
# - on the card, clipcull-select's first run (--no-store, no exports).
# Besides the three long clips, a card of 30 short 720p clips runs as one
# batch, as a camera card would. The clips are made once with ffmpeg and
# kept under build/bench-clips, named by their recipe.
#
# With CLIPCULL_BASELINE naming another build of clipcull (an older commit's,
# say), it runs in every round as one more program, "baseline", its records
# held to the serial scan's like clipcull's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}
runs_2core=${2:-3}
two_cpus=${3:-0,1}

scripts/install-deps.sh
scripts/install-deps.sh time

echo "building the dev preset" >&2
cmake --preset dev >/dev/null
cmake --build --preset dev -j6 >/dev/null
bin=$root/build/dev

# name|size|fps|seconds. A test pattern panning under the frame, with light
# temporal grain: every macroblock changes, as in handheld footage, at a
# bit rate near a consumer camera's.
clips=(
  "1080p30|1920x1080|30|60"
  "720p60|1280x720|60|20"
  "2160p30|3840x2160|30|20"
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
# file, a line a round; pin is a CPU list for taskset or empty.
sample() {
  local prog=$1 clip=$2 tag=$3 pin=$4
  local run=()
  [ -n "$pin" ] && run=(taskset -c "$pin")
  local t=$work/time
  local paths
  mapfile -t paths <<<"$clip"
  local timed=(/usr/bin/time -f '%e %M %U %S' -o "$t" "${run[@]}")
  case $prog in
    alone)
      "${timed[@]}" "$bin/decode_alone" "${paths[@]}" >"$work/$tag.alone.out" ;;
    floor)
      "${timed[@]}" "$bin/decode_floor" "${paths[@]}" >"$work/$tag.floor.out" ;;
    select)
      "${timed[@]}" "$bin/clipcull-select" -q --no-store --json \
        "${paths[@]}" >"$work/$tag.select.out" ;;
    clipcull | serial | baseline)
      local exe=$bin/clipcull
      [ "$prog" = serial ] && exe=$bin/clipcull_serial
      [ "$prog" = baseline ] && exe=$CLIPCULL_BASELINE
      "${timed[@]}" "$exe" <<<"$clip" >"$work/$tag.$prog.out"
      strip_eta "$work/$tag.$prog.out" >"$work/$tag.$prog.rec"
      ;;
  esac
  cat "$t" >>"$work/$tag.$prog.samples"
}

median() { sort -g | awk '{v[NR] = $1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The median over the rounds of field `col` of prog's samples over the
# same field of against's, round by round; CPU (user plus system) for col 0.
median_ratio() {
  local tag=$1 prog=$2 against=$3 col=$4
  paste -d' ' "$work/$tag.$prog.samples" "$work/$tag.$against.samples" |
    awk -v c="$col" '{
      if (c == 0) { a = $3 + $4; b = $7 + $8 } else { a = $c; b = $(c + 4) }
      print a / b }' | median
}

all_identical=yes
rows=()

# Times one clip (or card) and adds its rows to the table.
bench_clip() {
  local name=$1 clip=$2 rounds=$3 pin=$4 cores=$5 with_select=$6
  local tag=$name.$cores
  tag=${tag// /_}
  local progs=(alone floor clipcull serial)
  [ -n "${CLIPCULL_BASELINE:-}" ] && progs+=(baseline)
  [ "$with_select" = yes ] && progs+=(select)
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
  local frames threads
  frames=$(awk '{n += $NF} END {print n}' "$work/$tag.alone.out")
  threads=$(awk '{print $(NF - 1)}' "$work/$tag.alone.out" | sort -u |
    paste -sd/)
  for prog in "${progs[@]}"; do
    local label=$prog
    case $prog in
      alone) label="decode_alone ($threads threads)" ;;
      floor) label="read loop" ;;
      serial) label=clipcull_serial ;;
      select) label="clipcull-select --no-store" ;;
    esac
    local wall rss cpu x_alone x_floor x_cull cpu_alone
    wall=$(awk '{print $1}' "$work/$tag.$prog.samples" | median)
    rss=$(awk '{print $2}' "$work/$tag.$prog.samples" | median)
    cpu=$(awk '{print $3 + $4}' "$work/$tag.$prog.samples" | median)
    x_alone=$(median_ratio "$tag" "$prog" alone 1)
    x_floor=$(median_ratio "$tag" "$prog" floor 1)
    x_cull=$(median_ratio "$tag" "$prog" clipcull 1)
    cpu_alone=$(median_ratio "$tag" "$prog" alone 0)
    rows+=("$(awk -v n="$name" -v c="$cores" -v p="$label" -v f="$frames" \
      -v w="$wall" -v xa="$x_alone" -v xf="$x_floor" -v xc="$x_cull" \
      -v cpu="$cpu" -v ca="$cpu_alone" -v m="$rss" -v id="$identical" \
      -v is_cull="$(case $prog in clipcull | baseline) echo 1 ;; *) echo 0 ;; esac)" 'BEGIN {
        printf "| %s | %s | %s | %d | %.2f | %.2f | %.2f | %.2f | %.1f | %.2f | %.0f | %s |",
          n, c, p, f, w, xa, xf, xc, cpu, ca, m / 1024, is_cull ? id : ""
      }')")
  done
}

cpus=$(nproc)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for recipe in "${clips[@]}"; do
  IFS='|' read -r name size fps sec <<<"$recipe"
  clip=$(make_clip "$name" "$size" "$fps" "$sec")
  bench_clip "$name $sec s" "$clip" "$runs" "" "$cpus" no
done
# A card of short clips: every clip opens, fills and drains the pipeline.
short=()
for ((i = 1; i <= 30; i++)); do short+=("$(make_clip 720p30 1280x720 30 3 "$i")"); done
bench_clip "30x 720p30 3 s" "$(printf '%s\n' "${short[@]}")" "$runs" "" \
  "$cpus" yes
if [ "$runs_2core" -gt 0 ]; then
  for recipe in "${clips[@]:0:2}"; do
    IFS='|' read -r name size fps sec <<<"$recipe"
    clip=$(make_clip "$name" "$size" "$fps" "$sec")
    bench_clip "$name $sec s" "$clip" "$runs_2core" "$two_cpus" 2 no
  done
fi

model=$(awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo)
echo
echo "$(nproc --all) CPUs ($model), $cpus usable; medians of $runs rounds" \
  "($runs_2core on CPUs $two_cpus); load average $load_before before," \
  "$(cut -d' ' -f1-3 /proc/loadavg) after"
echo
echo "| clip | cores | program | frames | wall s | × decode alone | × read loop | × clipcull | CPU s | CPU × alone | peak RSS MB | records = serial |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "records identical: $all_identical"
