#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates docs/performance.md, the committed record of what the filter costs:
# builds what it needs in the linux-x64, linux-x86 and win32 presets, runs nq_bench
# with repetitions in a shuffled order, the three targets' nqhost side by side in
# interleaved rounds (win32 under Wine), and callgrind's instructions per sample,
# then writes the document from bench/performance_template.md. About ten minutes;
# --quick takes about one, with figures only good for trying it.
# Usage: bench/record.sh [--quick] [--output FILE]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: bench/record.sh [--quick] [--output FILE]" >&2; exit 2; }

mode=full
output=docs/performance.md
while [ $# -gt 0 ]; do
    case $1 in
    --quick) mode=quick ;;
    --output) [ $# -ge 2 ] || usage; output=$2; shift ;;
    *) usage ;;
    esac
    shift
done

if [ "$mode" = quick ]; then
    repetitions=3 min_time=0.05 rounds=3 seconds=0.2
else
    repetitions=16 min_time=0.25 rounds=21 seconds=0.5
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

note "nq_bench: $repetitions repetitions of every row, shuffled"
started=$(date -u '+%Y-%m-%d %H:%M UTC')
build/linux-x64/bench/nq_bench --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" \
    --benchmark_enable_random_interleaving=true --report_json="$work/bench.json" >"$work/bench.txt"

# One nqhost per target, each on its own target's library at its best level; every
# round runs each target and stage count once, in a new random order, so that a
# burst of load from other guests falls on one round rather than on one target.
# Many short rounds keep the figures of a round close in time, which is what the
# ratio within a round needs.
nqhost_bench() {
    local target=$1 stages=$2
    local args=(bench --json --seconds "$seconds" --set Input=noise --set "Filter Stages=$stages")
    case $target in
    win32) wine dist/win32/nqhost.exe "${args[@]}" dist/win32/korvane.dll ;;
    *) "dist/$target/nqhost" "${args[@]}" "dist/$target/korvane.so" ;;
    esac
}
note "nqhost bench: $rounds rounds of 3 targets at 1 and 8 stages"
wineboot --init >/dev/null 2>&1 || true # the first Wine start builds its prefix, outside the timing
: >"$work/cross.jsonl"
for round in $(seq "$rounds"); do
    for job in $(printf '%s\n' linux-x64:1 linux-x64:8 linux-x86:1 linux-x86:8 win32:1 win32:8 | shuf); do
        target=${job%:*} stages=${job#*:}
        result=$(nqhost_bench "$target" "$stages" | tr -d '\r')
        printf '{"round": %d, "target": "%s", "stages": %d, "result": %s}\n' \
            "$round" "$target" "$stages" "$result" >>"$work/cross.jsonl"
    done
done

note "callgrind: instructions per sample"
bench/callgrind.sh build/linux-x64 >"$work/callgrind.txt"

note "writing $output"
python3 bench/write_performance.py --mode "$mode" --started "$started" \
    --repetitions "$repetitions" --min-time "$min_time" --rounds "$rounds" --seconds "$seconds" \
    --bench "$work/bench.json" --cross "$work/cross.jsonl" --callgrind "$work/callgrind.txt" \
    --template bench/performance_template.md --output "$output"
note "goals:"
sed -n '/^## Goals/,/^## Figures/p' "$output" | grep '^| [^-g]' | cut -d'|' -f2,5,6,7 >&2
