#!/usr/bin/env bash
# Makes the clips the packaging tests feed to clipcull, in DIR:
#   still.mp4  4 s of a steady, detailed picture: one segment
#   shake.mp4  10 s, violently shaken from 4 s to 5.5 s: two segments
#   busy.mp4   2 s of a moving test pattern: no segment
# Usage: make_clips.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

# A smooth texture with detail everywhere, so that the flow is defined at
# every pixel and every frame of it is sharp.
ff -f lavfi -i "color=c=gray:size=400x225,format=gray,geq=lum='128+50*sin(X/9)*cos(Y/7)+40*sin((X+2*Y)/13)+30*cos((3*X-Y)/17)'" \
  -frames:v 1 "$dir/texture.png"
texture_clip() {
  ff -loop 1 -i "$dir/texture.png" -vf "$2,format=yuv420p" -r 25 \
    -frames:v "$3" -c:v libx264 -preset ultrafast "$dir/$1"
}
texture_clip still.mp4 "crop=320:180:40:22" 100
texture_clip shake.mp4 "crop=320:180:'if(between(n,100,137),40+30*sin(1.6*n),40)':'if(between(n,100,137),22+20*cos(1.5*n),22)'" 250
ff -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 50 -c:v libx264 \
  -preset ultrafast -pix_fmt yuv420p "$dir/busy.mp4"
rm "$dir/texture.png"
