#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds every target and runs every test on each:
# linux-x64 and linux-x86 natively, win32 under Wine, linux-x64-asan under the
# sanitizers; then the seeded fuzz runs. With --release, then the tests labelled
# release too: two whole releases compared byte for byte, and one release's Debian
# packages installed into this system and purged (as root). Ends with one summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
with_release=false
case "${1:-}" in
--release) with_release=true ;;
"") ;;
*) echo "usage: scripts/test.sh [--release]" >&2; exit 2 ;;
esac

scripts/install-deps.sh

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
jobs=$(nproc)

# As in the linux-x64-asan test preset: a refused nothrow allocation returns null.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

passed=0
failed=0

# run_ctest LABEL ARGS...: one ctest run, its counts added to the summary.
run_ctest() {
    local label=$1
    shift
    echo "=== $label"
    local log
    log=$(mktemp)
    ctest "$@" 2>&1 | tee "$log" || true
    local summary
    summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    rm -f "$log"
    if [ -z "$summary" ]; then
        echo "=== $label: no test summary"
        failed=$((failed + 1))
        return
    fi
    local total bad
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
}

# Every target built first, since linux-x64's compare test drives the libraries of all
# three; then each tested, and the whole suite again under ASan, LSan and UBSan.
presets="linux-x64 linux-x86 win32 linux-x64-asan"
for preset in $presets; do
    echo "=== $preset: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
wineboot --init >/dev/null 2>&1 || true # the first Wine start builds its prefix
for preset in $presets; do
    run_ctest "$preset: test" --preset "$preset" -j "$jobs"
done

# The module author's path, as docs/writing-a-module.md walks it: the installed
# package of each target, a module built out of tree against it and checked by its
# own tests on linux-x64, linux-x86 and win32 (under Wine), then published as LV2 and
# LADSPA plugins and run from its install prefix.
echo "=== guide: out-of-tree module builds"
start=$(date +%s)
if tests/package/run_guide.sh docs/writing-a-module.md build/guide; then
    passed=$((passed + 1))
else
    echo "=== guide: FAILED"
    failed=$((failed + 1))
fi
echo "=== guide took $(($(date +%s) - start)) s"

# Seeded fuzzing: 10 000 sequences per library under the sanitizers and on linux-x86,
# 1 000 on win32 under Wine.
for preset in linux-x64-asan linux-x86 win32; do
    start=$(date +%s)
    run_ctest "$preset: fuzz" --test-dir "build/$preset" -L fuzz --output-on-failure
    echo "=== $preset: fuzz took $(($(date +%s) - start)) s"
done

if $with_release; then
    start=$(date +%s)
    run_ctest "release" --test-dir build/linux-x64 -L release --output-on-failure
    echo "=== release took $(($(date +%s) - start)) s"
fi

echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
