#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Ardour 7 (Debian's ardour, headless through ardour7-lua on the None (Dummy) backend)
# scans, loads and renders our LV2 and LADSPA plugins:
#   ardour_test.sh scan DIST_DIR     the scan of our folders warns of nothing of ours but
#                                    the CV form, which Ardour cannot load by design
#   ardour_test.sh load DIST_DIR     korvane's audio form (LV2, LADSPA) and stepgrid
#                                    (LV2, LADSPA) go onto mono tracks
#   ardour_test.sh render-lv2|render-ladspa DIST_DIR
#                                    2 s of the Dummy backend's white noise recorded,
#                                    korvane with settings other than its defaults on
#                                    the track, the session exported as float WAV (no
#                                    dither, no normalising): both channels equal to
#                                    the bit nqhost render of the recorded take
# Ardour runs with a HOME, XDG folders and plugin paths of its own under a temporary
# folder (LV2_PATH: our bundles and Ardour's own a-* bundles; LADSPA_PATH: our plugins;
# Ardour adds the system's LADSPA folders itself), every run under a timeout; nothing
# of the user's is read or written and the folder is removed at the end.
set -euo pipefail
mode=$1
dist=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=plugin_forms.sh
. "$here/plugin_forms.sh"
work=$(mktemp -d)
trap '[ -n "${NQA_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/home" "$work/ardour-lv2"
for bundle in /usr/lib/lv2/a-*.lv2; do [ -d "$bundle" ] && ln -s "$bundle" "$work/ardour-lv2/"; done
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
    XDG_DATA_HOME=$work/home/.local/share
export LV2_PATH=$dist/lv2:$work/ardour-lv2 LADSPA_PATH=$dist/ladspa
unset JACK_DEFAULT_SERVER DISPLAY

# ardour7-lua with the session script; NAME names the logs ($work/NAME.out, .err).
ardour_lua() {
    local name=$1 status=0
    timeout -k 5 120 ardour7-lua "$here/ardour_session.lua" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    if [ "$status" -ne 0 ]; then
        fail "ardour7-lua ($name) ended with status $status"
        sed 's/^/  | /' "$work/$name.out" "$work/$name.err" | tail -30
        return 1
    fi
}

# Lines of Ardour's output that warn or err about our files, but for the expected ones
# about the CV forms: each fails.
our_patterns=(-e "$dist" -e RZ_Korvane2 -e wq:Stepgrid -e urn:nqhost -e nqhost -e korvane -e stepgrid)
check_messages() {
    local name=$1 line cv expected
    while IFS= read -r line; do
        expected=false
        for cv in "${NQA_LV2_CV_URIS[@]}"; do
            [[ "$line" == *"LV2<$cv>: Port "*"has no known data type"* ]] && expected=true
        done
        $expected || fail "Ardour ($name) says: $line"
    done < <(cat "$work/$name.out" "$work/$name.err" | grep -i -E 'warn|error|fail|crit|fatal|cannot|could not|unable' |
        grep -i "${our_patterns[@]}" || true)
}

# "PIN=PORT*FACTOR" as "PIN=VALUE", VALUE float(float(PORT) x float(FACTOR)) written
# exactly; any other setting as it is.
pin_value() {
    python3 - "$1" <<'PY'
import re, struct, sys
f32 = lambda x: struct.unpack("<f", struct.pack("<f", x))[0]
pin, value = sys.argv[1].split("=", 1)
m = re.fullmatch(r"([-+0-9.eE]+)\*([-+0-9.eE]+)", value)
print(f"{pin}={f32(f32(float(m[1])) * f32(float(m[2]))):.17g}" if m else sys.argv[1])
PY
}

