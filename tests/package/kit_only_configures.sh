#!/bin/sh
# SPDX-License-Identifier: MIT
# The kit-only build configures with GoogleTest, Google Benchmark and pkg-config out of
# reach, and holds nqhost, the framework and (on Linux) the adapters, and no test,
# benchmark or fuzz harness.
# Usage: kit_only_configures.sh SOURCE_DIR SCRATCH_DIR [TOOLCHAIN_FILE]
set -eu
source=$1
scratch=$2
toolchain=${3:-}
fail() { echo "kit_only_configures: $*" >&2; exit 1; }

rm -rf "$scratch"
cmake -S "$source" -B "$scratch" -G Ninja -DNQ_KIT_ONLY=ON -DCMAKE_BUILD_TYPE=Release "-DNQ_DIST_DIR=$scratch/dist" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON --no-warn-unused-cli ${toolchain:+"-DCMAKE_TOOLCHAIN_FILE=$toolchain"} >/dev/null
targets=$(ninja -C "$scratch" -t targets all | sed 's/:.*//')
for wanted in nqhost nq_framework korvane stepgrid install; do
    echo "$targets" | grep -qx "$wanted" || fail "no target $wanted"
done
if [ -z "$toolchain" ] || ! grep -q Windows "$toolchain"; then
    for wanted in nq_lv2 nq_ladspa; do
        echo "$targets" | grep -qx "$wanted" || fail "no target $wanted"
    done
fi
left=$(echo "$targets" | grep -E '(^|/)(gtest|gtest_main|benchmark)$|_test$|^bench_|^fuzz_' || true)
[ -z "$left" ] || fail "targets of the tests, benchmarks or fuzzers are left: $left"
[ ! -f "$scratch/CTestTestfile.cmake" ] || fail "the kit-only build registers tests"
echo "kit only configures"
