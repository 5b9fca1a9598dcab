#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs one nqhost command and holds the JSON it prints (or writes to --output) to its
schema, its exit status and the values it must (and must not) contain.

usage: check_json_output.py --schema FILE --exit N [--emulator CMD] [--output FILE]
           [--expect POINTER=JSON]... [--match REGEX]... [--refuse REGEX]... -- NQHOST ARGS...
POINTER is a JSON pointer (/libraries/0/pins/1/range/minimum); REGEX is searched in
the JSON written compactly."""
import argparse
import json
import os
import re
import subprocess
import sys

import jsonschema


def resolve(document, pointer):
    value = document
    for part in pointer.lstrip("/").split("/"):
        part = part.replace("~1", "/").replace("~0", "~")
        value = value[int(part)] if isinstance(value, list) else value[part]
    return value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--exit", type=int, required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--output")
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--match", action="append", default=[])
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()

    if options.output and os.path.exists(options.output):
        os.remove(options.output)
    emulator = [part for part in options.emulator.split(";") if part]
    run = subprocess.run(emulator + options.command, capture_output=True, text=True,
                         env=dict(os.environ, WINEDEBUG="-all"))
    problems = []
    if run.returncode != options.exit:
        problems.append(f"exit status {run.returncode}, expected {options.exit}")
    text = run.stdout
    if options.output:
        with open(options.output, encoding="utf-8") as file:
            text = file.read()
    try:
        document = json.loads(text)
    except json.JSONDecodeError as error:
        problems.append(f"not JSON: {error}")
        document = None
    if document is not None:
        with open(options.schema, encoding="utf-8") as file:
            schema = json.load(file)
        for error in jsonschema.Draft202012Validator(schema).iter_errors(document):
            problems.append(f"schema: {'/'.join(map(str, error.absolute_path))}: {error.message}")
        for expectation in options.expect:
            pointer, expected = expectation.split("=", 1)
            try:
                actual = resolve(document, pointer)
            except (KeyError, IndexError, TypeError, ValueError):
                problems.append(f"{pointer} is missing")
                continue
            if actual != json.loads(expected):
                problems.append(f"{pointer} is {json.dumps(actual)}, expected {expected}")
        compact = json.dumps(document, separators=(",", ":"))
        problems += [f"nothing matches {p}" for p in options.match if not re.search(p, compact)]
        problems += [f"{p} matches" for p in options.refuse if re.search(p, compact)]
    if problems:
        print("\n".join(problems), file=sys.stderr)
        print(f"stderr of the command:\n{run.stderr}", file=sys.stderr)
        sys.exit(1)


main()
