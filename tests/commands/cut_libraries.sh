#!/bin/sh
# SPDX-License-Identifier: MIT
# Damaged copies of a library, as a failed download or copy leaves them:
# NAME-1k (the first 1024 bytes), NAME-half (the first half) and, for ELF,
# NAME-quarter-unsectioned (the first quarter with no section header table, as a
# stripped file may have, so that only the program headers tell it is cut).
# usage: cut_libraries.sh LIBRARY OUT_DIR NAME SUFFIX
set -eu
library=$1 out=$2 name=$3 suffix=$4
size=$(wc -c < "$library")
head -c 1024 "$library" > "$out/$name-1k$suffix"
head -c $((size / 2)) "$library" > "$out/$name-half$suffix"
if [ "$(head -c 4 "$library" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
    unsectioned="$out/$name-quarter-unsectioned$suffix"
    head -c $((size / 4)) "$library" > "$unsectioned"
    # e_shoff and e_shnum at 0x28 (8 bytes) and 0x3C for 64-bit ELF, 0x20 (4) and 0x30 for 32-bit.
    if [ "$(od -An -tu1 -j4 -N1 "$library" | tr -d ' ')" = 2 ]; then offset=40 width=8 count=60; else offset=32 width=4 count=48; fi
    dd if=/dev/zero of="$unsectioned" bs=1 seek=$offset count=$width conv=notrunc 2>/dev/null
    dd if=/dev/zero of="$unsectioned" bs=1 seek=$count count=2 conv=notrunc 2>/dev/null
fi
