#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Korvane's plugin forms as its description publishes them, measured through the
built programs: every ranged control moves the filter across its whole travel, and
every form's defaults keep -6 dBFS noise below full scale.

korvane_forms_test.py travel|defaults-nqhost|defaults-lv2|defaults-ladspa --dist DIR
    [--lv2-host FILE]

The description is the built one beside the library, DIR/korvane.nqplugin.json, held
to docs/schema/nqplugin.schema.json first.

travel: for each form and each ranged float port, 16 positions from its minimum to
its maximum (geometric on a logarithmic port), one LP stage at 48 kHz, the other ports
at their defaults and the form's fixed pins held. A cutoff's -3 dB point (below the
DC gain) rises at every position and lies between 10 Hz and Nyquist; a resonance's
gain at the cutoff rises at every position. Prints each port's figures at its
minimum, default and maximum.

defaults-*: noise of -6 dBFS peak through each form at its defaults stays below
0 dBFS peak: through nqhost render with the form's pin values, through lv2apply by
the form's URI (and, for a form with CV ports, through --lv2-host, which feeds them),
and through applyplugin, LADSPA_PATH finding the plugin, with the values its default
hints give. The LV2 and LADSPA parts take LV2_PATH and LADSPA_PATH from the caller.
"""
import argparse
import cmath
import csv
import io
import json
import math
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

import jsonschema

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "adapters"))
from compare_wav import read_wav  # noqa: E402

RATE = 48000
NYQUIST = RATE / 2
POSITIONS = 16
# Long enough for the sharpest resonance (Q 89 at 440 Hz) to ring out below 1e-9.
IMPULSE_SECONDS = 1.5
NOISE_PEAK = 10 ** (-6 / 20)
NOISE_SEED = 20240
CUTOFF_PIN = "Freq(Hz) | Pitch(v)"
RESONANCE_PIN = "Q | Res(v)"
# The travel's own filter: one low-pass stage, whatever the form's defaults are.
TRAVEL_SETTINGS = [("Filter Type", "LP"), ("Filter Stages", "1")]
SCHEMA = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "schema",
                                      "nqplugin.schema.json"))


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def pin_value(port, value):
    """The module pin's value for a port value: both float32, their product rounded once
    (a product of two float32 values is exact in a double)."""
    if "factor" not in port:
        return float32(value)
    return float32(float32(value) * float32(port["factor"]))


def pin_text(value):
    # repr of a float32 held in a double parses back to that very float32.
    return repr(value) if isinstance(value, float) else str(value)


def nominal_cutoff_hz(form, pin):
    """The cutoff the module reads from the cutoff pin in the form's input mode."""
    if str(form.get("fixed", {}).get("Input Mode", "Hz/Q")).startswith("Pitch"):
        return min(440.0 * 2 ** ((float(pin) - 0.5) / 0.1), 0.99 * NYQUIST)
    return 10.0 * float(pin)


class Failures:
    def __init__(self):
        self.lines = []

    def add(self, text):
        self.lines.append(text)
        print("FAIL: " + text)


def run(command, data=None):
    """The standard output of a command that must succeed: text, or bytes when it is
    given bytes to read."""
    result = subprocess.run(command, input=data, capture_output=True, text=data is None)
    if result.returncode != 0:
        errors = result.stderr if data is None else result.stderr.decode(errors="replace")
        raise RuntimeError(f"{' '.join(command)} exited {result.returncode}: {errors.strip()}")
    return result.stdout


def load_description(path):
    with open(path, encoding="utf-8") as file:
        description = json.load(file)
    with open(SCHEMA, encoding="utf-8") as file:
        schema = json.load(file)
    errors = [f"{'/'.join(map(str, error.absolute_path))}: {error.message}"
              for error in jsonschema.Draft202012Validator(schema).iter_errors(description)]
    if errors:
        raise RuntimeError(f"{path} does not hold to {SCHEMA}:\n  " + "\n  ".join(errors))
    return description


