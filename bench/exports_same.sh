#!/usr/bin/env bash
# Whether two builds of clipcull-select write the same bytes over one small
# mixed card: every export file, the JSON Lines stream, the errors and the
# exit status. Only what a run cannot repeat is left aside: the HTML
# report's "Run took" line and the stream's elapsed_sec.
#
#   bench/exports_same.sh BASE_BUILD_DIR NEW_BUILD_DIR
#
# Each BUILD_DIR holds a built clipcull-select (and its engine module beside
# it), e.g. build/dev. The card, made with ffmpeg in a scratch folder, holds
# a few seconds each at 25, 29.97, 30 and 59.94 fps, one clip with 2-channel
# sound, a steady clip, one shaken midway, one panning, one busy pattern,
# and a file that is no video. Prints "same" and exits 0, or prints the
# differences and exits 1; 2 when a build or ffmpeg is missing. KEEP=1
# keeps the scratch folder, to look at both runs' files.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BASE_BUILD_DIR NEW_BUILD_DIR" >&2
  exit 2
fi
base=$(realpath "$1")/clipcull-select
new=$(realpath "$2")/clipcull-select
for b in "$base" "$new"; do
  [ -x "$b" ] || { echo "no clipcull-select at $b" >&2; exit 2; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 2; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcull-exports-same-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
if [ -n "${KEEP:-}" ]; then
  trap - EXIT
  echo "the card and both runs' files stay in $scratch" >&2
fi

card=$scratch/card
mkdir -p "$card/DCIM/100"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# A texture with detail everywhere, so that the flow is defined at every
# pixel; the clips move a 320x180 crop over it.
ff -f lavfi -i "color=c=gray:size=400x225,format=gray,geq=lum='128+50*sin(X/9)*cos(Y/7)+40*sin((X+2*Y)/13)+30*cos((3*X-Y)/17)'" \
  -frames:v 1 "$scratch/texture.png"
# texture_clip NAME RATE SECONDS X Y [FFMPEG_ARG...]: X and Y place the
# crop, as expressions of the frame number n; the arguments after them add
# an input (a sound) and say how it is mapped.
texture_clip() {
  local name=$1 rate=$2 sec=$3 x=$4 y=$5
  shift 5
  ff -loop 1 -framerate "$rate" -i "$scratch/texture.png" "$@" \
    -vf "crop=320:180:'$x':'$y',format=yuv420p" -t "$sec" \
    -c:v libx264 -preset ultrafast -c:a aac "$card/DCIM/100/$name"
}
# Shaken from 2.5 s to 3.5 s, with a stereo tone: a kept stretch either
# side of the shake.
texture_clip A001_25.mp4 25 8 \
  'if(between(n,62,87),40+30*sin(1.6*n),40)' \
  'if(between(n,62,87),22+20*cos(1.5*n),22)' \
  -f lavfi -i "sine=frequency=440:sample_rate=48000,aformat=channel_layouts=stereo" \
  -map 0:v -map 1:a -shortest
texture_clip A002_2997.mp4 30000/1001 5 40 22
# Steady, then a pan of half a pixel a frame from 3 s on.
texture_clip A003_30.mp4 30 6 'if(lt(n,90),40,40+(n-90)/2)' 22
texture_clip A004_5994.mp4 60000/1001 4 40 22
ff -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 50 -c:v libx264 \
  -preset ultrafast -pix_fmt yuv420p "$card/DCIM/100/A005_busy.mp4"
echo "not a clip" >"$card/DCIM/100/A006_notes.mp4"

# run NAME BINARY: the exports into $scratch/NAME, the stream in
# $scratch/NAME.jsonl, the errors in NAME.err, the exit status in
# NAME.status. Both runs write into one folder, moved aside after each,
# since the stream and the exports name it.
run() {
  local status=0
  (cd "$scratch" && "$2" --no-store -q -o "$scratch/out" --name card --json \
    "$card") >"$scratch/$1.jsonl" 2>"$scratch/$1.err" || status=$?
  echo "$status" >"$scratch/$1.status"
  mkdir -p "$scratch/out"
  mv "$scratch/out" "$scratch/$1"
}
run base "$base"
run new "$new"

# What a run cannot repeat, in both at once.
for side in base new; do
  sed -i 's/"elapsed_sec": [^,}]*/"elapsed_sec": T/' "$scratch/$side.jsonl"
  for report in "$scratch/$side"/*.html; do
    [ -f "$report" ] || continue
    sed -i 's|<dt>Run took</dt><dd>[^<]*</dd>|<dt>Run took</dt><dd>T</dd>|' \
      "$report"
  done
done

differences=0
say() { differences=1; printf '%s\n' "$@"; }
[ -n "$(ls -A "$scratch/new")" ] || say "the new build wrote no export"
cmp -s "$scratch/base.status" "$scratch/new.status" ||
  say "exit status: base $(cat "$scratch/base.status"), new $(cat "$scratch/new.status")"
if ! out=$(diff -u "$scratch/base.jsonl" "$scratch/new.jsonl"); then
  say "the JSON streams differ:" "$out"
fi
if ! out=$(diff -u "$scratch/base.err" "$scratch/new.err"); then
  say "the error streams differ:" "$out"
fi
if ! out=$(cd "$scratch" && diff -r -u base new); then
  say "the exports differ:" "$out"
fi
if [ "$differences" -eq 0 ]; then
  echo "same"
  exit 0
fi
exit 1
