#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes channel N (from 1) of a float WAV file of two or more channels as a mono
32-bit float WAV file, bit for bit, starting PAD samples before the first sample where
channel 1 or 2 is not zero, moved back to a multiple of ALIGN, and prints that start.

wav_channel.py IN N OUT [PAD] [ALIGN]
"""
import struct
import sys

from compare_wav import read_wav
from wav_file import write_mono_float


def main():
    source, channel, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    pad = int(sys.argv[4]) if len(sys.argv) > 4 else 4096
    align = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    channels = [read_wav(source, c)[0] for c in range(2)]
    values = channels[channel - 1]
    sound = next((i for i in range(len(values)) if channels[0][i] != 0.0 or channels[1][i] != 0.0), len(values))
    start = max(0, sound - pad) // align * align
    write_mono_float(out, 44100, struct.pack(f"<{len(values) - start}f", *values[start:]))
    print(start)


if __name__ == "__main__":
    main()