class Korvane:
    def __init__(self, dist, description):
        self.nqhost = os.path.join(dist, "nqhost")
        self.library = os.path.join(dist, "korvane.so")
        info = json.loads(run([self.nqhost, "info", "--json", self.library]))["libraries"][0]
        if info["name"] != description["module"]:
            raise RuntimeError(f"the description is of {description['module']!r}, the library of {info['name']!r}")
        self.pin_types = {pin["name"].lstrip(): pin["dataTypeName"] for pin in info["pins"]}
        self.module_defaults = {pin["name"].lstrip(): pin["default"] for pin in info["pins"]}

    def is_float(self, pin):
        return self.pin_types[pin] != "List"

    def default_settings(self, form):
        """The form's fixed pins and the pin value of every port with a default."""
        settings = list(form.get("fixed", {}).items())
        for port in form.get("ports", []):
            if "default" in port:
                value = pin_value(port, port["default"]) if self.is_float(port["pin"]) else int(port["default"])
                settings.append((port["pin"], value))
        return settings

    def response(self, settings, cases):
        """Magnitude in dB over the response grid, one list of (hz, dB) per case; the
        cases are distinct (nqhost names each curve by its case)."""
        command = [self.nqhost, "response", self.library, "--rate", str(RATE), "--csv", "/dev/stdout"]
        for pin, value in settings:
            command += ["--set", f"{pin}={pin_text(value)}"]
        for case in cases:
            command += ["--case", ";".join(f"{pin}={pin_text(value)}" for pin, value in case)]
        curves = {}
        for row in csv.DictReader(io.StringIO(run(command))):
            curves.setdefault(row["case"], []).append((float(row["frequency_hz"]), float(row["magnitude_db"])))
        if len(curves) != len(cases):
            raise RuntimeError(f"nqhost response gave {len(curves)} curves for {len(cases)} cases")
        return list(curves.values())

    def render(self, settings, out, source):
        command = [self.nqhost, "render", self.library, "--rate", str(RATE), "--out", out] + source
        for pin, value in settings:
            command += ["--set", f"{pin}={pin_text(value)}"]
        run(command)
        return read_wav(out)[0]


def gain_at(impulse, hz):
    """|H| at hz from an impulse response."""
    step, turn, total = cmath.exp(-2j * math.pi * hz / RATE), 1 + 0j, 0j
    for sample in impulse:
        total += sample * turn
        turn *= step
    return abs(total)


def db(gain):
    return 20 * math.log10(gain) if gain > 0 else -math.inf


def minus_3db_point(curve, dc_db):
    """The lowest frequency where the magnitude falls 3 dB below the DC gain,
    interpolated on the log axis; None when it is below the grid's first point, inf
    when the magnitude never falls that far."""
    level = dc_db - 3
    if curve[0][1] < level:
        return None
    for (f0, m0), (f1, m1) in zip(curve, curve[1:]):
        if m1 < level:
            share = (m0 - level) / (m0 - m1)
            return math.exp(math.log(f0) + share * (math.log(f1) - math.log(f0)))
    return math.inf


def positions(port):
    low, high = port["minimum"], port["maximum"]
    if port.get("logarithmic"):
        return [low * (high / low) ** (i / (POSITIONS - 1)) for i in range(POSITIONS)]
    return [low + (high - low) * i / (POSITIONS - 1) for i in range(POSITIONS)]


def travel(korvane, description, failures):
    print("form | port | range | unit | at minimum | at default | at maximum")
    for form in description["forms"]:
        for port in form.get("ports", []):
            if "minimum" not in port or "maximum" not in port or not korvane.is_float(port["pin"]):
                continue
            if port["pin"] not in (CUTOFF_PIN, RESONANCE_PIN):
                failures.add(f"form {form['name']!r}, port {port['symbol']!r}: "
                             f"no measure is known for pin {port['pin']!r}")
                continue
            travel_port(korvane, form, port, failures)


