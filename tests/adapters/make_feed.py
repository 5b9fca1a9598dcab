#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the input the plugin hosts render: a mono 32-bit float WAV file of noise,
silence, a held value and noise again, so that every input state occurs.

make_feed.py OUT [RATE]
"""
import struct
import sys

from wav_file import write_mono_float


def main():
    out, rate = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 44100
    seed, samples = 12345, []

    def noise(seconds):
        nonlocal seed
        for _ in range(int(seconds * rate)):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            samples.append((seed / 0x7FFFFFFF - 0.5) * 0.9)

    noise(0.3)
    samples.extend([0.0] * int(0.1 * rate))
    samples.extend([0.25] * int(0.1 * rate))
    noise(0.2)
    write_mono_float(out, rate, struct.pack(f"<{len(samples)}f", *samples))


if __name__ == "__main__":
    main()
