#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates docs/performance.md, the committed record of what the filter costs:
# builds what it needs in the linux-x64, linux-x86 and win32 presets, runs nq_bench
# in rounds of every row in a new order, the three targets' nqhost side by side in
# interleaved rounds (win32 under Wine), and callgrind's instructions per sample,
# then writes the document from bench/performance_template.md, and says how long it
# took. About twenty minutes; --quick takes a few, with figures only good for trying it.
# Usage: bench/record.sh [--quick] [--output FILE]
set -euo pipefail

usage() { echo "usage: bench/record.sh [--quick] [--output FILE]" >&2; exit 2; }

mode=full
output= # the repository's docs/performance.md unless given
while [ $# -gt 0 ]; do
    case $1 in
    --quick) mode=quick ;;
    --output) [ $# -ge 2 ] || usage; output=$2; shift ;;
    *) usage ;;
    esac
    shift
done

# The output is named from where the command was given; it is written only after
# the measurements, so its folder is checked before them.
case $output in /* | '') ;; *) output=$PWD/$output ;; esac
if [ -n "$output" ] && { [ -d "$output" ] || [ ! -d "$(dirname "$output")" ] || [ ! -w "$(dirname "$output")" ]; }; then
    echo "record: cannot write $output: not a file in a writable folder" >&2
    exit 3
fi
cd "$(dirname "$0")/.."
output=${output:-docs/performance.md}

if [ "$mode" = quick ]; then
    bench_rounds=3 min_time=0.05 rounds=3 seconds=0.2
else
    bench_rounds=15 min_time=0.25 rounds=21 seconds=0.5
fi
jobs=4 # the machine is shared
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
note() { echo "record: $*" >&2; }

# Only what the measurements run; the tests are not needed for a record.
for preset in linux-x64 linux-x86 win32; do
    note "building $preset"
    cmake --preset "$preset" >/dev/null
    targets=(nqhost korvane)
    [ "$preset" = linux-x64 ] && targets+=(stepgrid nq_bench nq_instruction_driver)
    cmake --build --preset "$preset" -j "$jobs" --target "${targets[@]}" >/dev/null
done

# Every row once a round, in a new random order each, so that the rows a goal divides
# ran within one round of each other and a burst of load falls on one round.
note "nq_bench: $bench_rounds rounds of every row, each in a new order"
started=$(date -u '+%Y-%m-%d %H:%M UTC')
build/linux-x64/bench/nq_bench --rounds="$bench_rounds" --benchmark_min_time="$min_time" \
    --benchmark_enable_random_interleaving=true --report_json="$work/bench.json" >"$work/bench.txt"

# Each target's nqhost on its own target's library at its best level, in rounds of
# a new random order each, so that a burst of load from other guests falls on one
# round rather than on one target.
note "nqhost bench: $rounds rounds of 3 targets at 1 and 8 stages"
LEVELS=best STAGES="1 8" RAW="$work/cross.txt" bench/cross_target.sh "$rounds" "$seconds" >/dev/null

note "callgrind: instructions per sample"
bench/callgrind.sh build/linux-x64 >"$work/callgrind.txt"

note "writing $output"
python3 bench/write_performance.py --mode "$mode" --started "$started" --seconds-taken "$SECONDS" \
    --bench-rounds "$bench_rounds" --min-time "$min_time" --rounds "$rounds" --seconds "$seconds" \
    --bench "$work/bench.json" --cross "$work/cross.txt" --callgrind "$work/callgrind.txt" \
    --template bench/performance_template.md --output "$output"
note "goals:"
sed -n '/^## Goals/,/^## Figures/p' "$output" | grep '^| [^-g]' | cut -d'|' -f2,5,6,7,8,9 >&2
note "took $((SECONDS / 60)) min $((SECONDS % 60)) s"
