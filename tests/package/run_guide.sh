#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the shell blocks of a guide, in order, as one script, from the repository
# root, with HOME in a fresh scratch folder so that the guide's ~/ paths stay there.
# Blocks fenced as "```sh" run; "```sh no-test" and every other language are skipped.
# Usage: run_guide.sh GUIDE.md SCRATCH_DIR
set -euo pipefail
guide=$1
scratch=$2
root=$(cd "$(dirname "$0")/../.." && pwd)

script=$(awk '
    /^```/ && inside { inside = 0; next }
    /^```sh[[:space:]]*$/ { inside = 1; next }
    inside { print }
' "$guide")
if [ -z "$script" ]; then
    echo "run_guide: no shell block in $guide" >&2
    exit 1
fi

rm -rf "$scratch"
mkdir -p "$scratch/home"
scratch=$(cd "$scratch" && pwd)
# Wine keeps the prefix it already has instead of building one under the new HOME.
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}"
export HOME="$scratch/home"
cd "$root"
bash -euxo pipefail -c "$script"
