#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Crash attribution in Ardour 7, not part of CI: runs many headless Ardour sessions
# (ardour7-lua, None (Dummy) backend) that each, in one process, create a session,
# insert a plugin on a mono track, record the backend's white noise through it for a
# few seconds, export the session (float WAV, in process) and close, and counts how
# they end: ok, abort (SIGABRT: glibc's heap checks, assertions), segfault (SIGSEGV),
# other signals, timeouts and script errors. Each run gets a temporary HOME and XDG
# folders (removed afterwards) and LV2_PATH/LADSPA_PATH of our dist folders plus
# Ardour's own a-* bundles, as tests/ardour/ardour_test.sh sets them.
#
#   scripts/ardour-soak.sh [options] [PLUGIN...]
#     PLUGIN       korvane (our LV2 audio form, the default), korvane-ladspa, a-eq
#                  (Ardour's own urn:ardour:a-eq), none (no plugin), or "TYPE ID"
#     -n N         runs per plugin (default 50)
#     -j J         runs at a time (default 4)
#     -d DIR       the dist folder (default dist/linux-x64; a sanitizer build's
#                  dist/linux-x64-asan needs LD_PRELOAD of its runtime, see -p)
#     -p LIB       LD_PRELOAD for Ardour (e.g. the ASan runtime for a sanitized adapter)
#     -g           let each crash dump core and keep gdb's backtraces of every thread in
#                  the run's log (the session itself runs at full speed, not under gdb,
#                  which also stops luasession's threads in batch mode here)
#     -s SECONDS   seconds recorded per run (default 2)
#     -o DIR       where the logs of failed runs go (default out/ardour-soak)
#
# Prints one line per plugin: runs, ok, abort, segv, other, and the logs' folder; with
# -g each crashed run's log holds "thread apply all bt" from gdb. Exit 0 when every run
# ended ok, 1 otherwise.
# Outcomes: ok, abort, segv, signal-N, timeout (180 s), error-N (the script failed,
# e.g. "ERROR ..." in the log), no-export.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=50 jobs=4 dist=$root/dist/linux-x64 preload="" use_gdb=false seconds=2 out=$root/out/ardour-soak
while getopts "n:j:d:p:gs:o:" option; do
    case $option in
    n) runs=$OPTARG ;; j) jobs=$OPTARG ;; d) dist=$(cd "$OPTARG" && pwd) ;; p) preload=$OPTARG ;;
    g) use_gdb=true ;; s) seconds=$OPTARG ;; o) out=$OPTARG ;;
    *) sed -n '2,28p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- korvane
# shellcheck source=../tests/ardour/plugin_forms.sh
. "$root/tests/ardour/plugin_forms.sh"
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (Debian ardour)" >&2; exit 2; }
$use_gdb && ! command -v gdb >/dev/null && { echo "gdb not found" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
session_lua=$root/tests/ardour/ardour_session.lua
# The export preset, a float WAV without dither or normalising (Ardour's own "BWAV
# 32float Export" format), which every run's private config folder gets.
preset_id=6e7c0d1a-4c1b-4f43-9a43-6e0a5e1f0a01
write_preset() {
    mkdir -p "$1"
    cat >"$1/nq-float.preset" <<PRESET
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset_id" name="nq float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="session" enabled="1"/>
  </ExportFilename>
</ExportPreset>
PRESET
}

# One run: prints its outcome (ok, abort, segv, signal-N, timeout, error-N); keeps the
# log of any other outcome than ok in $out/NAME-RUN.log.
one_run() {
    local name=$1 plugin=$2 params=$3 run=$4 work status=0 outcome
    work=$(mktemp -d)
    mkdir -p "$work/home" "$work/ardour-lv2"
    for bundle in /usr/lib/lv2/a-*.lv2; do [ -d "$bundle" ] && ln -s "$bundle" "$work/ardour-lv2/"; done
    write_preset "$work/home/.config/ardour7/export"
    local command=(ardour7-lua "$session_lua")
    (
        export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
        export XDG_DATA_HOME=$work/home/.local/share
        export LV2_PATH=$dist/lv2:$work/ardour-lv2 LADSPA_PATH=$dist/ladspa
        [ -n "$preload" ] && export LD_PRELOAD=$preload ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:halt_on_error=1}
        export NQA_ACTION=record NQA_DIR=$work/session NQA_NAME=soak NQA_SECONDS=$seconds NQA_LEAD=0 NQA_TAIL=24000
        export NQA_PLUGIN=$plugin NQA_PARAMS=$params NQA_PLUGIN_FIRST=1 NQA_ANY_TAKES=1
        export NQA_EXPORT=$work/session/export/soak.wav NQA_EXPORT_PRESET=$preset_id
        # With -g a crash leaves a core in the run's folder (core_pattern "core"), read by gdb afterwards.
        cd "$work"
        $use_gdb && ulimit -c unlimited
        exec timeout -k 10 180 "${command[@]}"
    ) >"$work/log" 2>&1 </dev/null || status=$?
    case $status in
    0) outcome=ok ;; 134) outcome=abort ;; 139) outcome=segv ;; 124|137) outcome=timeout ;;
    *) if [ "$status" -gt 128 ]; then outcome=signal-$((status - 128)); else outcome=error-$status; fi ;;
    esac
    local core
    core=$(find "$work" -maxdepth 1 -name 'core*' -type f | head -n1)
    if $use_gdb && [ -n "$core" ]; then
        LD_LIBRARY_PATH=/usr/lib/ardour7 gdb -q -batch -nx -ex "set pagination off" -ex "info threads" \
            -ex "thread apply all bt" -ex "info sharedlibrary" /usr/lib/ardour7/luasession "$core" >>"$work/log" 2>&1 || true
    fi
    [ "$outcome" = ok ] && ! grep -q "^EXPORTED" "$work/log" && outcome=no-export
    [ "$outcome" = ok ] || cp "$work/log" "$out/$name-$run.log"
    rm -rf "$work"
    echo "$outcome"
}
export -f one_run write_preset
export dist preload use_gdb seconds out session_lua preset_id

overall=0
for choice in "$@"; do
    case $choice in
    korvane) name=korvane plugin=$NQA_KORVANE_LV2 params=$NQA_KORVANE_LV2_PARAMS ;;
    korvane-ladspa) name=korvane-ladspa plugin=$NQA_KORVANE_LADSPA params=$NQA_KORVANE_LADSPA_PARAMS ;;
    a-eq) name=a-eq plugin="LV2 urn:ardour:a-eq" params="" ;;
    none) name=none plugin="" params="" ;;
    *) name=$(tr -c 'A-Za-z0-9\n' '-' <<<"$choice") plugin=$choice params="" ;;
    esac
    rm -f "$out/$name"-*.log
    outcomes=$(seq 1 "$runs" | xargs -P "$jobs" -I{} bash -c 'one_run "$@"' _ "$name" "$plugin" "$params" {})
    count() { grep -c -x "$1" <<<"$outcomes" || true; }
    ok=$(count ok) abort=$(count abort) segv=$(count segv)
    other=$((runs - ok - abort - segv))
    echo "$name: $runs runs, $ok ok, $abort abort, $segv segv, $other other$( [ "$other" -gt 0 ] && echo " ($(grep -v -x -e ok -e abort -e segv <<<"$outcomes" | sort | uniq -c | tr -s ' ' | tr '\n' ',' | sed 's/,$//'))"); logs in $out"
    [ "$ok" -eq "$runs" ] || overall=1
done
exit $overall
