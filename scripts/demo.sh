#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: installs what is missing, builds all three targets, shows both modules
# as the Win32 host will see them, and writes the demo pictures and sound into out/demo/.
# Package and build output goes to out/demo.log; each step prints one line with its time.
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p out
log=out/demo.log
: >"$log"

# step TEXT COMMAND...: runs the command with its output in the log; on failure shows
# the end of the log and stops.
step() {
    local text=$1 start=$SECONDS
    shift
    printf '%-44s' "$text"
    echo "=== $text" >>"$log"
    if "$@" >>"$log" 2>&1; then
        echo " done in $((SECONDS - start)) s"
    else
        echo " FAILED after $((SECONDS - start)) s; the end of $log:"
        tail -n 25 "$log"
        exit 1
    fi
}

build() {
    cmake --preset "$1" && cmake --build --preset "$1" -j "$(nproc)"
}

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
step "installing missing packages" scripts/install-deps.sh
for preset in linux-x64 linux-x86 win32; do
    step "building $preset" build "$preset"
done
step "writing the demo files into out/demo" scripts/demo_files.sh dist/linux-x64 out/demo

echo
echo "=== the Win32 deliverables, described by nqhost.exe under Wine"
for library in dist/win32/stepgrid.dll dist/win32/korvane.dll; do
    wine dist/win32/nqhost.exe info "$PWD/$library"
    echo
done
echo "=== demo files in out/demo (the full output is in $log)"
ls -1 out/demo | sed 's/^/  /'
