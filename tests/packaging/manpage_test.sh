#!/usr/bin/env bash
# A program's manual page formats without a warning, gives whatis its
# one-line summary, and documents what the binary actually offers: every
# option of its help text and every exit status; clipcull's page also its
# usage line, the defaults and every record kind; clipcull-select's page
# every export format its help lists, in the help's order.
# Usage: manpage_test.sh PAGE PROGRAM STATUSES
#   STATUSES  the exit statuses the page must list, in order ("0 1 2")
set -euo pipefail
page=$1
program=$2
statuses_wanted=$3
name=$(basename "$page" .1)
fail() { echo "$*" >&2; exit 1; }

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"

summary=$(lexgrog "$page")
[[ $summary == *"\"$name - "* ]] || fail "lexgrog reads no summary: $summary"

text=$(MANWIDTH=80 man -l "$page" 2>&1)
section() {
  awk -v name="$1" '/^[A-Z]/ { on = ($0 == name); next } on' <<<"$text"
}
sections=(NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS')
[ "$name" = clipcull ] && sections+=(INPUT OUTPUT EXAMPLES)
for s in "${sections[@]}"; do
  [ -n "$(section "$s")" ] || fail "no $s section"
done

# Each option of the help text heads an entry of OPTIONS, alone or beside
# its short form and values ("-o DIR, --output DIR").
help=$("$program" --help)
options=$(section OPTIONS)
for opt in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  grep -qE -- "^ +(-.*[ ,])?$opt($|[^[:alnum:]-])" <<<"$options" ||
    fail "option $opt is not described"
done
synopsis=$(section SYNOPSIS | tr -s ' \n' ' ')
[[ $synopsis == " $name "* ]] || fail "synopsis '$synopsis' does not start with $name"

statuses=$(section 'EXIT STATUS' | grep -oE '^ {7}[0-9]+ ' | tr -d ' ' | tr '\n' ' ')
[ "$statuses" = "$statuses_wanted " ] || fail "exit statuses listed: $statuses"

if [ "$name" = clipcull ]; then
  usage=$(head -n 1 <<<"$help" | sed 's/^usage: //')
  [[ $synopsis == *"$usage"* ]] || fail "synopsis '$synopsis' differs from usage '$usage'"
  tr -s ' \n' ' ' <<<"$options" | grep -q 'default 7\.' || fail "no default of --agressividade"
  tr -s ' \n' ' ' <<<"$options" | grep -q 'default 1\.5\.' || fail "no default of --window-sec"
  for kind in PROGRESS SEGMENT FILE_DONE ERROR; do
    grep -q "^ *$kind\b" <<<"$(section OUTPUT)" || fail "record $kind is not described"
  done
fi
if [ "$name" = clipcull-select ]; then
  # The help's list comes from the program's table of formats; the page's
  # entry of --format names each in bold on a line of its own.
  listed=$(tr -s ' \n' ' ' <<<"$help" |
    sed -n 's/.*--format LIST exports to write, comma-separated, from \(.*\) (default with -o:.*/\1/p' |
    tr -d ',')
  [ -n "$listed" ] || fail "the help lists no formats"
  documented=$(awk '/^\.BI \\-\\-format /{ on = 1; next }
      on && /^\.(TP|SH)/ { exit }
      on && /^\.B [a-z0-9]+$/ { print $2 }' "$page" | tr '\n' ' ')
  [ "$listed " = "$documented" ] ||
    fail "--format documents '$documented', the help lists '$listed'"
fi
echo "manual page of $name ok"
