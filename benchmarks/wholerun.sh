#!/usr/bin/env bash
# Whole-run cost of cellreport on the shipped example against the floor (the
# least a process needs for this job): instructions counted by callgrind
# (deterministic) and system calls counted by strace.
# Usage: benchmarks/wholerun.sh [path/to/cellreport]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
tool="$(realpath -m "${1:-$top/build/default/utilities/cellreport}")"
if [ ! -x "$tool" ]; then
  cmake --preset default -S "$top" >/dev/null
  cmake --build --preset default --target cellreport >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -static -o "$work/floor" "$top/benchmarks/floor.c" -lm
cp "$top/examples/CONTCAR" "$work/CONTCAR"
cd "$work"

instructions() {  # the same empty environment for both programs
  env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
syscalls() {  # as strace -c counts them (exit_group is not among them)
  env -i strace -c -o "$work/strace.txt" "$1" >/dev/null 2>&1 || true
  awk '$NF == "total" {print $4}' "$work/strace.txt"
}

fi=$(instructions ./floor); ti=$(instructions "$tool")
fs=$(syscalls ./floor); ts=$(syscalls "$tool")
cmp -s vmdrc.txt <(printf 'pbc set {    4.920   4.920   6.700  90.000  90.000 120.000 }\npbc box -on\ncolor Display Background white\n') ||
  { echo "unexpected vmdrc.txt" >&2; exit 1; }
printf '%-12s %14s %10s\n' program instructions syscalls
printf '%-12s %14s %10s\n' floor "$fi" "$fs" cellreport "$ti" "$ts"
awk -v a="$ti" -v b="$fi" 'BEGIN { printf "instruction ratio: %.3f (goal <= 1.5)\n", a / b }'
echo "system calls of one cellreport run:"
env -i strace -o "$work/trace.txt" "$tool" >/dev/null 2>&1 || true
grep -v -e '^+++' -e '^exit_group' "$work/trace.txt" | sed 's/(.*//' | sort | uniq -c | sort -rn
