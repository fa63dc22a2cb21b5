#!/usr/bin/env bash
# The sharded run on this machine: three batches at once through GNU
# parallel give, once merged, the SEGMENT, FILE_DONE and ERROR records of one
# clipcull over the whole list, in list order, with the lines split, stripped
# and dropped as clipcull does and relative paths made absolute; the exit
# status says whether clips failed; a batch that fails or is read
# differently is left out whole and named.
# Usage: shard_test.sh SHARD_SCRIPT CLIPCULL
set -euo pipefail
shard=$(realpath "$1")
clipcull=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcull-shard-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*" >&2; exit 1; }
records() { grep -E '^(SEGMENT|FILE_DONE|ERROR):' || true; }

"$here/make_clips.sh" "$scratch"
c=$scratch
cp "$c/still.mp4" "$c/take 2 é \"b\".mp4"
# UTF-8 by bytes: the test must not depend on the locale it runs in.
nbsp=$'\xc2\xa0' ideo=$'\xe3\x80\x80' emsp=$'\xe2\x80\x83'
nel=$'\xc2\x85' lsep=$'\xe2\x80\xa8' psep=$'\xe2\x80\xa9'

# Lines clipcull drops (blank, or only Unicode white space), paths wrapped in
# white space, line breaks beyond LF inside what looks like one line, a
# Windows line end, a repeated clip, relative paths, a path that is not
# UTF-8 and one that does not exist; with a window of 0 s, so the result
# also shows that options reach every batch.
{
  printf '%s\n' "$c/still.mp4" "$c/shake.mp4" '' "$nbsp" \
    "$ideo"$'\t'" $emsp" "missing.mp4"
  printf '%s\r\n' 'take 2 é "b".mp4'
  printf '%s\n' "  " "busy.mp4${lsep}$c/still.mp4${nel}${nbsp}still.mp4$emsp" \
    "$c/busy.mp4${psep}${ideo}" $'a\vb\fc\x1cd\x1de\x1ef\rstill.mp4'
  printf '%s/bad-\xff.mp4' "$c"
} >"$scratch/list"

# The same list from the clips' folder, where its relative paths name the
# same files; only the folder in front of the paths may differ.
(cd "$c" && "$clipcull" --window-sec 0 <"$scratch/list" >"$scratch/single.rec")
records <"$scratch/single.rec" >"$scratch/single"
grep -q '"end_sec": 3.08,' "$scratch/single" || fail "the window option had no effect"
[ "$(grep -c '^FILE_DONE:' "$scratch/single")" -eq 16 ] ||
  fail "clipcull read another number of paths than this test wants"

status=0
(cd "$c" && "$shard" -n 3 -j 3 -c "$clipcull" -- --window-sec 0) \
  <"$scratch/list" >"$scratch/merged" 2>"$scratch/err" || status=$?
[ $status -eq 1 ] || { cat "$scratch/err"; fail "shard.sh exited $status with failed clips"; }
! grep -q '"file_path": "[^/]' "$scratch/merged" ||
  fail "relative paths stayed relative: $(grep '"file_path": "[^/]' "$scratch/merged")"
strip_folder() { c=$c perl -pe 's/\Q$ENV{c}\E\///g' "$1"; }
cmp -s <(strip_folder "$scratch/single") <(strip_folder "$scratch/merged") ||
  fail "$(diff <(strip_folder "$scratch/single") <(strip_folder "$scratch/merged"))"

# Every clip analysed: status 0, also with a batch that gets no path.
status=0
(cd "$c" && printf 'still.mp4\n' | "$shard" -n 2 -c "$clipcull") \
  >"$scratch/good" 2>"$scratch/err" || status=$?
[ $status -eq 0 ] || { cat "$scratch/err"; fail "shard.sh exited $status with every clip analysed"; }
grep -qF "FILE_DONE:{\"file_path\": \"$c/still.mp4\", \"approved\": 1," "$scratch/good" ||
  fail "the clip was not analysed: $(cat "$scratch/good")"

# Nothing but white space: clipcull's own answer and status.
printf '%s\n' "$nbsp" "$lsep$ideo" >"$scratch/blank"
status=0
"$shard" -c "$clipcull" <"$scratch/blank" >"$scratch/none" || status=$?
want_status=0
"$clipcull" <"$scratch/blank" >"$scratch/want-none" || want_status=$?
[ $status -eq $want_status ] && cmp -s "$scratch/none" "$scratch/want-none" ||
  fail "an empty list gave status $status and: $(cat "$scratch/none")"

# A relative path cannot be made absolute under a folder whose name
# clipcull would split.
mkdir "$scratch/a${lsep}b"
status=0
(cd "$scratch/a${lsep}b" && printf 'x.mp4\n' | "$shard" -c "$clipcull") \
  >"$scratch/out" 2>"$scratch/err" || status=$?
[ $status -eq 2 ] && [ ! -s "$scratch/out" ] && grep -q 'line break' "$scratch/err" ||
  fail "a folder with a line break gave status $status: $(cat "$scratch/err")"

# A clipcull that dies in its batch, and one that reads its batch as more
# paths than it holds: batches 1 and 2 go, batch 0 stays, status 3.
cat >"$scratch/flaky" <<END
#!/bin/sh
input=\$(cat)
case \$input in
  *fail-here*) printf '%s\n' "\$input" | "$clipcull" | head -n 1; exit 3 ;;
  *twice-here*) printf '%s\n%s\n' "\$input" "\$input" | exec "$clipcull" "\$@" ;;
esac
printf '%s\n' "\$input" | exec "$clipcull" "\$@"
END
chmod +x "$scratch/flaky"
printf '%s\n' "$c/still.mp4" "$c/twice-here.mp4" "$c/shake.mp4" \
  "$c/busy.mp4" "$c/missing.mp4" "$c/fail-here.mp4" >"$scratch/list2"
status=0
"$shard" -n 3 -j 3 -c "$scratch/flaky" <"$scratch/list2" >"$scratch/merged2" \
  2>"$scratch/err2" || status=$?
[ $status -eq 3 ] || fail "shard.sh exited $status with a failed batch"
printf '%s\n' "$c/still.mp4" "$c/busy.mp4" | "$clipcull" | records >"$scratch/want2"
cmp -s "$scratch/want2" "$scratch/merged2" ||
  fail "$(diff "$scratch/want2" "$scratch/merged2")"
for p in "$c/twice-here.mp4" "$c/missing.mp4" "$c/fail-here.mp4"; do
  grep -qF "  $p" "$scratch/err2" || fail "the failed batch of $p is not named: $(cat "$scratch/err2")"
done
grep -q 'batch batch.000001 not merged: its records are incomplete' "$scratch/err2" ||
  fail "the misread batch is not reported: $(cat "$scratch/err2")"
grep -q 'batch batch.000002 not merged: clipcull ended with status 3' "$scratch/err2" ||
  fail "the dead batch is not reported: $(cat "$scratch/err2")"
echo "sharded run ok"
