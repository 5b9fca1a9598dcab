#!/usr/bin/env bash
# The sanitizer leg and the seeded fuzz runs of CI: builds linux-x64-asan and runs
# its whole test suite under ASan, LSan and UBSan, then the `fuzz` label (nqhost fuzz
# over each library: 10 000 seeded sequences on linux-x64-asan and linux-x86, 1 000
# on win32 under Wine). Builds what scripts/test.sh has not built yet.
set -euo pipefail
cd "$(dirname "$0")/.."

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# As in the linux-x64-asan test preset: a refused nothrow allocation returns null.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
jobs=$(nproc)

echo "=== linux-x64-asan: build"
cmake --preset linux-x64-asan >/dev/null
cmake --build --preset linux-x64-asan -j "$jobs"
echo "=== linux-x64-asan: test"
ctest --preset linux-x64-asan -j "$jobs"

for preset in linux-x64-asan linux-x86 win32; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "=== $preset: fuzz"
    start=$(date +%s)
    ctest --test-dir "build/$preset" -L fuzz --output-on-failure
    echo "=== $preset: fuzz took $(($(date +%s) - start)) s"
done
