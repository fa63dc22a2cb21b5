#!/usr/bin/env bash
# The gather: clipcull-select judging and exporting a large card whose
# measures are all in the store, so that nothing is decoded. Prints a
# Markdown table per build: wall time and peak memory (/usr/bin/time) of a
# run with every export, of a run judging alone (no -o), and of a run
# writing each format alone, whose wall time less the judging run's is
# that writer's time.
#
#   bench/gather.sh [COUNT] [BUILD_DIR...]
#
# COUNT (default 20000) clips; each BUILD_DIR (default build/dev) holds a
# built clipcull-select, its engine module beside it; give main's build
# first to compare against it (git archive main | tar -x -C DIR, then
# build it there). Four short clips of different rates and sound are made
# with ffmpeg and measured into a fresh store by the first build; then
# gather_store (built with the dev preset) clones their rows COUNT times
# onto small files of distinct bytes (a thousand to a folder), so each
# clone is a clip of its own to the walk and the store.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-20000}
shift || true
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build/dev")

cmake --preset dev >/dev/null
cmake --build --preset dev -j6 --target gather_store >/dev/null
clone=$root/build/dev/gather_store

work=$(mktemp -d "${TMPDIR:-/tmp}/clipcull-gather-XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -n "${KEEP:-}" ] && { trap - EXIT; echo "kept: $work" >&2; }
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
mkdir -p "$work/sources"
# Ten seconds each, panning over a test pattern with a shake in the
# middle of two, so the verdicts have kept and rejected spans.
shaky="crop=640:360:'40+if(between(n,100,140),25*sin(1.7*n),0)':'30+if(between(n,100,140),18*cos(1.3*n),0)'"
ff -f lavfi -i testsrc2=size=720x420:rate=25 -f lavfi \
  -i "sine=frequency=440:sample_rate=48000,aformat=channel_layouts=stereo" \
  -map 0:v -map 1:a -t 10 -vf "$shaky" -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -c:a aac "$work/sources/S1.mp4"
ff -f lavfi -i testsrc2=size=720x420:rate=30000/1001 -t 10 \
  -vf "crop=640:360:'40+n/3':30" -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p "$work/sources/S2.mp4"
ff -f lavfi -i testsrc2=size=720x420:rate=50 -t 10 -vf "$shaky" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$work/sources/S3.mp4"
ff -f lavfi -i testsrc2=size=720x420:rate=24 -f lavfi \
  -i "sine=frequency=220:sample_rate=48000" -map 0:v -map 1:a -t 10 \
  -vf "crop=640:360:40:30" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a aac "$work/sources/S4.mp4"

store=$work/store.sqlite
"${builds[0]}/clipcull-select" -q --store "$store" "$work/sources" >/dev/null
"$clone" "$store" "$work/card" "$count" "$work"/sources/S?.mp4

# run TAG BUILD ARG...: "wall_s peak_MB" of one run over the card.
run() {
  local tag=$1 bin=$2/clipcull-select
  shift 2
  rm -rf "$work/out"
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/time" "$bin" -q --store "$store" \
    "$@" "$work/card" >"$work/$tag.out" 2>"$work/$tag.err" || status=$?
  # 1 is a clip that failed or an export's note; anything else is wrong.
  if [ "$status" -gt 1 ]; then
    echo "$tag: exit $status" >&2
    cat "$work/$tag.err" >&2
    exit 1
  fi
  awk '{printf "%.2f %.0f\n", $1, $2 / 1024}' "$work/time"
}

formats=(otio fcpxml xmeml edl mlt kdenlive csv html)
for b in "${builds[@]}"; do
  b=$(realpath "$b")
  echo
  echo "### $b, $count clips"
  echo
  echo "| run | wall s | peak MB | writer s |"
  echo "|---|---:|---:|---:|"
  read -r judge_s judge_mb < <(run judge "$b")
  echo "| judging alone | $judge_s | $judge_mb | |"
  read -r all_s all_mb < <(run all "$b" -o "$work/out" --name card)
  du -sh "$work/out" | awk '{print "exports: " $1}' >&2
  echo "| every export | $all_s | $all_mb | $(echo "$all_s - $judge_s" | bc) |"
  for f in "${formats[@]}"; do
    read -r s mb < <(run "$f" "$b" -o "$work/out" --name card --format "$f")
    echo "| $f alone | $s | $mb | $(echo "$s - $judge_s" | bc) |"
  done
done
