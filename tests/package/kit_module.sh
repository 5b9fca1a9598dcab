#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A module made from the template and built out of tree against an installed package,
# as its author meets it, one step a mode; `build` makes what the other modes use.
#   build    installs BUILD_DIR into a scratch prefix, makes "Tape Delay" from the template
#            and builds it with no build type and warnings as errors: the names are
#            replaced, the build is Release with its symbols kept, the exports are the
#            two, the host sees the new name; nqmodule.pc names no optimisation
#   tests    the module project's own CTest tests run and pass: strict validation, a
#            seeded fuzz run and, on Linux, lv2_validate of its bundle
#   bench    nqhost bench: the out-of-tree library costs at most 1.2 times the in-tree
#            build of the same source, measured side by side in one run
#   plugins  Linux: the bundle and the LADSPA plugin from its own build, installed and
#            run by lv2apply and described by analyseplugin from the install prefix,
#            with the identity the generic rules give the module; Win32: nq_add_plugins
#            refuses in one line
# Usage: kit_module.sh MODE BUILD_DIR SCRATCH_DIR LIBRARY_SUFFIX NM IN_TREE_LIBRARY [EMULATOR]
set -euo pipefail
mode=$1
build=$2
scratch=$3
suffix=$4
nm=$5
in_tree=$6
emulator=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "kit_module $mode: $*" >&2; exit 1; }

prefix=$scratch/prefix
package=$prefix/lib/cmake/NQModule
project=$scratch/tape_delay
module_build=$project/build
library=$module_build/tape_delay$suffix
nqhost() { $emulator "$prefix/bin/nqhost$( [ "$suffix" = .dll ] && echo .exe)" "$@"; }

case $mode in
build)
    rm -rf "$scratch"
    mkdir -p "$scratch"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    toolchain=()
    if [ -f "$package/toolchain.cmake" ]; then toolchain=("-DCMAKE_TOOLCHAIN_FILE=$package/toolchain.cmake"); fi
    cflags=$(sed -n 's/^Cflags: //p' "$prefix/lib/pkgconfig/nqmodule.pc")
    if grep -qE '(^| )-O' <<<"$cflags"; then fail "nqmodule.pc carries an optimisation flag: $cflags"; fi

    cmake -DNAME=tape_delay "-DMODULE=Tape Delay" "-DOUT=$project" -P "$package/new_module.cmake"
    if grep -rn 'GainModule\|ex:Gain\|ex-gain' "$project" || grep -nw gain "$project/CMakeLists.txt"; then
        fail "the template's names are left in $project"
    fi
    grep -q 'class TapeDelayModule' "$project/tape_delay.cpp" || fail "no class TapeDelayModule"
    [ -f "$project/tape_delay.nqplugin.json" ] || fail "no tape_delay.nqplugin.json"

    # No build type, as an author configures; the template compiles without a warning.
    cmake -S "$project" -B "$module_build" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
        "-DCMAKE_PREFIX_PATH=$prefix" "${toolchain[@]}" >/dev/null
    grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$module_build/CMakeCache.txt" || fail "the build type is not Release"
    cmake --build "$module_build"
    # Not stripped: the module's own functions are in its symbol table.
    symbols=$("$nm" "$library")
    grep -q processStream <<<"$symbols" || fail "$library holds no symbol of its own functions"
    sh "$here/../exports/check_exports.sh" "$library"
    info=$(nqhost info "$library" | tr -d '\r')
    grep -qx 'name   "Tape Delay"' <<<"$info" || fail "nqhost info: $info"
    grep -qx 'id     "Tape Delay 1.0"' <<<"$info" || fail "nqhost info: $info"
    ;;
tests)
    listed=$(ctest --test-dir "$module_build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort | tr '\n' ' ')
    expected="tape_delay_fuzz tape_delay_validate_strict "
    [ "$suffix" = .so ] && expected="tape_delay_fuzz tape_delay_lv2_validate tape_delay_validate_strict "
    [ "$listed" = "$expected" ] || fail "the project registers '$listed', not '$expected'"
    report=$(ctest --test-dir "$module_build" --output-on-failure 2>&1) || fail "$report"
    grep -q "100% tests passed" <<<"$report" || fail "$report"
    if grep -q "Not Run\|Skipped" <<<"$report"; then fail "a test was skipped: $report"; fi
    ;;
bench)
    # Turns, best of each: a busy machine slows both alike.
    best() { sort -g | head -n 1; }
    cost() { nqhost bench "$1" --set Input=noise --seconds 0.2 --json | tr -d '\r' |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["nsPerSample"])'; }
    ours=() theirs=()
    for _ in 1 2 3; do
        ours+=("$(cost "$library")")
        theirs+=("$(cost "$in_tree")")
    done
    out_of_tree=$(printf '%s\n' "${ours[@]}" | best)
    built_here=$(printf '%s\n' "${theirs[@]}" | best)
    echo "ns per sample: out of tree $out_of_tree, in tree $built_here"
    python3 -c "import sys; sys.exit(0 if $out_of_tree <= 1.2 * $built_here else 1)" ||
        fail "the out-of-tree build costs $out_of_tree ns per sample, over 1.2 x $built_here in tree"
    ;;