def travel_port(korvane, form, port, failures):
    where = f"form {form['name']!r}, port {port['symbol']!r}"
    defaults = korvane.default_settings(form)
    settings = [(pin, value) for pin, value in defaults if pin != port["pin"]] + TRAVEL_SETTINGS
    cutoff_held = dict(defaults).get(CUTOFF_PIN, korvane.module_defaults[CUTOFF_PIN])
    travel_values = positions(port)
    table_values = [travel_values[0], port.get("default"), travel_values[-1]]
    pins = list(dict.fromkeys(pin_value(port, value) for value in travel_values + table_values if value is not None))
    curves = dict(zip(pins, korvane.response(settings, [[(port["pin"], pin)] for pin in pins])))
    figures = {}  # pin value: (-3 dB point, gain at the cutoff in dB, DC gain in dB)
    with tempfile.TemporaryDirectory() as work:
        for pin in pins:
            impulse = korvane.render(settings + [(port["pin"], pin)], os.path.join(work, "impulse.wav"),
                                     ["--signal", "impulse", "--seconds", str(IMPULSE_SECONDS)])
            dc_db = db(abs(sum(impulse)))
            cutoff_hz = nominal_cutoff_hz(form, pin if port["pin"] == CUTOFF_PIN else cutoff_held)
            figures[pin] = (minus_3db_point(curves[pin], dc_db), db(gain_at(impulse, cutoff_hz)), dc_db)

    previous = None
    for index, value in enumerate(travel_values):
        pin = pin_value(port, value)
        corner, peak, dc_db = figures[pin]
        at = f"{where}, position {index} of 0..{POSITIONS - 1} (port {value:.6g}, pin {pin!r})"
        if dc_db == -math.inf:
            failures.add(f"{at}: the output is silent")
            previous = None
        elif port["pin"] == CUTOFF_PIN:
            if corner is None or corner == math.inf or not 10 <= corner < NYQUIST:
                failures.add(f"{at}: -3 dB point {describe_corner(corner)} (DC gain {dc_db:.3f} dB) "
                             f"is not between 10 Hz and {NYQUIST:g} Hz")
                corner = None
            elif previous is not None and not corner > previous:
                failures.add(f"{at}: -3 dB point {corner:.2f} Hz does not rise above the previous "
                             f"position's {previous:.2f} Hz")
            previous = corner
        else:
            if previous is not None and not peak > previous:
                failures.add(f"{at}: gain at the cutoff {peak:.3f} dB does not rise above the previous "
                             f"position's {previous:.3f} dB")
            previous = peak

    def cell(value):
        if value is None:
            return "-"
        corner, peak, dc_db = figures[pin_value(port, value)]
        if dc_db == -math.inf:
            return f"{value:.4g}: silent"
        return f"{value:.4g}: -3 dB {describe_corner(corner)}, {peak:+.2f} dB at cutoff"
    print(f"{form['name']} | {port['symbol']} | {port['minimum']:g} to {port['maximum']:g}"
          f"{' log' if port.get('logarithmic') else ''} | {port.get('unit', '-')} | "
          + " | ".join(cell(value) for value in table_values))


def describe_corner(corner):
    if corner is None:
        return "below the first measured frequency"
    if corner == math.inf:
        return "not reached by Nyquist"
    return f"{corner:.2f} Hz"


def noise_samples():
    """One second of uniform white noise at RATE, its peak exactly -6 dBFS."""
    generator = random.Random(NOISE_SEED)
    samples = [generator.uniform(-1.0, 1.0) for _ in range(RATE)]
    scale = NOISE_PEAK / max(abs(sample) for sample in samples)
    return [sample * scale for sample in samples]


