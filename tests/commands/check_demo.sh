#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the demo into a fresh directory and checks that its files are plausible:
# pictures that are PNG files of some size, and a WAV of four seconds of float mono
# under full scale.
# Usage: check_demo.sh DEMO_SCRIPT DIST_DIR OUT_DIR
set -eu
demo=$1
dist=$2
out=$3
rm -rf "$out"
bash "$demo" "$dist" "$out" >/dev/null
fail() { echo "demo: $*" >&2; exit 1; }
for png in korvane_types korvane_stages stepgrid_staircase; do
    file=$out/$png.png
    [ -f "$file" ] || fail "$file is missing"
    [ "$(od -An -c -j1 -N3 "$file" | tr -d ' ')" = PNG ] || fail "$file is not a PNG file"
    [ "$(wc -c <"$file")" -gt 15000 ] || fail "$file is too small to hold a plot"
done
for csv in korvane_types korvane_stages; do
    [ "$(wc -l <"$out/$csv.csv")" -gt 1000 ] || fail "$out/$csv.csv has too few points"
done
wav=$out/korvane_noise_sweep.wav
[ -f "$wav" ] || fail "$wav is missing"
[ "$(od -An -c -N4 "$wav" | tr -d ' ')" = RIFF ] || fail "$wav is not a RIFF file"
# 4 s at 44100 Hz, one 4-byte float channel, and a header of under 100 bytes.
size=$(wc -c <"$wav")
[ "$size" -ge 705600 ] && [ "$size" -lt 705700 ] || fail "$wav has $size bytes, not 4 s of float mono"
# Noise through the filter is not silence: some sample bytes differ from zero.
[ "$(tail -c 400000 "$wav" | tr -d '\000' | wc -c)" -gt 10000 ] || fail "$wav is silent"
# Under full scale: no float sample reaches 1.
peak=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.index(b"data") + 8
print(max(abs(x) for x in struct.unpack_from("<%df" % ((len(data) - at) // 4), data, at)))' "$wav")
python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) < 1 else 1)' "$peak" || fail "$wav peaks at $peak, over full scale"
echo "demo files are plausible"
