#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per sample of the main filter rows under callgrind: a figure that
# does not depend on the machine's clock or load. Each row runs twice, with N and
# 2N samples; the difference of the two counts over N leaves out loading, opening
# and the table build. Every row runs at each level that callgrind's own processor
# model offers (it runs no AVX-512), forced through KORVANE_SIMD_LEVEL. Last, what our
# LADSPA adapter adds per call of 64 samples over our host, one stage.
# Usage: bench/callgrind.sh [BUILD_DIR]  (default build/linux-x64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux-x64}
driver=$build/bench/nq_instruction_driver
samples=65536

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$driver" "$@" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# Instructions per sample of one row: the count at 2N samples minus the count at N, over N.
per_sample() {
    local short long
    short=$(instructions "$1" "$2" "$samples")
    long=$(instructions "$1" "$2" $((2 * samples)))
    awk -v a="$short" -v b="$long" -v n="$samples" 'BEGIN { printf "%.2f", (b - a) / n }'
}

mapfile -t levels < <(valgrind -q "$driver" levels)
printf '%-10s %6s %6s %14s\n' row stages level instr/sample
for level in "${levels[@]}"; do
    export KORVANE_SIMD_LEVEL=$level
    for row in steady moving; do
        for stages in 1 2 4 8; do
            printf '%-10s %6s %6s %14s\n' "$row" "$stages" "$level" "$(per_sample "$row" "$stages")"
        done
    done
done
unset KORVANE_SIMD_LEVEL
printf '%-10s %6s %6s %14s\n' waiting - - "$(per_sample waiting 1)"
host=$(per_sample nqhost-64 1)
adapter=$(per_sample ladspa-64 1)
awk -v a="$adapter" -v h="$host" 'BEGIN { printf "LADSPA adapter over our host, block 64, 1 stage: %.0f instructions per call (%.0f against %.0f)\n", (a - h) * 64, a * 64, h * 64 }'