case $mode in
scan)
    NQA_ACTION=scan ardour_lua scan || exit 1
    check_messages scan
    log=$XDG_CONFIG_HOME/ardour7/plugin_metadata/scan_log
    [ -f "$log" ] || fail "no scan log at $log"
    # Each of our plugins in Ardour's scan log, with its result: 0 is success.
    for uri in "${NQA_LV2_URIS[@]}"; do
        result=$(grep -o "type=\"LV2\" path=\"$uri\" .*scan-result=\"[0-9]*\"" "$log" | sed 's/.*scan-result="\([0-9]*\)"/\1/' || true)
        cv=false
        for c in "${NQA_LV2_CV_URIS[@]}"; do [ "$c" = "$uri" ] && cv=true; done
        if [ -z "$result" ]; then fail "$uri is not in the scan log"
        elif $cv && [ "$result" = 0 ]; then fail "$uri, with CV ports, scanned as loadable"
        elif ! $cv && [ "$result" != 0 ]; then fail "$uri scanned with result $result"
        fi
    done
    for file in "$dist"/ladspa/*.so; do
        result=$(grep -o "type=\"LADSPA\" path=\"$file\" .*scan-result=\"[0-9]*\"" "$log" | sed 's/.*scan-result="\([0-9]*\)"/\1/' || true)
        [ "$result" = 0 ] || fail "$file scanned with result '${result:-none}'"
    done
    for id in "${NQA_LADSPA_IDS[@]}"; do
        grep -q "^PLUGIN	1	$id	" "$work/scan.out" || fail "Ardour lists no LADSPA plugin $id"
    done
    for uri in "${NQA_LV2_URIS[@]}"; do
        cv=false
        for c in "${NQA_LV2_CV_URIS[@]}"; do [ "$c" = "$uri" ] && cv=true; done
        listed=false
        grep -q "^PLUGIN	2	$uri	" "$work/scan.out" && listed=true
        $cv && $listed && fail "Ardour lists $uri, with CV ports"
        ! $cv && ! $listed && fail "Ardour lists no LV2 plugin $uri"
    done
    grep -q "^PLUGIN	2	urn:ardour:a-eq	" "$work/scan.out" || fail "Ardour's own a-eq is not found: the LV2_PATH is wrong"
    ;;
load)
    plugins=""
    for entry in "${NQA_LOADABLE[@]}"; do
        read -r type id _ _ <<<"$entry"
        plugins+="$type $id"$'\n'
    done
    NQA_ACTION=load NQA_DIR=$work/session NQA_NAME=load NQA_PLUGINS=$plugins ardour_lua load || exit 1
    check_messages load
    for entry in "${NQA_LOADABLE[@]}"; do
        read -r type id ins outs <<<"$entry"
        line=$(grep -P "^LOADED\t$type\t\Q$id\E\t" "$work/load.out" || true)
        if [ -z "$line" ]; then
            fail "$type $id did not load: $(grep -F "$id" "$work/load.out" || echo 'no line')"
            continue
        fi
        got=$(cut -f5,6 --output-delimiter=" " <<<"$line")
        [ "$got" = "$ins $outs" ] || fail "$type $id has audio ins and outs $got, not $ins $outs"
        echo "loaded: $line"
    done
    ;;
render-lv2|render-ladspa)
    if [ "$mode" = render-lv2 ]; then plugin=$NQA_KORVANE_LV2 params=$NQA_KORVANE_LV2_PARAMS block=$NQA_BLOCK_LV2
    else plugin=$NQA_KORVANE_LADSPA params=$NQA_KORVANE_LADSPA_PARAMS block=$NQA_BLOCK_LADSPA; fi
    lead=48000 tail=24000
    NQA_ACTION=record NQA_DIR=$work/session NQA_NAME=render NQA_SECONDS=2 NQA_LEAD=$lead NQA_TAIL=$tail \
        NQA_PLUGIN=$plugin NQA_PARAMS=$params ardour_lua record || exit 1
    check_messages record
    grep -q "^RATE	48000	48000$" "$work/record.out" || fail "session and engine rates: $(grep RATE "$work/record.out")"
    mapfile -t takes < <(find "$work/session/interchange" -name '*.wav')
    [ ${#takes[@]} -eq 1 ] || { fail "the session holds ${#takes[@]} recorded files"; exit 1; }
    status=0
    timeout -k 5 120 ardour7-export -b float -o "$work/exported.wav" "$work/session" render \
        >"$work/export.out" 2>&1 || status=$?
    [ "$status" -eq 0 ] && [ -s "$work/exported.wav" ] || { fail "ardour7-export: status $status"; tail -20 "$work/export.out"; exit 1; }
    python3 "$here/ardour_wav.py" pad "${takes[0]}" "$work/feed.wav" --lead $lead --tail $tail
    sets=()
    for set in "${NQA_KORVANE_SETS[@]}"; do sets+=(--set "$(pin_value "$set")"); done
    "$dist/nqhost" render "$dist/korvane.so" --in "$work/feed.wav" --out "$work/render.wav" \
        --input-states data --block "$block" "${sets[@]}" >/dev/null
    report=$(python3 "$here/ardour_wav.py" compare "$work/exported.wav" "$work/render.wav") || fail "export and render differ"
    echo "$report"
    if [ -n "${NQA_KEEP:-}" ]; then cp "$work/exported.wav" "$work/render.wav" "$work/feed.wav" "$NQA_KEEP/"; fi
    ;;
*)
    echo "usage: ardour_test.sh scan|load|render-lv2|render-ladspa DIST_DIR" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s) in $mode"
    exit 1
fi
echo "ardour $mode: ok"
