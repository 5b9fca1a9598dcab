#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The filter on the 32-bit targets against linux-x64, through each target's own
# nqhost bench, at each instruction-set level forced with KORVANE_SIMD_LEVEL. Every
# round runs every (target, level, stages) once, in a fresh shuffled order, so that
# the load of a shared machine falls on all of them alike; each ratio is the median
# over rounds of that round's time over the same round's linux-x64 time, with the
# lowest and highest in brackets.
# Usage: bench/cross_target.sh [ROUNDS] [SECONDS]   (default 5 rounds of 0.5 s)
# Environment: TARGETS (default "linux-x64 linux-x86 win32"), LEVELS (default
# "sse2 avx2"; "best" leaves each target at the best level it runs), STAGES
# (default "1 2 4 8"), BLOCK (default 1024), DIST (the folder holding one folder of
# nqhost and korvane per target, default dist; a target named win32... runs under
# Wine, and every ratio is to the folder linux-x64), RAW (a file that receives every
# round's figures as lines "round target level stages ns-per-sample").
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
seconds=${2:-0.5}
targets=${TARGETS:-linux-x64 linux-x86 win32}
levels=${LEVELS:-sse2 avx2}
stageCounts=${STAGES:-1 2 4 8}
block=${BLOCK:-1024}
dist=${DIST:-dist}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "cross_target: ROUNDS must be a whole number of 1 or more: $rounds" >&2; exit 2; }
[[ $seconds =~ ^[0-9]*\.?[0-9]+$ && $seconds =~ [1-9] ]] ||
    { echo "cross_target: SECONDS must be a positive number: $seconds" >&2; exit 2; }

nsPerSample() { # target level stages
    local command=("$dist/$1/nqhost" bench "$dist/$1/korvane.so")
    case $1 in win32*) command=(wine "$dist/$1/nqhost.exe" bench "$dist/$1/korvane.dll") ;; esac
    local level=(env KORVANE_SIMD_LEVEL="$2")
    [ "$2" = best ] && level=(env -u KORVANE_SIMD_LEVEL)
    "${level[@]}" WINEDEBUG=-all "${command[@]}" --set Input=noise --set "Filter Stages=$3" \
        --block "$block" --seconds "$seconds" --json | sed -n 's/.*"nsPerSample": *\([0-9.e+-]*\).*/\1/p'
}

for target in $targets; do
    case $target in
    win32*) [ -x "$dist/$target/nqhost.exe" ] ;;
    *) [ -x "$dist/$target/nqhost" ] ;;
    esac || { echo "cross_target: $dist/$target is not built (cmake --build --preset $target)" >&2; exit 3; }
done

results=$(mktemp)
trap 'rm -f "$results"' EXIT
wineboot --init >/dev/null 2>&1 || true # the first Wine start builds its prefix, outside the timing
for ((round = 0; round < rounds; ++round)); do
    for target in $targets; do for level in $levels; do for stages in $stageCounts; do
        echo "$target $level $stages"
    done; done; done | shuf | while read -r target level stages; do
        echo "$round $target $level $stages $(nsPerSample "$target" "$level" "$stages")" >>"$results"
    done
done

printf '%-18s %-5s %6s %10s   %s\n' target level stages ns/sample 'against linux-x64: median [min max]'
awk -v targets="$targets" -v levels="$levels" -v stageCounts="$stageCounts" '
    { ns[$1, $2, $3, $4] = $5; if ($1 + 1 > rounds) rounds = $1 + 1 }
    function median(values, n,    i, j, t) {
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && values[j - 1] > values[j]; --j) {
            t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
        }
        return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
    }
    END {
        nt = split(targets, T, " "); nl = split(levels, L, " "); ns_ = split(stageCounts, S, " ")
        for (l = 1; l <= nl; ++l) for (s = 1; s <= ns_; ++s) for (t = 1; t <= nt; ++t) {
            split("", times); split("", ratios)
            for (r = 0; r < rounds; ++r) {
                times[r + 1] = ns[r, T[t], L[l], S[s]]
                ratios[r + 1] = ns[r, T[t], L[l], S[s]] / ns[r, "linux-x64", L[l], S[s]]
            }
            low = high = ratios[1]
            for (r = 2; r <= rounds; ++r) { if (ratios[r] < low) low = ratios[r]; if (ratios[r] > high) high = ratios[r] }
            printf "%-18s %-5s %6s %10.3f   %.3f [%.3f %.3f]\n", T[t], L[l], S[s], median(times, rounds),
                median(ratios, rounds), low, high
        }
    }' "$results"
[ -z "${RAW:-}" ] || cp "$results" "$RAW"
