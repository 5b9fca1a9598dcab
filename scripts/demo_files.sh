#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the demo files with an nqhost that is already built: the responses of the
# filter's five types and of 1, 2, 4 and 8 stages, noise through a pitch-swept
# low-pass, and the quantizer's staircase for a ramp; prints both modules' info.
# Usage: scripts/demo_files.sh DIST_DIR OUT_DIR
set -euo pipefail
dist=$1
out=$2
nqhost=$dist/nqhost
mkdir -p "$out"
written=()

echo "=== nqhost info $dist/stepgrid.so"
"$nqhost" info "$dist/stepgrid.so"

if [ -f "$dist/korvane.so" ]; then
    echo
    echo "=== nqhost info $dist/korvane.so"
    "$nqhost" info "$dist/korvane.so"
    cutoff='Freq(Hz) | Pitch(v)'
    resonance='Q | Res(v)'

    # Hz/Q mode reads ten times the pin value: 100 is 1000 Hz, 0.0707 is Q 0.707.
    "$nqhost" response "$dist/korvane.so" --set "$cutoff=100" --set "$resonance=0.2" --set 'Filter Stages=1' \
        --case 'Filter Type=LP' --case 'Filter Type=HP' --case 'Filter Type=BP1' --case 'Filter Type=BP2' \
        --case 'Filter Type=Notch' --csv "$out/korvane_types.csv" --plot "$out/korvane_types.png" >/dev/null
    written+=("$out/korvane_types.png" "$out/korvane_types.csv")

    "$nqhost" response "$dist/korvane.so" --set "$cutoff=100" --set "$resonance=0.0707" --set 'Filter Type=LP' \
        --case 'Filter Stages=1' --case 'Filter Stages=2' --case 'Filter Stages=4' --case 'Filter Stages=8' \
        --csv "$out/korvane_stages.csv" --plot "$out/korvane_stages.png" >/dev/null
    written+=("$out/korvane_stages.png" "$out/korvane_stages.csv")

    # Pitch mode: 0.2 V is 55 Hz and 0.9 V is 7040 Hz (0.1 V per octave, 0.5 V = 440 Hz).
    "$nqhost" render "$dist/korvane.so" --signal noise --seconds 4 --normalize --out "$out/korvane_noise_sweep.wav" \
        --set 'Input Mode=Pitch/Q' --set "$resonance=0.5" --set 'Filter Stages=2' --ramp "$cutoff=0.2:0.9" >/dev/null
    written+=("$out/korvane_noise_sweep.wav")
else
    echo
    echo "korvane is not built in $dist: the filter's plots and the rendered sweep are left out"
fi

"$nqhost" events "$dist/stepgrid.so" --set 'Step size=0.25' --sweep 'Input=-1:1:801' \
    --plot "$out/stepgrid_staircase.png" >"$out/stepgrid_staircase.tsv" 2>/dev/null
written+=("$out/stepgrid_staircase.png" "$out/stepgrid_staircase.tsv")

echo
echo "=== demo files"
for file in "${written[@]}"; do echo "  $file"; done
