#!/usr/bin/env bash
# The labelled benchmark: builds, makes the labelled clips (kept between
# runs, remade only where a recipe changed), runs clipcull-select on them at
# levels 1, 4, 7 and 10 with each judge it has, measures the peer baseline
# (ffmpeg's vidstabdetect and blurdetect) and prints the scorer's Markdown
# tables.
#
#   bench/labelled/run.sh [OUT]        OUT defaults to build/labelled
#
# JOBS (default 6) clips are made or measured at once; DETAIL names a run
# ("footage L7", "baseline") to list clip by clip too. The runs share a
# measure store of their own in OUT, so the first measures and the others
# judge again from it; CLIPCULL_SELECT names another clipcull-select.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$(realpath -m "${1:-build/labelled}")
jobs=${JOBS:-6}

scripts/install-deps.sh
scripts/install-deps.sh --bench

echo "building the dev preset" >&2
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs" >/dev/null
bin=$root/build/dev
select=${CLIPCULL_SELECT:-$bin/clipcull-select}

clips=$out/clips
mkdir -p "$clips" "$out/baseline" "$out/runs"
echo "making the labelled clips in $clips" >&2
start=$SECONDS
"$bin/labelled_generate" --list |
  xargs -d '\n' -n 3 -P "$jobs" "$bin/labelled_generate" "$clips"
"$bin/labelled_generate" "$clips" $("$bin/labelled_generate" --list | head -1)
echo "clips ready in $((SECONDS - start)) s" >&2

# The baseline's features, at 640x360: what a user could run instead.
start=$SECONDS
baseline_of() {
  local clip=$1 dir=$2
  local name
  name=$(basename "$clip" .mp4)
  [ "$dir/$name.blur" -nt "$clip" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$clip" -vf \
    "scale=640:360,vidstabdetect=result='$dir/$name.trf.tmp':shakiness=8:accuracy=15,blurdetect,metadata=mode=print:file='$dir/$name.blur.tmp'" \
    -f null - &&
    mv "$dir/$name.trf.tmp" "$dir/$name.trf" &&
    mv "$dir/$name.blur.tmp" "$dir/$name.blur"
}
export -f baseline_of
find "$clips" -maxdepth 1 -name '*.mp4' ! -name '*.tmp.mp4' -print0 | sort -z |
  xargs -0 -P "$jobs" -I{} bash -c 'baseline_of "$1" "$2"' _ {} "$out/baseline"
echo "baseline measured in $((SECONDS - start)) s" >&2

# Each judge clipcull-select has; before it had a choice, its one judge is
# clipcull's.
judges=(clipcull)
if "$select" --help 2>&1 | grep -q -- '--judge'; then judges=(footage clipcull); fi
mapfile -t inputs < <(find "$clips" -maxdepth 1 -name '*.mp4' ! -name '*.tmp.mp4' | sort)
store=$out/measures.sqlite
args=()
for judge in "${judges[@]}"; do
  for level in 1 4 7 10; do
    opt=()
    [ "${#judges[@]}" -gt 1 ] && opt=(--judge "$judge")
    run=$out/runs/$judge-$level.jsonl
    start=$SECONDS
    status=0
    "$select" --json -q --store "$store" --level "$level" "${opt[@]}" \
      "${inputs[@]}" >"$run" || status=$?
    [ "$status" -le 1 ] || { echo "clipcull-select failed ($status)" >&2; exit 1; }
    echo "$judge level $level: $((SECONDS - start)) s" >&2
    args+=(--run "$judge L$level=$run")
  done
done

detail=()
[ -n "${DETAIL:-}" ] && detail=(--detail "$DETAIL")
"$bin/labelled_score" "$clips" "${args[@]}" --baseline "$out/baseline" \
  "${detail[@]}" |
  tee "$out/table.md"
