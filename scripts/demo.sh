#!/usr/bin/env bash
# Installs what is missing, builds clipcull and clipcull-select and runs both
# on a sample clip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh dev >/dev/null
sample=build/sample/sample.mp4
if [ ! -s "$sample" ]; then
  mkdir -p build/sample
  # Ten seconds of a steady, detailed picture with a violent shake in the
  # middle: clipcull keeps the steady parts and cuts round the shake.
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=400x240:rate=25:duration=10" \
    -vf "crop=320:180:'if(between(t,4,5.5),40+30*sin(40*t),40)':'if(between(t,4,5.5),30+25*cos(37*t),30)'" \
    -c:v libx264 -pix_fmt yuv420p "$sample"
fi
# A store of its own, so that the demo leaves the user's cache alone.
build/dev/clipcull-select --store build/sample/measures.sqlite \
  -o build/sample/out --name sample "$sample"
echo "$sample" | build/dev/clipcull