def write_wav(path, samples, pcm16=False):
    """Mono WAV: 32-bit float, or 16-bit PCM for applyplugin, which reads nothing else."""
    if pcm16:
        tag, bits, data = 1, 16, struct.pack(f"<{len(samples)}h", *(round(s * 32767) for s in samples))
    else:
        tag, bits, data = 3, 32, struct.pack(f"<{len(samples)}f", *samples)
    fmt = struct.pack("<HHIIHH", tag, 1, RATE, RATE * bits // 8, bits // 8, bits)
    with open(path, "wb") as file:
        file.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        file.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        file.write(b"data" + struct.pack("<I", len(data)) + data)


def check_peak(failures, where, peak):
    print(f"{where}: output peak {db(peak):.2f} dBFS")
    if not peak < 1.0:
        failures.add(f"{where}: -6 dBFS noise comes out at {db(peak):.2f} dBFS peak")


def peak_of(samples):
    return max(abs(sample) for sample in samples)


def defaults_nqhost(korvane, description, work, failures):
    noise = os.path.join(work, "noise.wav")
    write_wav(noise, noise_samples())
    for form in description["forms"]:
        output = korvane.render(korvane.default_settings(form), os.path.join(work, "out.wav"), ["--in", noise])
        check_peak(failures, f"nqhost render, form {form['name']!r} at its defaults", peak_of(output))


def defaults_lv2(description, work, lv2_host, failures):
    samples = noise_samples()
    noise = os.path.join(work, "noise.wav")
    write_wav(noise, samples)
    for form in description["forms"]:
        # lv2apply connects audio and control ports only: a CV port stays unconnected,
        # which the adapter reads as Stopped at the port's default.
        out = os.path.join(work, "out.wav")
        run(["lv2apply", "-i", noise, "-o", out, form["uri"]])
        check_peak(failures, f"lv2apply {form['uri']} at its defaults", peak_of(read_wav(out)[0]))
        if form.get("cv") and lv2_host:
            fed = run([lv2_host, form["uri"], str(RATE)], struct.pack(f"<{len(samples)}f", *samples))
            check_peak(failures, f"{os.path.basename(lv2_host)} {form['uri']}, its CV ports fed their defaults",
                       peak_of(struct.unpack(f"<{len(fed) // 4}f", fed)))


def ladspa_hint_defaults(low, high, logarithmic):
    """What each of LADSPA's default hints gives for these bounds, by ladspa.h's rules."""
    def between(share_high):
        if logarithmic:
            return math.exp(math.log(low) * (1 - share_high) + math.log(high) * share_high)
        return low * (1 - share_high) + high * share_high
    return {"minimum": low, "low": between(0.25), "middle": between(0.5), "high": between(0.75),
            "maximum": high, "0": 0.0, "1": 1.0, "100": 100.0, "440": 440.0}


LADSPA_CONTROL = re.compile(r'^\s*"(?P<name>[^"]*)" input, control, (?P<low>\S+) to (?P<high>\S+?)'
                            r'(?:, default (?P<default>[^,]+))?(?P<flags>(?:, [a-z]+)*)$')


def ladspa_defaults(label, expected_id, failures):
    """The control values in port order that the plugin's default hints give, as
    analyseplugin reads them. analyseplugin prints a hint's value to six digits: the hint
    is the one whose value prints so, and its value is taken at full precision."""
    report = run(["analyseplugin", "korvane_ladspa.so", label])
    if f"Plugin Unique ID: {expected_id}" not in report:
        failures.add(f"LADSPA {label}: analyseplugin does not give the ID {expected_id}:\n{report}")
    values = []
    for line in report.splitlines():
        if " input, control" not in line:
            continue
        match = LADSPA_CONTROL.match(line)
        if match is None or match["default"] is None or "*srate" in line:
            failures.add(f"LADSPA {label}: no default hint read from {line.strip()!r}")
            continue
        low, high = float(match["low"]), float(match["high"])
        hints = ladspa_hint_defaults(low, high, "logarithmic" in match["flags"])
        chosen = [value for value in hints.values() if f"{value:g}" == match["default"]]
        if not chosen:
            failures.add(f"LADSPA {label}: the default {match['default']} of {match['name']!r} is no hint's value")
            continue
        values.append((match["name"], chosen[0]))
    return values


def defaults_ladspa(description, work, failures):
    noise = os.path.join(work, "noise16.wav")
    write_wav(noise, noise_samples(), pcm16=True)
    for form in description["forms"]:
        if "ladspaId" not in form:
            continue
        label = form.get("ladspaLabel", form["uri"].rsplit(":", 1)[-1])
        controls = ladspa_defaults(label, form["ladspaId"], failures)
        # applyplugin writes 16-bit PCM and wraps what goes beyond full scale: the peak
        # it prints, taken before the conversion, is the output's.
        report = run(["applyplugin", noise, os.path.join(work, "out16.wav"), "korvane_ladspa.so", label]
                     + [repr(value) for _, value in controls])
        peak = re.search(r"^Peak output: (\S+)$", report, re.MULTILINE)
        where = f"applyplugin {label} at its default hints ({', '.join(f'{n} {v:.6g}' for n, v in controls)})"
        if peak is None:
            failures.add(f"{where}: applyplugin printed no peak: {report!r}")
        else:
            check_peak(failures, where, float(peak[1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["travel", "defaults-nqhost", "defaults-lv2", "defaults-ladspa"])
    parser.add_argument("--dist", required=True)
    parser.add_argument("--lv2-host")
    options = parser.parse_args()
    failures = Failures()
    try:
        description = load_description(os.path.join(options.dist, "korvane.nqplugin.json"))
        korvane = Korvane(options.dist, description)
        with tempfile.TemporaryDirectory() as work:
            if options.mode == "travel":
                travel(korvane, description, failures)
            elif options.mode == "defaults-nqhost":
                defaults_nqhost(korvane, description, work, failures)
            elif options.mode == "defaults-lv2":
                defaults_lv2(description, work, options.lv2_host, failures)
            else:
                defaults_ladspa(description, work, failures)
    except RuntimeError as error:
        failures.add(str(error))
    if failures.lines:
        print(f"{len(failures.lines)} failed")
        return 1
    print(f"{options.mode}: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
