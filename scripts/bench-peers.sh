#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times other projects' filter plugins (LSP through LV2, swh and caps through LADSPA)
# beside korvane at the same orders and blocks, in one nq_bench run with repetitions in
# random order, and prints korvane's speed-up over the fastest of them. Installs the
# plugin packages and lilv first where they are missing, then builds linux-x64.
# Usage: scripts/bench-peers.sh [REPETITIONS] [further nq_bench options]
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-10}
shift || true

scripts/install-deps.sh
scripts/install-deps.sh lsp-plugins-lv2 swh-plugins caps ladspa-sdk liblilv-dev
cmake --preset linux-x64 >/dev/null
cmake --build --preset linux-x64 -j "$(nproc)"
build/linux-x64/bench/nq_bench --benchmark_filter='^peer/' \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@"
