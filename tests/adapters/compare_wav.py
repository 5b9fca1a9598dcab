#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compares one channel of two WAV files sample by sample.

compare_wav.py A B [--channel-a N] [--skip-a N] [--quantize pcm16|int32] [--tolerance STEPS]
--channel-a picks channel N (from 1) of A, --skip-a drops its first N samples.
Reads 16-bit, 32-bit integer and 32-bit float data. With --quantize both are mapped
onto that format's steps first (float samples as a converter does: clipped to the
format's range, scaled and rounded), and they may differ by --tolerance steps.
Without it they must be equal to the bit. Exit 0 equal, 1 different, 3 unreadable.
"""
import argparse
import struct
import sys

from wav_file import read_format_and_data


def read_wav(path, channel=0):
    tag, channels, _, bits, samples = read_format_and_data(path)
    kinds = {(3, 32): ("f", None), (1, 16): ("h", 32768.0), (1, 32): ("i", 2147483648.0)}
    if (tag, bits) not in kinds:
        raise ValueError(f"{path}: format {tag} with {bits} bits is not read here")
    code, scale = kinds[(tag, bits)]
    count = len(samples) // (bits // 8)
    values = struct.unpack(f"<{count}{code}", samples[:count * (bits // 8)])[channel::channels]
    return values, (tag, bits), scale


def steps(values, kind, scale, target):
    full = {"pcm16": 32768.0, "int32": 2147483648.0}[target]
    if scale is not None:
        return [v * full / scale for v in values]
    return [max(-full, min(full - 1, round(v * full))) for v in values]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--channel-a", type=int, default=1)
    parser.add_argument("--skip-a", type=int, default=0)
    parser.add_argument("--quantize", choices=["pcm16", "int32"])
    parser.add_argument("--tolerance", type=float, default=1.0)
    args = parser.parse_args()
    try:
        (a, kind_a, scale_a), (b, kind_b, scale_b) = read_wav(args.a, args.channel_a - 1), read_wav(args.b)
        a = a[args.skip_a:]
    except (OSError, ValueError, struct.error) as error:
        print(error, file=sys.stderr)
        return 3
    if len(a) != len(b):
        print(f"lengths differ: {len(a)} and {len(b)} samples")
        return 1
    if args.quantize:
        qa, qb = steps(a, kind_a, scale_a, args.quantize), steps(b, kind_b, scale_b, args.quantize)
        worst = max((abs(x - y) for x, y in zip(qa, qb)), default=0.0)
        print(f"{len(a)} samples, largest difference {worst:g} steps of {args.quantize}")
        return 0 if worst <= args.tolerance else 1
    bits_a = struct.pack(f"<{len(a)}f", *a) if kind_a == (3, 32) else None
    bits_b = struct.pack(f"<{len(b)}f", *b) if kind_b == (3, 32) else None
    if bits_a is None or bits_b is None:
        print("bit identity needs two float files")
        return 1
    differing = [i for i in range(len(a)) if bits_a[4 * i:4 * i + 4] != bits_b[4 * i:4 * i + 4]]
    if differing:
        i = differing[0]
        print(f"{len(differing)} of {len(a)} samples differ; first at {i}: {a[i]!r} and {b[i]!r}")
        return 1
    print(f"{len(a)} samples, bit-identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
