#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""WAV helpers for the Ardour test (float WAV only; no numpy needed).

ardour_wav.py pad IN OUT --lead N --tail M   OUT = N zeros, IN's samples, M zeros (mono float)
ardour_wav.py compare EXPORTED RENDER        every channel of EXPORTED against mono RENDER, to the bit
compare prints the result and, for differences, their count, ranges and largest size,
and exits 0 when every channel is bit-identical, 1 when not, 3 when a file is unreadable.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "adapters"))
from wav_file import read_format_and_data, write_mono_float  # noqa: E402


def read(path):
    tag, channels, rate, bits, body = read_format_and_data(path)
    if (tag, bits) != (3, 32):
        raise ValueError(f"{path}: not 32-bit float (format {tag}, {bits} bits)")
    count = len(body) // 4
    words = struct.unpack(f"<{count}I", body[:count * 4])
    return rate, [words[c::channels] for c in range(channels)]


def write(path, rate, words):
    write_mono_float(path, rate, struct.pack(f"<{len(words)}I", *words))


def as_float(word):
    return struct.unpack("<f", struct.pack("<I", word))[0]


def ranges(indices):
    out, start, prev = [], None, None
    for i in indices:
        if start is None:
            start = prev = i
        elif i == prev + 1:
            prev = i
        else:
            out.append((start, prev))
            start = prev = i
    if start is not None:
        out.append((start, prev))
    return out


def main(argv):
    if len(argv) >= 3 and argv[0] == "pad":
        lead = int(argv[argv.index("--lead") + 1]) if "--lead" in argv else 0
        tail = int(argv[argv.index("--tail") + 1]) if "--tail" in argv else 0
        rate, channels = read(argv[1])
        write(argv[2], rate, [0] * lead + list(channels[0]) + [0] * tail)
        return 0
    if len(argv) == 3 and argv[0] == "compare":
        try:
            rate_a, exported = read(argv[1])
            rate_b, (render, *_) = read(argv[2])
        except (OSError, ValueError, struct.error) as error:
            print(error)
            return 3
        status = 0
        if rate_a != rate_b:
            print(f"rates differ: {rate_a} and {rate_b} Hz")
            status = 1
        for number, channel in enumerate(exported, 1):
            if len(channel) != len(render):
                print(f"channel {number}: lengths differ: {len(channel)} and {len(render)} samples")
                status = 1
            n = min(len(channel), len(render))
            differing = [i for i in range(n) if channel[i] != render[i]]
            if not differing:
                print(f"channel {number}: {n} samples, bit-identical")
                continue
            status = 1
            worst = max(abs(as_float(channel[i]) - as_float(render[i])) for i in differing)
            spans = ranges(differing)
            shown = ", ".join(f"{a}..{b}" for a, b in spans[:8]) + (" ..." if len(spans) > 8 else "")
            i = differing[0]
            print(f"channel {number}: {len(differing)} of {n} samples differ in {len(spans)} runs ({shown}); "
                  f"largest difference {worst:g}; first at {i}: {as_float(channel[i])!r} and {as_float(render[i])!r}")
        return status
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
