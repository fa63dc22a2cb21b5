# The benchmarks' clips, sourced by bench/run.sh and bench/select.sh: a test
# pattern panning under the frame, with light temporal grain, so that every
# macroblock changes as in handheld footage, at a bit rate near a consumer
# camera's. The clips are made once with ffmpeg and kept in $cache, named by
# their recipe; $work is scratch space. Both are set by the sourcing script.

# make_clip NAME WxH FPS SECONDS [SEED]: prints the cached clip's path,
# making it first when it is missing; SEED seeds the grain, so that clips of
# one recipe differ.
make_clip() {
  local name=$1 size=$2 fps=$3 sec=$4 seed=${5:-}
  local w=${size%x*} h=${size#*x}
  # The source is a quarter larger than the frame; the crop pans across it
  # and wraps every ten seconds.
  local sw=$((w * 5 / 4)) sh=$((h * 5 / 4))
  local dx=$(((sw - w) / 10)) dy=$(((sh - h) / 10))
  local graph="testsrc2=size=${sw}x${sh}:rate=${fps}:duration=${sec},"
  graph+="crop=${w}:${h}:x='mod(t*${dx}\\,$((sw - w)))':"
  graph+="y='mod(t*${dy}\\,$((sh - h)))',noise=alls=3:allf=t${seed:+:all_seed=$seed}"
  local enc=(-c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p)
  local key
  key=$(printf '%s %s' "$graph" "${enc[*]}" | sha1sum | cut -c1-10)
  local out=$cache/$name-${sec}s-h264-$key${seed:+-$seed}.mp4
  if [ ! -s "$out" ]; then
    echo "making $name (${sec} s): a minute or two" >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$graph" \
      "${enc[@]}" "$work/$name.mp4"
    mv "$work/$name.mp4" "$out"
  fi
  printf '%s\n' "$out"
}
