#!/usr/bin/env bash
# The loops built for AVX2 and AVX-512 hold no fused multiply-add: one rounds
# a*b+c once where the scalar code they reproduce rounds twice, and the
# results are compared bit for bit. AVX-512F brings FMA with it, so a file
# built for it without -ffp-contract=off contracts dozens of its products.
# Before the objects, the check proves itself on a line the compiler is
# told to contract, so that a disassembly it no longer reads cannot pass.
# Usage: no_fma_test.sh COMPILER OBJECT...
set -euo pipefail
compiler=$1
shift
[ $# -gt 0 ] || { echo "no SIMD object to check" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcull-no-fma-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Prints "function: instruction" for every fused multiply-add (vfmadd*,
# vfmsub*, vfnmadd*, vfnmsub*, vfmaddsub*, vfmsubadd*, FMA4's too) in OBJECT.
fused() {
  objdump -d --no-show-raw-insn "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { fn = $2; gsub(/[<>:]/, "", fn); next }
    $2 ~ /^vf(n?m(add|sub))/ { print fn ": " $2 " " $3 }'
}

echo 'double f(double a, double b, double c) { return a * b + c; }' \
  >"$scratch/contracted.cc"
"$compiler" -O2 -mavx2 -mfma -ffp-contract=fast -c "$scratch/contracted.cc" \
  -o "$scratch/contracted.o"
[ -n "$(fused "$scratch/contracted.o")" ] ||
  { echo "the check finds no FMA in a contracted a*b+c" >&2; exit 1; }

status=0
for object in "$@"; do
  [ -f "$object" ] || { echo "missing object $object" >&2; status=1; continue; }
  found=$(fused "$object")
  if [ -n "$found" ]; then
    echo "$object holds $(wc -l <<<"$found") fused multiply-adds:" >&2
    head -n 20 <<<"$found" >&2
    status=1
  else
    echo "$(basename "$object"): no fused multiply-add"
  fi
done
exit $status
