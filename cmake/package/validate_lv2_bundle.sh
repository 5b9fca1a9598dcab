#!/bin/sh
# SPDX-License-Identifier: MIT
# lv2_validate over every Turtle file of one bundle: passes on no error and no warning.
# lv2_validate splits its arguments at spaces, so it is given the files by their names
# alone, from inside the bundle. Exit status 77 (a skipped test) without the LV2 tools.
# Usage: validate_lv2_bundle.sh BUNDLE_DIR
set -eu
if ! command -v lv2_validate >/dev/null 2>&1 || ! command -v sord_validate >/dev/null 2>&1; then
    echo "validate_lv2_bundle: needs lv2_validate and sord_validate (Debian lv2-dev and sordi)" >&2
    exit 77
fi
cd "$1"
report=$(lv2_validate ./*.ttl 2>&1) || { echo "$report"; exit 1; }
echo "$report"
echo "$report" | grep -q "Found 0 errors" || exit 1
# A file of the bundle skipped or unreadable counts in none of the errors.
if echo "$report" | grep -q "^Skipping file \./\|^error reading"; then exit 1; fi
if echo "$report" | grep -qi "warn"; then exit 1; fi
