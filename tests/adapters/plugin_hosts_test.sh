#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Plugin hosts that nobody here wrote load the bundles and the LADSPA plugins, and
# render a file through korvane exactly as nqhost render does with the same input,
# settings and input states.
#   plugin_hosts_test.sh describe|lv2apply|ladspa|ecasound|jalv DIST_DIR
#   plugin_hosts_test.sh installed DIST_DIR BUILD_DIR
set -euo pipefail
mode=$1
dist=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LV2_PATH=$dist/lv2 LADSPA_PATH=$dist/ladspa
nqhost=$dist/nqhost
compare() { python3 "$here/compare_wav.py" "$@"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

korvane=urn:nqhost:module:rz-korvane2
stepgrid=urn:nqhost:module:wq-stepgrid

# Settings of korvane, one case a line: name; lv2apply controls (symbol value);
# the same for nqhost render, '#' between them (lists by item text); the LADSPA control values in
# port order (cutoff, resonance, type, gain compensation, stages, input mode).
cases=(
"defaults;;;1000 2 0 0 1 0"
"hp-800hz-3-stages;-c filter_type 1 -c freq_hz_pitch_v 80 -c q_res_v 0.07 -c filter_stages 2 -c gain_compensation 1;Filter Type=HP#Freq(Hz) | Pitch(v)=80#Q | Res(v)=0.07#Filter Stages=3#Gain Compensation=On;80 0.07 1 1 2 0"
"bp1-pitch-res-8-stages;-c input_mode 1 -c freq_hz_pitch_v 0.5 -c q_res_v 0.3 -c filter_type 2 -c filter_stages 7;Input Mode=Pitch/Res#Freq(Hz) | Pitch(v)=0.5#Q | Res(v)=0.3#Filter Type=BP1#Filter Stages=8;0.5 0.3 2 0 7 1"
"notch-hz-res-1-stage;-c input_mode 2 -c freq_hz_pitch_v 120 -c q_res_v 0.5 -c filter_type 4 -c filter_stages 0;Input Mode=Hz/Res#Freq(Hz) | Pitch(v)=120#Q | Res(v)=0.5#Filter Type=Notch#Filter Stages=1;120 0.5 4 0 0 2"
)

# nqhost render of FEED into OUT with a case's settings; extra arguments follow.
render() {
    local feed=$1 out=$2 sets=$3
    shift 3
    local args=()
    IFS='#' read -ra parts <<<"$sets"
    for part in "${parts[@]}"; do [ -n "$part" ] && args+=(--set "$part"); done
    "$nqhost" render "$dist/korvane.so" --in "$feed" --out "$out" --input-states data "${args[@]}" "$@" >/dev/null
}

python3 "$here/make_feed.py" "$work/feed.wav"

case $mode in
describe)
    # Each adapter exports its format's entry alone, needs nothing beyond the platform and
    # its C++ runtime, and carries no part of the exception runtime, which would stay
    # behind at every unload.
    for pair in "lv2/korvane.lv2/korvane_lv2.so lv2_descriptor" "ladspa/korvane_ladspa.so ladspa_descriptor"; do
        read -r binary entry <<<"$pair"
        exports=$(nm -D --defined-only "$dist/$binary" | awk '{print $3}' | tr '\n' ' ')
        [ "$exports" = "$entry " ] || fail "$binary exports '$exports' instead of $entry alone"
        needed=$(readelf -d "$dist/$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
        [ "$needed" = "libc.so.6 libm.so.6 libstdc++.so.6 " ] || fail "$binary needs $needed"
        exception_runtime=$( (nm "$dist/$binary" 2>/dev/null; nm -D "$dist/$binary") |
            grep -E '__cxa_(throw|rethrow|allocate_exception|begin_catch)|__gxx_personality|_Unwind_|emergency_pool' || true)
        [ -z "$exception_runtime" ] || fail "$binary carries exception runtime: $exception_runtime"
    done
    for bundle in korvane stepgrid; do
        # lv2_validate splits its arguments at spaces and skips the pieces as files it
        # cannot find: it is given the bundle's files by their names alone. A file it
        # skipped or could not parse counts in none of its errors.
        report=$(cd "$dist/lv2/$bundle.lv2" && lv2_validate ./*.ttl 2>&1) || fail "lv2_validate $bundle: $report"
        grep -q "Found 0 errors" <<<"$report" || fail "lv2_validate $bundle: $report"
        if grep -q "^Skipping file \./\|^error reading" <<<"$report"; then
            fail "lv2_validate $bundle did not read every file: $report"
        fi
        if grep -qi "warn" <<<"$report"; then fail "lv2_validate $bundle warns: $report"; fi
    done
    [ "$(lv2ls | sort | tr '\n' ' ')" = "$korvane $korvane:control $stepgrid " ] || fail "lv2ls lists: $(lv2ls)"
    info=$(lv2info "$korvane")
    for expected in "Symbol:      input" "Symbol:      output" "CVPort" "connectionOptional" \
        "Symbol:      freq_hz_pitch_v" "Symbol:      q_res_v" \
        '0 = "LP"' '4 = "Notch"' '0 = "Off"' '1 = "On"' '7 = "8"' '0 = "Hz/Q"' '3 = "Pitch/Q"' "hasStrictBounds"; do
        grep -qF -- "$expected" <<<"$info" || fail "lv2info $korvane lacks '$expected'"
    done
    # lv2info shows ranges of control ports only: the CV ports' are read from the triples.
    triples=$(sordi "$dist/lv2/korvane.lv2/korvane.ttl")
    for port in 'freq_hz_pitch_v" 10.0 20000.0 1000.0' 'q_res_v" 0.01 30.0 2.0'; do
        read -r symbol low high default <<<"$port"
        node=$(grep -F "#symbol> \"${symbol}" <<<"$triples" | head -1 | cut -d' ' -f1)
        for pair in "minimum $low" "maximum $high" "default $default"; do
            read -r key value <<<"$pair"
            grep -qF -- "$node <http://lv2plug.in/ns/lv2core#$key> \"$value\"" <<<"$triples" ||
                fail "CV port $symbol lacks $key $value"
        done
    done
    twin=$(lv2info "$korvane:control")
    if grep -q CVPort <<<"$twin"; then fail "the control twin has CV ports"; fi
    [ "$(grep -c 'ControlPort' <<<"$twin")" -eq 6 ] || fail "the control twin has not six control ports"
    for expected in "Minimum:     10.000000" "Maximum:     20000.000000" "Default:     1000.000000" \
        "Minimum:     0.010000" "Maximum:     30.000000" "Default:     2.000000" "Maximum:     7.000000" "Default:     1.000000"; do
        grep -qF -- "$expected" <<<"$twin" || fail "lv2info $korvane:control lacks '$expected'"
    done
    grin=$(lv2info "$stepgrid")
    for expected in "Symbol:      input" "Symbol:      step_size" "Symbol:      output" "Symbol:      enabled" "OutputPort"; do
        grep -qF -- "$expected" <<<"$grin" || fail "lv2info $stepgrid lacks '$expected'"
    done
    # The LADSPA folder holds plugins alone: a scan finds nothing to warn about.
    scan_warnings=$(listplugins 2>&1 >/dev/null)
    [ -z "$scan_warnings" ] || fail "listplugins warns: $scan_warnings"
    for plugin in korvane stepgrid; do
        analysis=$(analyseplugin "${plugin}_ladspa.so") || fail "analyseplugin $plugin"
        grep -q "Plugin Unique ID: " <<<"$analysis" || fail "analyseplugin $plugin: $analysis"
    done
    analysis=$(analyseplugin korvane_ladspa.so)
    for expected in '"Freq(Hz) | Pitch(v)" input, control, 10 to 20000' '"Filter Stages" input, control, 0 to 7, default 1, integer' \
        '"Input" input, audio' '"Output" output, audio' 'Plugin Unique ID: 5132782'; do
        grep -qF -- "$expected" <<<"$analysis" || fail "analyseplugin korvane lacks '$expected'"
    done
    ;;
lv2apply)
    for line in "${cases[@]}"; do
        IFS=';' read -r name controls sets _ <<<"$line"
        # shellcheck disable=SC2086
        lv2apply -i "$work/feed.wav" -o "$work/$name.lv2.wav" $controls "$korvane:control"
        # lv2apply runs one sample at a time.
        render "$work/feed.wav" "$work/$name.ours.wav" "$sets" --call 1
        compare "$work/$name.lv2.wav" "$work/$name.ours.wav" || fail "lv2apply $name"
    done
    ;;
ladspa)
    # applyplugin reads and writes 16-bit PCM and wraps what goes beyond full scale;
    # the defaults' resonant peak does, so the other cases are compared.
    sox "$work/feed.wav" -b 16 -e signed "$work/feed16.wav" vol 0.5
    for line in "${cases[@]:1}"; do
        IFS=';' read -r name _ sets values <<<"$line"
        render "$work/feed16.wav" "$work/$name.ours.wav" "$sets"
        # shellcheck disable=SC2086
        applyplugin "$work/feed16.wav" "$work/$name.apply.wav" korvane_ladspa.so rz-korvane2 $values >/dev/null
        compare "$work/$name.apply.wav" "$work/$name.ours.wav" --quantize pcm16 || fail "applyplugin $name"
        # shellcheck disable=SC2086
        sox "$work/feed16.wav" -b 32 -e signed "$work/$name.sox.wav" ladspa korvane_ladspa.so rz-korvane2 $values 2>/dev/null
        compare "$work/$name.sox.wav" "$work/$name.ours.wav" --quantize int32 || fail "sox $name"
    done
    ;;
ecasound)
    # ecasound clips its output to [-1, 1]: the defaults' resonant peak goes beyond.
    for line in "${cases[@]:1}"; do
        IFS=';' read -r name _ sets values <<<"$line"
        # ecasound loads audio and control ports only: the control twin, values in port order.
        ecasound -q -f:f32_le,1,44100 -i "$work/feed.wav" -o "$work/$name.eca.wav" \
            "-elv2:$korvane:control,${values// /,}" >/dev/null
        render "$work/feed.wav" "$work/$name.ours.wav" "$sets"
        compare "$work/$name.eca.wav" "$work/$name.ours.wav" || fail "ecasound $name"
    done
    ;;
jalv)
    # A JACK server of our own on the dummy driver; jalv quits at the end of its input.
    export JACK_DEFAULT_SERVER=nqtest$$ JACK_NO_AUDIO_RESERVATION=1
    jackd -r -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    trap 'kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; rm -rf "$work"' EXIT
    port() { # the one port whose name matches, waiting for its client
        for _ in $(seq 100); do
            name=$(jack_lsp 2>/dev/null | grep -E "$1" | head -1) && [ -n "$name" ] && { echo "$name"; return; }
            sleep 0.05
        done
        echo "no JACK port matches $1" >&2
        return 1
    }
    port '^system:playback_1$' >/dev/null
    sox -n -r 44100 -c 1 -b 32 -e float "$work/silence.wav" trim 0 1.5 # time to connect before the sound
    sox "$work/silence.wav" "$work/feed.wav" "$work/silence.wav" "$work/play.wav"
    line=${cases[1]}
    IFS=';' read -r name controls sets _ <<<"$line"
    cv_sets="Filter Type=HP#Filter Stages=3#Gain Compensation=On" # the case's lists
    jalv_controls=()
    read -ra words <<<"$controls"
    for ((i = 0; i < ${#words[@]}; i += 3)); do jalv_controls+=(-c "${words[i + 1]}=${words[i + 2]}"); done
    jalv_pids=()
    for plugin in "$korvane:control" "$korvane"; do
        client=nq$RANDOM
        sleep 8 | jalv -x -n "$client" "${jalv_controls[@]}" "$plugin" >"$work/$client.log" 2>&1 &
        jalv_pids+=($!)
        port "^$client:output$" >/dev/null || fail "jalv did not start $plugin: $(cat "$work/$client.log")"
        jack-record -n 2 -t 4 "$work/$client.rec.wav" >/dev/null 2>&1 &
        record_pid=$!
        jack_connect "$(port "^$client:output$")" "$(port '^jack-record.*:in_2$')"
        jack-play "$work/play.wav" >/dev/null 2>&1 &
        player=$(port '^jack-play.*:out_1$')
        jack_connect "$player" "$client:input"
        jack_connect "$player" "$(port '^jack-record.*:in_1$')"
        wait "$record_pid"
        start=$(cd "$here" && python3 wav_channel.py "$work/$client.rec.wav" 1 "$work/$client.in.wav")
        if [ "$plugin" = "$korvane" ]; then
            # jalv feeds the CV ports silence: streams of zeros, as ramps from 0 to 0 are.
            render "$work/$client.in.wav" "$work/$client.ours.wav" "$cv_sets" \
                --ramp "Freq(Hz) | Pitch(v)=0:0" --ramp "Q | Res(v)=0:0"
        else
            render "$work/$client.in.wav" "$work/$client.ours.wav" "$sets"
        fi
        compare "$work/$client.rec.wav" "$work/$client.ours.wav" --channel-a 2 --skip-a "$start" ||
            fail "jalv $plugin: the recorded output is not nqhost render of the recorded input"
    done
    # The quantizer has control ports only: jalv runs it with no JACK port at all.
    sleep 2 | jalv -n nq$RANDOM -c input=2.6 -c step_size=0.5 "$stepgrid" >"$work/stepgrid.log" 2>&1 &
    jalv_pids+=($!)
    wait "${jalv_pids[@]}"
    grep -q "^Block length: 1024 frames" "$work/stepgrid.log" || fail "jalv $stepgrid: $(cat "$work/stepgrid.log")"
    if grep -qi "error\|fail" "$work/stepgrid.log"; then fail "jalv $stepgrid: $(cat "$work/stepgrid.log")"; fi
    ;;
installed)
    # Installed into a prefix, the plugins find their module libraries by the same rule.
    build=$3
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    export LV2_PATH=$work/prefix/lib/lv2 LADSPA_PATH=$work/prefix/lib/ladspa
    [ "$(lv2ls | sort | tr '\n' ' ')" = "$korvane $korvane:control $stepgrid " ] || fail "installed, lv2ls lists: $(lv2ls)"
    for plugin in korvane stepgrid; do
        analyseplugin "${plugin}_ladspa.so" | grep -q "Plugin Unique ID: " || fail "installed, analyseplugin $plugin"
    done
    scan_warnings=$(listplugins 2>&1 >/dev/null)
    [ -z "$scan_warnings" ] || fail "installed, listplugins warns: $scan_warnings"
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "$mode: all passed"