plugins)
    if [ "$suffix" = .dll ]; then
        refused=$scratch/refused
        rm -rf "$refused"
        mkdir -p "$refused"
        cp "$project/tape_delay.cpp" "$project/tape_delay.nqplugin.json" "$refused/"
        cat >"$refused/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(tape_delay LANGUAGES CXX)
find_package(NQModule REQUIRED)
nq_add_module_library(tape_delay SOURCES tape_delay.cpp)
nq_add_plugins(tape_delay)
EOF
        if output=$(cmake -S "$refused" -B "$refused/build" "-DCMAKE_PREFIX_PATH=$prefix" \
            "-DCMAKE_TOOLCHAIN_FILE=$package/toolchain.cmake" 2>&1); then
            fail "nq_add_plugins was accepted for Win32"
        fi
        grep -q "nq_add_plugins: LV2 and LADSPA plugins are Linux libraries" <<<"$output" || fail "$output"
        exit 0
    fi
    installed=$scratch/installed
    rm -rf "$installed"
    cmake --install "$module_build" --prefix "$installed" >/dev/null
    for file in lib/tape_delay.so lib/lv2/tape_delay.lv2/manifest.ttl lib/ladspa/tape_delay_ladspa.so \
        lib/nqmodules/tape_delay.so lib/nqmodules/tape_delay.nqplugin.json; do
        [ -f "$installed/$file" ] || fail "the install holds no $file"
    done
    [ "$(ls "$installed/lib/ladspa")" = tape_delay_ladspa.so ] || fail "lib/ladspa holds $(ls "$installed/lib/ladspa")"
    # ELF class 1: 32-bit plugins, for 32-bit hosts; the system's hosts are 64-bit.
    if [ "$(head -c 5 "$library" | tail -c 1 | od -An -tu1 | tr -d ' ')" = 1 ]; then
        echo "kit_module plugins: ok (installed; 32-bit plugins, not run by the 64-bit hosts)"
        exit 0
    fi

    # The identity the generic rules give the module: its label and ID without a description.
    generic=$scratch/generic
    rm -rf "$generic"
    mkdir -p "$generic/ladspa" "$generic/nqmodules"
    cp "$prefix/lib/nqmodule/adapters/nq_ladspa.so" "$generic/ladspa/tape_delay_ladspa.so"
    cp "$library" "$generic/nqmodules/"
    identity() { analyseplugin "$1" | grep -E '^Plugin (Label|Unique ID):'; }
    described=$(LADSPA_PATH=$installed/lib/ladspa identity tape_delay_ladspa.so) || fail "analyseplugin of the install"
    [ "$described" = "$(LADSPA_PATH=$generic/ladspa identity tape_delay_ladspa.so)" ] ||
        fail "the template's identity $described is not the generic rules'"
    analysis=$(LADSPA_PATH=$installed/lib/ladspa analyseplugin tape_delay_ladspa.so)
    for expected in 'Plugin Name: "Tape Delay"' 'Plugin Label: "tape-delay"' '"Gain" input, control, 0 to 4, default 1'; do
        grep -qF -- "$expected" <<<"$analysis" || fail "analyseplugin lacks '$expected': $analysis"
    done

    # lv2apply runs one sample a call; the same through our host gives the same samples.
    python3 "$here/../adapters/make_feed.py" "$scratch/feed.wav"
    LV2_PATH=$installed/lib/lv2 lv2apply -i "$scratch/feed.wav" -o "$scratch/lv2.wav" -c gain 0.5 \
        urn:nqhost:module:tape-delay || fail "lv2apply"
    nqhost render "$library" --in "$scratch/feed.wav" --out "$scratch/ours.wav" --set Gain=0.5 \
        --input-states data --call 1 >/dev/null
    python3 "$here/../adapters/compare_wav.py" "$scratch/lv2.wav" "$scratch/ours.wav" ||
        fail "lv2apply's render differs from nqhost's"
    ;;
*)
    fail "no mode '$mode'"
    ;;
esac
echo "kit_module $mode: ok"
