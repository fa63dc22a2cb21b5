#!/usr/bin/env bash
# The manual page formats without a warning, gives whatis its one-line
# summary, and documents what the binary actually offers: every option of
# its help text, the defaults, every exit status and every record kind.
# Usage: manpage_test.sh PAGE CLIPCULL
set -euo pipefail
page=$1
clipcull=$2
fail() { echo "$*" >&2; exit 1; }

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"

summary=$(lexgrog "$page")
[[ $summary == *'"clipcull - '* ]] || fail "lexgrog reads no summary: $summary"

text=$(MANWIDTH=80 man -l "$page" 2>&1)
section() {
  awk -v name="$1" '/^[A-Z]/ { on = ($0 == name); next } on' <<<"$text"
}
for name in NAME SYNOPSIS DESCRIPTION OPTIONS INPUT OUTPUT 'EXIT STATUS' EXAMPLES; do
  [ -n "$(section "$name")" ] || fail "no $name section"
done

help=$("$clipcull" --help)
options=$(section OPTIONS)
for opt in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  grep -qE -- "^ *(-[a-z], )?$opt\b" <<<"$options" || fail "option $opt is not described"
done
synopsis=$(section SYNOPSIS | tr -s ' \n' ' ')
usage=$(head -n 1 <<<"$help" | sed 's/^usage: //')
[[ $synopsis == *"$usage"* ]] || fail "synopsis '$synopsis' differs from usage '$usage'"
tr -s ' \n' ' ' <<<"$options" | grep -q 'default 7\.' || fail "no default of --agressividade"
tr -s ' \n' ' ' <<<"$options" | grep -q 'default 1\.5\.' || fail "no default of --window-sec"

statuses=$(section 'EXIT STATUS' | grep -oE '^ {7}[0-9]+ ' | tr -d ' ' | tr '\n' ' ')
[ "$statuses" = "0 1 2 3 " ] || fail "exit statuses listed: $statuses"

for kind in PROGRESS SEGMENT FILE_DONE ERROR; do
  grep -q "^ *$kind\b" <<<"$(section OUTPUT)" || fail "record $kind is not described"
done
echo "manual page ok"
