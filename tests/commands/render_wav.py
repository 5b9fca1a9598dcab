#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""nqhost render reads and writes WAV files exactly, whichever reader the build has.

Usage: render_wav.py WORKDIR GAIN_LIBRARY [EMULATOR] NQHOST
Each input is written here in one encoding and rendered through the example gain
module at a gain of 0.5, which only halves each sample: the output must hold, bit for
bit, the input's samples scaled to floats (integers divided by 2^(bits-1)) and halved.
Each output encoding is checked against the noise signal computed here. So every build
renders these files to the same bits, libsndfile's reader and our own alike.
"""
import os
import shutil
import struct
import subprocess
import sys

work, gain_library, command = sys.argv[1], sys.argv[2], sys.argv[3:]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)
failures = []


def f32(value):
    return struct.unpack('<f', struct.pack('<f', value))[0]


def run(arguments, stdin=None):
    with open(stdin, 'rb') if stdin else open(os.devnull, 'rb') as source:
        return subprocess.run(command + arguments, stdin=source, capture_output=True, timeout=300)


# Integers over their whole range, the extremes included; floats of any size below full scale.
def samples(encoding, count):
    kind, bits = encoding
    if kind == 'int':
        low, high = (0, 255) if bits == 8 else (-(1 << (bits - 1)), (1 << (bits - 1)) - 1)
        span = high - low
        return [low + (i * 7919 * span // (count - 1)) % (span + 1) if 0 < i < count - 1 else (low if i == 0 else high)
                for i in range(count)]
    return [((i * 0.6180339887) % 1.0 - 0.5) * 1.9 * (10.0 ** -(i % 5)) for i in range(count)]


def as_float(encoding, value):
    kind, bits = encoding
    if kind == 'float':
        return f32(value)
    return f32((value - 128) / 128.0) if bits == 8 else f32(value / float(1 << (bits - 1)))


def packed(encoding, values):
    kind, bits = encoding
    if kind == 'float':
        return struct.pack('<%d%s' % (len(values), 'f' if bits == 32 else 'd'), *values)
    if bits == 8:
        return bytes(values)
    return b''.join((v & ((1 << bits) - 1)).to_bytes(bits // 8, 'little') for v in values)


def wav_file(encoding, channels, rate, data, container):
    kind, bits = encoding
    tag = 3 if kind == 'float' else 1
    block = channels * bits // 8
    if container == 'extensible':
        fmt = struct.pack('<HHIIHHHHIH14s', 0xfffe, channels, rate, rate * block, block, bits, 22, bits, 0, tag,
                          b'\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71')
    else:
        fmt = struct.pack('<HHIIHH', tag, channels, rate, rate * block, block, bits)
    chunks = b'fmt ' + struct.pack('<I', len(fmt)) + fmt
    if container == 'rf64':
        ds64 = struct.pack('<QQQI', 4 + 36 + len(chunks) + 8 + len(data), len(data), len(data) // block, 0)
        return b'RF64' + struct.pack('<I', 0xffffffff) + b'WAVEds64' + struct.pack('<I', len(ds64)) + ds64 + \
            chunks + b'data' + struct.pack('<I', 0xffffffff) + data
    # A chunk the reader must step over, of odd size with its pad byte.
    chunks += b'LIST' + struct.pack('<I', 3) + b'abc\x00'
    body = b'WAVE' + chunks + b'data' + struct.pack('<I', len(data)) + data
    return b'RIFF' + struct.pack('<I', len(body)) + body


# The float samples of a WAV file this command wrote, and its channel count.
def read_output(path, bits):
    with open(path, 'rb') as file:
        content = file.read()
    at, channels, data = 12, 0, b''
    while at + 8 <= len(content):
        name, size = content[at:at + 4], struct.unpack('<I', content[at + 4:at + 8])[0]
        if name == b'fmt ':
            channels = struct.unpack('<H', content[at + 10:at + 12])[0]
        if name == b'data':
            data = content[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    if bits == 'float':
        return list(struct.unpack('<%df' % (len(data) // 4), data)), channels
    width = int(bits) // 8
    return [int.from_bytes(data[i:i + width], 'little', signed=True) for i in range(0, len(data), width)], channels


def check(what, got, expected):
    if got != expected:
        wrong = next(i for i in range(min(len(got), len(expected)) + 1) if i >= min(len(got), len(expected))
                     or got[i] != expected[i])
        failures.append('%s: %d samples, %d expected; first difference at %d' % (what, len(got), len(expected), wrong))


def bits_of(value):
    return struct.unpack('<I', struct.pack('<f', value))[0]


# Inputs: (encoding, channels, container).
INPUTS = [
    (('int', 8), 1, 'plain'), (('int', 16), 1, 'plain'), (('int', 16), 2, 'plain'),
    (('int', 24), 1, 'plain'), (('int', 24), 3, 'extensible'), (('int', 32), 1, 'extensible'),
    (('float', 32), 1, 'plain'), (('float', 64), 1, 'plain'), (('float', 32), 6, 'extensible'),
    (('int', 16), 2, 'rf64'), (('float', 64), 1, 'rf64'),
]
FRAMES = 3000
for encoding, channels, container in INPUTS:
    name = 'in-%s%d-%dch-%s.wav' % (encoding[0], encoding[1], channels, container)
    values = samples(encoding, FRAMES * channels)
    with open(name, 'wb') as file:
        file.write(wav_file(encoding, channels, 48000, packed(encoding, values), container))
    per_channel = ['--per-channel'] if channels > 1 else []
    for source in ('file', 'standard input'):
        arguments = ['render', gain_library, '--set', 'Gain=0.5', '--out', 'out.wav'] + per_channel
        done = run(arguments + ['--in', name] if source == 'file' else arguments + ['--in', '-'],
                   stdin=name if source != 'file' else None)
        if done.returncode != 0:
            failures.append('%s from %s: exit %d: %s' % (name, source, done.returncode, done.stderr.decode()[:300]))
            continue
        got, got_channels = read_output('out.wav', 'float')
        # One instance per channel, each output in turn: the channels as they came.
        expected = [bits_of(f32(as_float(encoding, v) * 0.5)) for v in values]
        check('%s from %s' % (name, source), [bits_of(v) for v in got], expected)
        if got_channels != channels:
            failures.append('%s: %d channels out, %d in' % (name, got_channels, channels))


def noise(count):
    state, values = 0x9E3779B9, []
    for _ in range(count):
        state ^= (state << 13) & 0xffffffff
        state ^= state >> 17
        state ^= (state << 5) & 0xffffffff
        values.append(f32((state >> 8) / 16777216.0 - 0.5))
    return values


# Outputs: the noise signal at a gain of 2.5, which drives integers past full scale.
signal = [f32(v * 2.5) for v in noise(4410)]
for bits in ('16', '24', '32', 'float'):
    done = run(['render', gain_library, '--signal', 'noise', '--seconds', '0.1', '--set', 'Gain=2.5', '--bits', bits,
                '--out', 'noise.wav'])
    if done.returncode != 0:
        failures.append('--bits %s: exit %d: %s' % (bits, done.returncode, done.stderr.decode()[:300]))
        continue
    got, _ = read_output('noise.wav', bits)
    if bits == 'float':
        check('--bits float', [bits_of(v) for v in got], [bits_of(v) for v in signal])
    else:
        full = (1 << (int(bits) - 1)) - 1
        check('--bits ' + bits, got, [round(max(-1.0, min(1.0, v)) * full) for v in signal])
    # The same render into standard output: the same bytes.
    streamed = run(['render', gain_library, '--signal', 'noise', '--seconds', '0.1', '--set', 'Gain=2.5', '--bits', bits,
                    '--out', '-'])
    with open('noise.wav', 'rb') as file:
        if streamed.returncode != 0 or streamed.stdout != file.read():
            failures.append('--bits %s --out -: not the bytes of the file (exit %d)' % (bits, streamed.returncode))

# Refusals: a file that is no WAV, and a format this build does not write, each one line.
with open('not-wav.wav', 'wb') as file:
    file.write(b'fLaC' + bytes(200))
for arguments, names in ((['--in', 'not-wav.wav', '--out', 'x.wav'], 'not-wav.wav'),
                         (['--signal', 'noise', '--out', 'x.mp3'], 'x.mp3')):
    done = run(['render', gain_library] + arguments)
    message = done.stderr.decode()
    if done.returncode != 3 or names not in message or message.count('\n') != 1 or os.path.exists('x.wav'):
        failures.append('%s: exit %d, expected 3 and one line naming %s: %s' % (' '.join(arguments), done.returncode,
                                                                                 names, message))

for failure in failures:
    print('FAIL: ' + failure)
sys.exit(1 if failures else 0)
