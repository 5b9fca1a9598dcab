#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Renders noise through eight stages for a short and a long time, each written to a
FIFO that this script drains, and checks that the long render's peak memory
(ru_maxrss) is no more than the short one's plus a small margin: a render that held
its samples would grow by four bytes or more per sample. Also checks that every byte
of the WAV arrived: a header and four bytes per sample.

Usage: render_memory.py NQHOST LIBRARY SHORT_SECONDS LONG_SECONDS"""
import os
import subprocess
import sys
import tempfile
import threading

MARGIN_KIB = 8192  # a render that held its samples grows by 100 MB in ten minutes
RATE = 44100


def render(nqhost, library, seconds, directory):
    fifo = os.path.join(directory, "render.fifo")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    received = [0]

    def drain():
        with open(fifo, "rb") as pipe:
            while chunk := pipe.read(1 << 20):
                received[0] += len(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    with tempfile.TemporaryFile() as errors:
        child = subprocess.Popen([nqhost, "render", library, "--signal", "noise", "--seconds", str(seconds),
                                  "--set", "Filter Stages=8", "--out", fifo],
                                 stdout=subprocess.DEVNULL, stderr=errors)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        reader.join()
        if child.returncode != 0:
            errors.seek(0)
            sys.exit(f"render of {seconds} s failed with status {child.returncode}: {errors.read().decode()}")
    frames = round(seconds * RATE)
    if not 0 < received[0] - 4 * frames < 100:
        sys.exit(f"render of {seconds} s sent {received[0]} bytes for {frames} samples")
    return usage.ru_maxrss


def main():
    nqhost, library, short, long = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    with tempfile.TemporaryDirectory() as directory:
        short_peak = render(nqhost, library, short, directory)
        long_peak = render(nqhost, library, long, directory)
    print(f"peak memory: {short_peak} KiB for {short:g} s, {long_peak} KiB for {long:g} s")
    if long_peak > short_peak + MARGIN_KIB:
        sys.exit(f"the {long:g} s render took {long_peak - short_peak} KiB more than the {short:g} s one")


main()
