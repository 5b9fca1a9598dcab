#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: installs what is missing, builds all three targets, shows both modules
# as the Win32 host will see them, and writes the demo pictures and sound into out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
for preset in linux-x64 linux-x86 win32; do
    echo "=== building $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done

scripts/demo_files.sh dist/linux-x64 out/demo

echo
echo "=== the Win32 deliverables, described by nqhost.exe under Wine"
for library in dist/win32/stepgrid.dll dist/win32/korvane.dll; do
    wine dist/win32/nqhost.exe info "$PWD/$library"
    echo
done
