#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Every plugin description the build ships beside a module library holds to the schema
# that documents it, as its author would check it.
#   descriptions_schema_test.py SCHEMA DIST_DIR
import glob
import json
import os
import sys

import jsonschema

schema_path, dist = sys.argv[1:3]
with open(schema_path, encoding="utf-8") as file:
    validator = jsonschema.Draft202012Validator(json.load(file))
paths = sorted(glob.glob(os.path.join(glob.escape(dist), "*.nqplugin.json")))
failures = 0
for path in paths:
    with open(path, encoding="utf-8") as file:
        for error in validator.iter_errors(json.load(file)):
            print(f"FAIL: {path}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
            failures += 1
if len(paths) < 2:
    print(f"FAIL: {dist} holds {len(paths)} plugin descriptions, not korvane's and stepgrid's")
    failures += 1
sys.exit(1 if failures else 0)
