#!/usr/bin/env bash
# The main job: installs what is missing, builds the linux-x64 target, prints both
# modules' descriptions and writes the demo pictures and sound into out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
preset=linux-x64
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
exec scripts/demo_files.sh "dist/$preset" out/demo
