#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each one for
# a bounded time: scripts/fuzz.sh [SECONDS_EACH] (default 60; 10 for a smoke
# run). The corpora grow in build/fuzz/corpus from run to run; an input that
# fails lands in build/fuzz/crashes and the script ends non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case $seconds in
  '' | *[!0-9]* | 0)
    echo "usage: $0 [SECONDS_EACH]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh
scripts/install-deps.sh clang libclang-rt-14-dev libxml2-dev libsqlite3-dev

build=build/fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCLIPCULL_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz -j 8 >/dev/null

# A few starting inputs that reach the odd corners at once.
seed() {
  local dir=$build/seeds/$1
  mkdir -p "$dir"
  printf -- "$3" >"$dir/$2"
}
seed fuzz_input crlf 'C:\\clips\\X.MP4\r\n \t//server/share/Y.mp4\xc2\xa0\n'
seed fuzz_input bad '\xef\xbb\xbfa\xff\xed\xa0\x80b\xe2\x80\xa8\xc3\xa9:c\xe2\x82'
seed fuzz_input unc '\\\\?\\UNC\\srv\\share\\d\\Z.MOV\x1e\\\\srv\x85x/'
seed fuzz_command_line run '--agr\x00003\x00--window-sec=-1_000.5e-3'
seed fuzz_command_line words '--w\x00nan\x00--agressividade=\xef\xbc\x91\x00-h'
seed fuzz_command_line refuse '--agressividade\x004.0\x00stray'
seed fuzz_records tie '\x00\x00\x00\x00\x00\x00\xb0\x3f\x07\x00\x00\x00\x00\x00\x00\x00"\\\x0b\x7f\xc2\x85\xffa\xe2\x80\xa8'
seed fuzz_records big '\x00\x00\x00\x00\x00\x00\x30\x43\xff\xff\xff\xff\xff\xff\xff\xffq\n\ta'
# A whole measure blob of two frames, before its digest.
seed fuzz_store two '\x43\x43\x4d\x53\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x39\x40\x02\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x40\x01\x00\x00\xb4\x00\x00\x00\x0b\x00\x00\x00\x30\x30\x3a\x30\x30\x3a\x30\x30\x3a\x30\x30\x02\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x7b\x14\xae\x47\xe1\x7a\xa4\x3f\x00\x00\x00\x3f\x00\x00\x80\xbe\x00\x00\x00\x00\x00\x00\x5e\x40\x00\x00\x80\x16\x00\x2d\x80\x43\x00\x5a\x80\x70\x00\x87\x80\x9d\x00\xb4\x80\xca\x01\x00\x00\x00\x00\x00\x00\x00\x00\x32\x00\x00\x00\x00\x00\x00\x19\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x19\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x20\xc0\x00\x00\x00\x3e\xa6\x9b\x44\xbb\xae\x47\x81\x3f\x00\x00\x80\x3e\x00\x00\x00\x3f\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\x42\x00\x00\x29\x42\x00\x00\xe0\x3f\x00\x00\x70\x42\x00\x00\xa8\x41\x00\x00\xc0\x3f'
# The store's open, read from the input's end: the pending change's schema,
# what lies beside the file (2 a WAL not yet checkpointed, 3 a hot
# journal), the schema, the other mark (4 bytes, 7 here), the mark's kind
# (1 ours, 2 the other) and the tables (1 another program's, 4 ours).
seed fuzz_store_file foreign-wal '\x05\x02\x02\x07\x00\x00\x80\x02\x01'
seed fuzz_store_file foreign-journal '\x01\x03\x02\x07\x00\x00\x80\x02\x01'
seed fuzz_store_file later-wal '\x03\x02\x04\x00\x00\x00\x80\x01\x04'
seed fuzz_store_file later-journal '\x03\x03\x04\x00\x00\x00\x80\x01\x04'
# Ours, with a later clipcull-select's upgrade still in the WAL.
seed fuzz_store_file upgrade-pending '\x04\x02\x03\x00\x00\x00\x80\x01\x04'

# Nine rows by 242: under ten rows, OpenCV's border rows are not the five
# at either end.
seed fuzz_flow short-wide '\x01\x00\x04\x00\x08\xf1\x00\x03'
seed fuzz_exports names 'a "q" & <b>\n\r,\xff\xef\xbf\xbe\xc3\xa9%%\x01\x0000:59:59;28\x00\x00\x00\x00'

# One target's run; says how it went, and fails with its log's end.
fuzz_one() {
  local target=$1
  local corpus=$build/corpus/$target
  local log=$build/$target.log
  mkdir -p "$corpus" "$build/seeds/$target"
  # The flow's input is pixels: no dictionary.
  local dict=tests/fuzz/${target#fuzz_}.dict
  local dict_arg=()
  [ -f "$dict" ] && dict_arg=(-dict="$dict")
  if "$build/$target" -max_total_time="$seconds" -timeout=25 \
    -print_final_stats=1 "${dict_arg[@]}" \
    -artifact_prefix="$build/crashes/$target-" \
    "$corpus" "$build/seeds/$target" >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log")
    echo "$target: ok, $runs runs, corpus $(ls "$corpus" | wc -l) inputs"
  else
    echo "$target: FAILED (full log in $log)" >&2
    grep -v '^#' "$log" | tail -n 40 >&2
    return 1
  fi
}

# Each target runs on one CPU: as many at once as the CPUs we may use.
# Every one's status is waited for by its process id at the end.
mkdir -p "$build/crashes"
pids=()
for target in fuzz_input fuzz_command_line fuzz_records fuzz_store fuzz_store_file \
  fuzz_exports fuzz_flow; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do sleep 0.2; done
  fuzz_one "$target" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
