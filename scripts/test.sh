#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test on each:
# linux-x64 and linux-x86 natively, win32 under Wine. Ends with one summary line.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
jobs=$(nproc)
presets=(linux-x64 linux-x86 win32)

passed=0
failed=0
for preset in "${presets[@]}"; do
    echo "=== $preset: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    if [ "$preset" = win32 ]; then
        wineboot --init >/dev/null 2>&1 || true # the first Wine start builds its prefix
    fi
    echo "=== $preset: test"
    log=$(mktemp)
    ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log" || true
    summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    rm -f "$log"
    if [ -z "$summary" ]; then
        echo "=== $preset: no test summary"
        failed=$((failed + 1))
        continue
    fi
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
done

echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
