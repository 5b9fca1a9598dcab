#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The template's plugin description, as shipped and as new_module renames it for
module names of every shape, fits docs/schema/nqplugin.schema.json and names the
module, its URI and its LADSPA label as new_module said.

usage: template_description_test.py NEW_MODULE_CMAKE TEMPLATE_DIR SCHEMA WORKDIR
"""
import json
import os
import re
import shutil
import subprocess
import sys

import jsonschema

NEW_MODULE, TEMPLATE, SCHEMA, WORK = sys.argv[1:5]
with open(SCHEMA) as opened:
    validator = jsonschema.Draft202012Validator(json.load(opened))
failures = []


def check(path, module, slug):
    with open(path) as opened:
        description = json.load(opened)
    for error in validator.iter_errors(description):
        failures.append(f"{path}: {'/'.join(map(str, error.path))}: {error.message}")
    form = description["forms"][0]
    if (description["module"], form["uri"], form["ladspaLabel"]) != (module, f"urn:nqhost:module:{slug}", slug):
        failures.append(f"{path}: module {description['module']!r}, URI {form['uri']!r}, label {form['ladspaLabel']!r}")
    return form["ladspaId"]


check(os.path.join(TEMPLATE, "gain.nqplugin.json"), "ex:Gain", "ex-gain")

# A prefix laid out as installed, so that new_module finds its template.
shutil.rmtree(WORK, ignore_errors=True)
package = os.path.join(WORK, "prefix", "lib", "cmake", "NQModule")
os.makedirs(package)
shutil.copy(NEW_MODULE, package)
shutil.copytree(TEMPLATE, os.path.join(WORK, "prefix", "share", "nqmodule", "template"))
ids = set()
for name, module, slug in [("tape_delay", "Tape Delay", "tape-delay"),
                           ("odd", "  My: Odd -- Module 2!", "my-odd-module-2"),
                           ("punctuation", "!?", "module"),
                           ("plain", None, "plain")]:
    arguments = ["cmake", f"-DNAME={name}", f"-DOUT={os.path.join(WORK, name)}"]
    if module is not None:
        arguments.append(f"-DMODULE={module}")
    run = subprocess.run([*arguments, "-P", os.path.join(package, "new_module.cmake")], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"new_module {name}: {run.stderr}")
        continue
    ladspa_id = check(os.path.join(WORK, name, f"{name}.nqplugin.json"), module or "Plain", slug)
    said = re.search(r"plugin (\S+) \(LADSPA ID (\d+)\)", run.stdout + run.stderr)
    if not said or said.groups() != (slug, str(ladspa_id)):
        failures.append(f"new_module {name} said {said and said.groups()}, wrote {slug}, {ladspa_id}")
    ids.add(ladspa_id)
if len(ids) != 4:
    failures.append(f"four modules share LADSPA IDs: {sorted(ids)}")

for failure in failures:
    print("FAIL: " + failure)
sys.exit(1 if failures else 0)
