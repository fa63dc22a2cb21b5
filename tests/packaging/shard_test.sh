#!/usr/bin/env bash
# The sharded run on this machine: three batches at once through GNU
# parallel give, once merged, the SEGMENT, FILE_DONE and ERROR records of one
# clipcull over the whole list, in list order; a batch that fails or is read
# differently is left out whole and named.
# Usage: shard_test.sh SHARD_SCRIPT CLIPCULL
set -euo pipefail
shard=$1
clipcull=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcull-shard-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*" >&2; exit 1; }

"$here/make_clips.sh" "$scratch"
c=$scratch
cp "$c/still.mp4" "$c/take 2 é \"b\".mp4"

# Blank lines, a Windows line end, a repeated clip, a path that is not UTF-8
# and one that does not exist; with a window of 0 s, so the result also
# shows that options reach every batch.
{
  printf '%s\n' "$c/still.mp4" "$c/shake.mp4" '' "$c/missing.mp4"
  printf '%s\r\n' "$c/take 2 é \"b\".mp4"
  printf '  \n%s\n' "$c/busy.mp4" "$c/still.mp4"
  printf '%s/bad-\xff.mp4\n' "$c"
} >"$scratch/list"

"$clipcull" --window-sec 0 <"$scratch/list" >"$scratch/single.rec"
grep -E '^(SEGMENT|FILE_DONE|ERROR):' "$scratch/single.rec" >"$scratch/single" || true
grep -q '"end_sec": 3.08,' "$scratch/single" || fail "the window option had no effect"

"$shard" -n 3 -j 3 -c "$clipcull" -- --window-sec 0 \
  <"$scratch/list" >"$scratch/merged" 2>"$scratch/err" ||
  { cat "$scratch/err"; fail "shard.sh failed"; }
cmp -s "$scratch/single" "$scratch/merged" ||
  fail "$(diff "$scratch/single" "$scratch/merged")"

# A clipcull that dies in its batch, and a path that clipcull splits in two
# at its U+2028: batches 1 and 2 go, batch 0 stays.
cat >"$scratch/flaky" <<END
#!/bin/sh
input=\$(cat)
case \$input in
  *fail-here*) printf '%s\n' "\$input" | "$clipcull" | head -n 1; exit 3 ;;
esac
printf '%s\n' "\$input" | exec "$clipcull" "\$@"
END
chmod +x "$scratch/flaky"
printf '%s\n' "$c/still.mp4" "$c/x$(printf '\u2028')y.mp4" "$c/shake.mp4" \
  "$c/busy.mp4" "$c/missing.mp4" "$c/fail-here.mp4" >"$scratch/list2"
status=0
"$shard" -n 3 -j 3 -c "$scratch/flaky" <"$scratch/list2" >"$scratch/merged2" \
  2>"$scratch/err2" || status=$?
[ $status -eq 1 ] || fail "shard.sh exited $status with a failed batch"
printf '%s\n' "$c/still.mp4" "$c/busy.mp4" | "$clipcull" |
  grep -E '^(SEGMENT|FILE_DONE|ERROR):' >"$scratch/want2"
cmp -s "$scratch/want2" "$scratch/merged2" ||
  fail "$(diff "$scratch/want2" "$scratch/merged2")"
for p in "$c/missing.mp4" "$c/fail-here.mp4"; do
  grep -qF "  $p" "$scratch/err2" || fail "the failed batch of $p is not named: $(cat "$scratch/err2")"
done
grep -q 'batch batch.000001 not merged: its records are incomplete' "$scratch/err2" ||
  fail "the misread batch is not reported: $(cat "$scratch/err2")"
grep -q 'batch batch.000002 not merged: clipcull ended with status 3' "$scratch/err2" ||
  fail "the dead batch is not reported: $(cat "$scratch/err2")"
echo "sharded run ok"
