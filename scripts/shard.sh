#!/usr/bin/env bash
# Runs clipcull over a long path list in shards with GNU parallel, on this
# machine or on several hosts, and merges the shards' records into one
# result in list order.
#
#   scripts/shard.sh [-n SHARDS] [-S SSHLOGINS] [-j JOBS] [-c CLIPCULL]
#                    [-- CLIPCULL_OPTION...] < paths > records
#
#   -n SHARDS     batches to cut the list into (default 4)
#   -S SSHLOGINS  hosts in parallel's --sshlogin form (default ":", this
#                 machine); "2/render1,2/render2" runs two at once on each
#   -j JOBS       clipcull processes at once on each host (default 1)
#   -c CLIPCULL   the clipcull command on the hosts (default clipcull)
#
# The paths must name the same files on every host (a shared mount). The
# path list is cut round-robin, one line to each batch in turn, so long and
# short clips spread evenly. Each batch runs as one clipcull; its path file
# goes to the host and its records come back (--trc). Options for parallel
# itself (--retries 2, --bar) go in the PARALLEL environment variable.
#
# Paths are taken as clipcull takes them: split at every line break it
# knows (LF, CR LF, CR, U+000B, U+000C, U+001C to U+001E, U+0085, U+2028,
# U+2029), white space stripped from both ends, empty lines dropped. A
# relative path is made absolute from the folder shard.sh runs in, since the
# batches run elsewhere; the records then carry the absolute path.
#
# Standard output: the SEGMENT, FILE_DONE and ERROR records of every clip, in
# list order, exactly as one clipcull over the whole (absolute) list writes
# them; the PROGRESS records of the batches are left out.
#
# Exit status:
#   0  every clip was analysed
#   1  every batch was merged, but some clips failed (their ERROR records
#      are in the result), or the list held no path
#   2  a bad command line, or relative paths under a folder whose name
#      holds a line break
#   3  a batch was not merged: its clips are left out of the result, never
#      half written, and standard error names its paths; this wins over 1
set -euo pipefail

usage() {
  sed -n '6,13s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

shards=4
sshlogins=:
jobs=1
clipcull=clipcull
while getopts n:S:j:c:h opt; do
  case $opt in
    n) shards=$OPTARG ;;
    S) sshlogins=$OPTARG ;;
    j) jobs=$OPTARG ;;
    c) clipcull=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
for n in "$shards" "$jobs"; do
  case $n in '' | *[!0-9]* | 0) usage ;; esac
done

# The batches run in a scratch directory: a relative command would be lost.
case $clipcull in
  /*) ;;
  */*) clipcull=$PWD/$clipcull ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/clipcull-shard-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One path per line in the batch files, so that every batch's line count is
# the number of clips clipcull reports for it, which the merge checks.
# Bytes, not characters: a path that is not UTF-8 goes through unchanged and
# clipcull decodes it as it would have. The encodings of the line breaks and
# white space below cannot start inside another character, so matching them
# as bytes splits and strips exactly where clipcull's decoder does.
LC_ALL=C perl -e '
  use strict;
  my ($pwd) = @ARGV;
  my $break = qr/\r\n|[\n\r\x0b\x0c\x1c-\x1e]|\xc2\x85|\xe2\x80[\xa8\xa9]/;
  my $space = qr/[\x09-\x0d\x1c-\x20]|\xc2[\x85\xa0]|\xe1\x9a\x80|
                 \xe2\x80[\x80-\x8a\xa8\xa9\xaf]|\xe2\x81\x9f|\xe3\x80\x80/x;
  local $/;
  my $input = <STDIN> // "";
  for my $line (split $break, $input) {
    $line =~ s/^(?:$space)+//;
    $line =~ s/(?:$space)+$//;
    next if $line eq "";
    if ($line !~ m{^/}) {
      if ($pwd =~ $break) {
        print STDERR "shard.sh: cannot make relative paths absolute: the ",
          "name of the current folder holds a line break\n";
        exit 2;
      }
      $line = "$pwd/$line";
    }
    print "$line\n";
  }' "$PWD" >"$work/list"
if [ ! -s "$work/list" ]; then
  echo 'ERROR:{"msg": "Nenhum arquivo recebido."}'
  exit 1
fi
(cd "$work" && split -n "r/$shards" -a 6 -d list batch.)

batches=()
for f in "$work"/batch.*; do
  [ -s "$f" ] && batches+=("${f##*/}")
done

command=$(printf '%q ' "$clipcull" "$@")
# Path files go out to remote hosts and records come back; this machine
# (":") reads and writes them in place.
transfer=()
IFS=, read -ra logins <<<"$sshlogins"
for login in "${logins[@]}"; do
  [ "${login#*/}" = : ] || transfer=(--trc {}.rec)
done
# parallel's exit status counts failed batches; the joblog says which.
(cd "$work" && parallel --sshlogin "$sshlogins" --jobs "$jobs" \
  --joblog joblog "${transfer[@]}" "$command < {} > {}.rec" \
  ::: "${batches[@]}") || true

declare -A exit_of=()
while IFS=$'\t' read -r seq _ _ _ _ _ exitval signal _; do
  [ "$seq" = Seq ] && continue
  # After retries the last attempt counts.
  if [ "$signal" != 0 ]; then
    exit_of[$seq]="was killed by signal $signal"
  elif [ "$exitval" != 0 ]; then
    exit_of[$seq]="ended with status $exitval"
  else
    exit_of[$seq]=ok
  fi
done <"$work/joblog"

status=0
seq=0
for b in "${batches[@]}"; do
  seq=$((seq + 1))
  shard=$((10#${b#batch.}))
  lines=$(wc -l <"$work/$b")
  reason=
  if [ "${exit_of[$seq]:-}" != ok ]; then
    reason="clipcull ${exit_of[$seq]:-did not run}"
  elif ! [ -f "$work/$b.rec" ]; then
    reason="its records did not come back"
  elif ! awk -v shard="$shard" -v shards="$shards" -v lines="$lines" '
      { sub(/\r$/, "") }
      # The record that opens a clip: eta_sec is the last field, and a text
      # value cannot end a line with it unescaped.
      /^PROGRESS:/ && /"eta_sec": null}$/ { clip++; next }
      /^PROGRESS:/ { last = $0; next }
      /^(SEGMENT|FILE_DONE|ERROR):/ && clip > 0 {
        printf "%d\t%s\n", (clip - 1) * shards + shard, $0
        next
      }
      { bad = 1 }
      END {
        closing = "PROGRESS:{\"idx\": " lines ", \"total\": " lines \
                  ", \"pct\": 100.0, \"file\": \"\", \"eta_sec\": 0}"
        exit (bad || clip != lines || last != closing)
      }' "$work/$b.rec" >"$work/$b.keyed"; then
    reason="its records are incomplete, or clipcull read its $lines lines as another number of paths"
  fi
  if [ -n "$reason" ]; then
    echo "shard.sh: batch $b not merged: $reason; its paths:" >&2
    sed 's/^/  /' "$work/$b" >&2
    rm -f "$work/$b.keyed"
    status=3
  fi
done

shopt -s nullglob
keyed=("$work"/batch.*.keyed)
if [ ${#keyed[@]} -gt 0 ]; then
  LC_ALL=C sort -s -t $'\t' -k1,1n "${keyed[@]}" | cut -f2- >"$work/merged"
  cat "$work/merged"
  if [ $status -eq 0 ] && grep -q '^ERROR:' "$work/merged"; then
    status=1
  fi
fi
exit $status
