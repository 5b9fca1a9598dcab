#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""WAV helpers for the Ardour test (float WAV only; no numpy needed).

ardour_wav.py pad IN OUT --lead N --tail M   OUT = N zeros, IN's samples, M zeros (mono float)
ardour_wav.py compare EXPORTED RENDER        every channel of EXPORTED against mono RENDER, to the bit
compare prints the result and, for differences, their count, ranges and largest size,
and exits 0 when every channel is bit-identical, 1 when not, 3 when a file is unreadable.
"""
import struct
import sys


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        chunk = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", chunk)
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", chunk, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            body = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    if (tag, bits) != (3, 32):
        raise ValueError(f"{path}: not 32-bit float (format {tag}, {bits} bits)")
    count = len(body) // 4
    raw = body[:count * 4]
    words = struct.unpack(f"<{count}I", raw)
    return rate, [words[c::channels] for c in range(channels)]


def write(path, rate, words):
    body = struct.pack(f"<{len(words)}I", *words)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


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
