#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Plugin hosts that nobody here wrote load the bundles and the LADSPA plugins, find the
# forms, metadata and presets of the plugin descriptions, and render a file through
# korvane exactly as nqhost render does with the same input, pin values and input states.
#   plugin_hosts_test.sh describe|lv2apply|lv2file|ladspa|ecasound|jalv DIST_DIR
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

audio_form=urn:nqhost:module:rz-korvane2:hz-q
cv_form=urn:nqhost:module:rz-korvane2:cv
stepgrid=urn:nqhost:module:wq-stepgrid
audio_symbols="input cutoff q type gain_compensation stages output"
cv_symbols="input pitch resonance type gain_compensation stages output"

# Settings of the audio form, one case a line: name; the values of cutoff, q, type,
# gain_compensation and stages, LADSPA's port order. The defaults case is given to LV2
# hosts as no value at all. At 243 Hz and Q 0.8 the pin's value, the port's times 0.1
# rounded once in float32, is neither the tenth nor the product rounded from double.
audio_cases=(
"defaults;1000 0.707 0 0 1"
"hp-243hz-q0.8-3-stages-compensated;243 0.8 1 1 2"
"bp1-2500hz-q1.5-8-stages-compensated;2500 1.5 2 1 7"
"bp2-333hz-q0.9-2-stages;333 0.9 3 0 1"
"notch-120hz-q5-1-stage;120 5 4 0 0"
)
# The presets of the audio form: the last part of the URI; the name; values as above.
presets=(
"gentle-low-pass;Gentle low-pass;2000 0.707 0 0 1"
"steep-low-pass;Steep low-pass;500 0.707 0 0 7"
"rumble-high-pass;Rumble high-pass;40 0.707 1 0 1"
"telephone-band;Telephone band;1200 1.5 3 0 1"
"hum-notch;Hum notch;50 5 4 0 0"
)
# Settings of the CV form's controls, the CV ports left to the host: name; the values
# of type, gain_compensation and stages, the defaults case again as no value.
cv_cases=(
"defaults;0 0 1"
"hp-3-stages-compensated;1 1 2"
"notch-8-stages;4 0 7"
)
filter_types=(LP HP BP1 BP2 Notch)
switches=(Off On)

# The pin value of a port value times a factor: both float32, one float32 product.
pin_value() {
    python3 -c 'import struct, sys
f32 = lambda x: struct.unpack("f", struct.pack("f", x))[0]
print(repr(f32(f32(float(sys.argv[1])) * f32(float(sys.argv[2])))))' "$1" "$2"
}
# nqhost render's settings of the list pins for type, gain_compensation and stages.
list_sets() {
    echo "Filter Type=${filter_types[$1]}#Gain Compensation=${switches[$2]}#Filter Stages=$(($3 + 1))"
}
# nqhost render's settings, '#' between them, for the audio form's port values.
audio_sets() {
    local cutoff q type gain stages
    read -r cutoff q type gain stages <<<"$1"
    echo "Input Mode=Hz/Q#Freq(Hz) | Pitch(v)=$(pin_value "$cutoff" 0.1)#Q | Res(v)=$(pin_value "$q" 0.1)#$(list_sets "$type" "$gain" "$stages")"
}
# ... for the CV form's controls, the CV pins at PITCH and RESONANCE, ramps when the
# fourth argument is '~'.
cv_sets() {
    local type gain stages
    read -r type gain stages <<<"$1"
    echo "Input Mode=Pitch/Res#${4:-}Freq(Hz) | Pitch(v)=$2#${4:-}Q | Res(v)=$3#$(list_sets "$type" "$gain" "$stages")"
}
# The array `controls` for lv2apply (STYLE lv2apply: -c SYMBOL VALUE), jalv (-c
# SYMBOL=VALUE) or lv2file (-p SYMBOL:VALUE); empty for the defaults case.
set_controls() {
    local style=$1 name=$2 i
    local -a symbols values
    read -ra symbols <<<"$3"
    read -ra values <<<"$4"
    controls=()
    [ "$name" = defaults ] && return
    for i in "${!symbols[@]}"; do
        case $style in
        jalv) controls+=(-c "${symbols[i]}=${values[i]}") ;;
        lv2file) controls+=(-p "${symbols[i]}:${values[i]}") ;;
        *) controls+=(-c "${symbols[i]}" "${values[i]}") ;;
        esac
    done
}
audio_controls="cutoff q type gain_compensation stages"
cv_controls="type gain_compensation stages"

# nqhost render of FEED into OUT with '#'-separated settings ('~PIN=FROM:TO' a ramp);
# extra arguments follow.
render() {
    local feed=$1 out=$2 sets=$3 part
    shift 3
    local args=()
    IFS='#' read -ra parts <<<"$sets"
    for part in "${parts[@]}"; do
        case $part in
        '') ;;
        '~'*) args+=(--ramp "${part#'~'}") ;;
        *) args+=(--set "$part") ;;
        esac
    done
    "$nqhost" render "$dist/korvane.so" --in "$feed" --out "$out" --input-states data "${args[@]}" "$@" >/dev/null
}

# lv2info's lines of the port with this symbol, from its "Port N:" to the next.
port_info() {
    awk -v symbol="$2" '/^\tPort [0-9]+:$/ { if (found) exit; block = "" }
        { block = block $0 "\n" } $1 == "Symbol:" && $2 == symbol { found = 1 }
        END { if (found) printf "%s", block }' <<<"$1"
}
# lv2info's preset names, sorted, one a line.
preset_names() { awk '/^\tPresets:/ { on = 1; next } on && !NF { exit } on { sub(/^[ \t]+/, ""); print }' <<<"$1" | sort; }
# analyseplugin's port lines, one a line.
ladspa_ports() { sed -n '/^Ports:/,$p' <<<"$1" | sed 's/^Ports://; s/^\t*//; /^$/d'; }
# lv2info without the lines that name where the files are, sorted: lilv lists scale
# points and presets in no fixed order.
# lv2info names a port's first type after "Type:" and the rest below it, in an order
# that follows where the files lie: the types are compared as a set.
placeless() { grep -v -E '^\s*(Bundle|Binary|Data URIs):|^\s+file://' <<<"$1" | sed -E 's/^\s*(Type:)?\s*//' | sort; }

# The lv2core bundle beside ours, for the names of the plugin classes.
lv2dir=$(pkg-config --variable=lv2dir lv2 2>/dev/null || true)
mkdir "$work/lv2core"
ln -s "${lv2dir:-/usr/lib/lv2}/core.lv2" "$work/lv2core/core.lv2"
with_classes() { LV2_PATH=$LV2_PATH:$work/lv2core "$@"; }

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
    [ -f "$dist/lv2/korvane.lv2/presets.ttl" ] || fail "the korvane bundle has no presets.ttl"
    listed=$(lv2ls | sort | tr '\n' ' ')
    [ "$listed" = "$cv_form $audio_form $stepgrid " ] || fail "lv2ls lists: $listed"

    # The forms as lilv reads them: class, maintainer, ports in order, presets.
    for entry in "$audio_form;Filter Plugin;$audio_symbols" "$cv_form;Filter Plugin;$cv_symbols" \
        "$stepgrid;Utility Plugin;input step_size output enabled"; do
        IFS=';' read -r uri class symbols <<<"$entry"
        info=$(with_classes lv2info "$uri")
        grep -qF "Class:             $class" <<<"$info" ||
            fail "lv2info, form $uri: not a $class but $(grep 'Class:' <<<"$info") (classes from ${lv2dir:-/usr/lib/lv2}/core.lv2)"
        grep -qF "Author:            The korvane and stepgrid authors" <<<"$info" ||
            fail "lv2info, form $uri: no maintainer"
        ports=$(awk '$1 == "Symbol:" {print $2}' <<<"$info" | tr '\n' ' ')
        [ "$ports" = "$symbols " ] || fail "lv2info, form $uri: ports $ports instead of $symbols"
    done
    audio_info=$(lv2info "$audio_form")
    cv_info=$(lv2info "$cv_form")
    grin=$(lv2info "$stepgrid")
    expected_presets=$(for line in "${presets[@]}"; do IFS=';' read -r _ name _ <<<"$line"; echo "$name"; done | sort)
    [ "$(preset_names "$audio_info")" = "$expected_presets" ] ||
        fail "lv2info, audio form: presets $(preset_names "$audio_info" | tr '\n' ',') instead of the five"
    [ -z "$(preset_names "$cv_info")" ] || fail "lv2info, CV form: presets $(preset_names "$cv_info")"
    [ -z "$(preset_names "$grin")" ] || fail "lv2info, stepgrid: presets $(preset_names "$grin")"
    if grep -q CVPort <<<"$audio_info"; then fail "lv2info, audio form: has CV ports"; fi
    [ "$(grep -c 'CVPort' <<<"$cv_info")" -eq 2 ] || fail "lv2info, CV form: not two CV ports"

    # One port a line: form; symbol; what lv2info shows of it, '|' between; what it must not.
    port_checks=(
    "audio;input;AudioPort|InputPort;"
    "audio;cutoff;ControlPort|Minimum:     20.000000|Maximum:     20000.000000|Default:     1000.000000|port-props#logarithmic;notAutomatic"
    "audio;q;ControlPort|Minimum:     0.500000|Maximum:     30.000000|Default:     0.707000|port-props#logarithmic;notAutomatic"
    "audio;type;Maximum:     4.000000|Default:     0.000000|0 = \"LP\"|1 = \"HP\"|2 = \"BP1\"|3 = \"BP2\"|4 = \"Notch\"|hasStrictBounds|lv2core#enumeration|port-props#notAutomatic;logarithmic"
    "audio;gain_compensation;Default:     0.000000|0 = \"Off\"|1 = \"On\"|lv2core#enumeration;notAutomatic"
    "audio;stages;Minimum:     0.000000|Maximum:     7.000000|Default:     1.000000|0 = \"1\"|7 = \"8\"|port-props#notAutomatic;logarithmic"
    "audio;output;AudioPort|OutputPort;"
    "cv;pitch;CVPort|InputPort|connectionOptional;notAutomatic"
    "cv;resonance;CVPort|InputPort|connectionOptional;notAutomatic"
    "cv;type;4 = \"Notch\"|port-props#notAutomatic;"
    "cv;gain_compensation;1 = \"On\";notAutomatic"
    "cv;stages;7 = \"8\"|Default:     1.000000|port-props#notAutomatic;"
    "stepgrid;enabled;ControlPort|Minimum:     0.000000|Maximum:     1.000000|Default:     1.000000|lv2core#toggled;"
    "stepgrid;output;ControlPort|OutputPort;"
    )
    for line in "${port_checks[@]}"; do
        IFS=';' read -r form symbol shown absent <<<"$line"
        case $form in audio) info=$audio_info ;; cv) info=$cv_info ;; stepgrid) info=$grin ;; esac
        block=$(port_info "$info" "$symbol")
        IFS='|' read -ra expected <<<"$shown"
        for text in "${expected[@]}"; do
            grep -qF -- "$text" <<<"$block" || fail "lv2info, $form form, port $symbol lacks '$text'"
        done
        if [ -n "$absent" ] && grep -qF -- "$absent" <<<"$block"; then
            fail "lv2info, $form form, port $symbol is $absent"
        fi
    done

    # What lv2info does not show is read from the triples: licence, versions, units and
    # the CV ports' ranges.
    triples=$(sordi "$dist/lv2/korvane.lv2/korvane.ttl"; sordi "$dist/lv2/stepgrid.lv2/stepgrid.ttl")
    lv2=http://lv2plug.in/ns/lv2core# units=http://lv2plug.in/ns/extensions/units#
    integer='^^<http://www.w3.org/2001/XMLSchema#integer>'
    # The project's version MAJOR.MINOR.PATCH is published as 2 x (100 x MAJOR + MINOR)
    # and 2 x PATCH.
    IFS=. read -r major minor patch <<<"$("$nqhost" --version | awk '{print $2}')"
    for uri in "$audio_form" "$cv_form" "$stepgrid"; do
        for triple in "<http://usefulinc.com/ns/doap#license> <https://spdx.org/licenses/MIT>" \
            "<${lv2}minorVersion> \"$((2 * (100 * major + minor)))\"$integer" \
            "<${lv2}microVersion> \"$((2 * ${patch:-0}))\"$integer"; do
            grep -qF -- "<$uri> $triple ." <<<"$triples" || fail "triples, form $uri: lacks $triple"
        done
    done
    node_of() { grep -F "<${lv2}symbol> \"$1\" ." <<<"$triples" | head -1 | cut -d' ' -f1; }
    grep -qF -- "$(node_of cutoff) <${units}unit> <${units}hz> ." <<<"$triples" || fail "triples, audio form: cutoff is not in hz"
    if grep -qF -- "$(node_of q) <${units}unit>" <<<"$triples"; then fail "triples, audio form: q has a unit"; fi
    for port in 'pitch 0.0 1.05 0.5' 'resonance 0.0 1.0 0.25'; do
        read -r symbol low high default <<<"$port"
        node=$(node_of "$symbol")
        for pair in "minimum $low" "maximum $high" "default $default"; do
            read -r key value <<<"$pair"
            grep -qF -- "$node <$lv2$key> \"$value\"" <<<"$triples" || fail "triples, CV form: port $symbol lacks $key $value"
        done
        unit=$(grep -F "$node <${units}unit> " <<<"$triples" | cut -d' ' -f3)
        for triple in "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <${units}Unit>" \
            "<http://www.w3.org/2000/01/rdf-schema#label> \"volt\"" "<${units}symbol> \"V\"" "<${units}render> \"%f V\""; do
            grep -qF -- "${unit:-none} $triple ." <<<"$triples" || fail "triples, CV form: the unit of $symbol lacks $triple"
        done
    done

    # The LADSPA folder holds plugins alone: a scan finds nothing to warn about. The CV
    # form has no LADSPA ID: korvane is published once.
    scan=$(listplugins 2>"$work/scan_warnings" | grep '^\s' | sed 's/^\s*//' | sort | tr '\n' ';')
    [ ! -s "$work/scan_warnings" ] || fail "listplugins warns: $(cat "$work/scan_warnings")"
    [ "$scan" = "Korvane cascade filter (5132782/rz-korvane2);Stepgrid quantizer (5132610/wq-stepgrid);" ] ||
        fail "listplugins lists $scan"
    # The port lines as analyseplugin prints them, in port order: names with units, ranges
    # and the default hints nearest the defaults (a logarithmic middle for the cutoff).
    korvane_ports='"Input" input, audio
"Cutoff (Hz)" input, control, 20 to 20000, default 632.456, logarithmic
"Q" input, control, 0.5 to 30, default 0.5, logarithmic
"Type" input, control, 0 to 4, default 0, integer
"Gain compensation" input, control, 0 to 1, default 0, integer
"Stages" input, control, 0 to 7, default 1, integer
"Output" output, audio'
    stepgrid_ports='"Input" input, control, default 0
"Step size" input, control, default 1
"Output" output, control
"Enabled" input, control, toggled, default 1'
    for entry in "korvane;Korvane cascade filter;rz-korvane2;5132782" "stepgrid;Stepgrid quantizer;wq-stepgrid;5132610"; do
        IFS=';' read -r plugin name label id <<<"$entry"
        analysis=$(analyseplugin "${plugin}_ladspa.so") || fail "analyseplugin $plugin"
        for expected in "Plugin Name: \"$name\"" "Plugin Label: \"$label\"" "Plugin Unique ID: $id" \
            'Maker: "The korvane and stepgrid authors"' 'Copyright: "MIT"'; do
            grep -qxF -- "$expected" <<<"$analysis" || fail "analyseplugin $plugin lacks '$expected'"
        done
        expected_ports=${plugin}_ports
        [ "$(ladspa_ports "$analysis")" = "${!expected_ports}" ] ||
            fail "analyseplugin $plugin: ports $(ladspa_ports "$analysis")"
    done
    ;;
lv2file)
    # lv2file runs blocks of -b frames and says so as the longest block: the adapter's
    # block, after which a held input counts as Stopped, is that too. It applies presets
    # itself, by name.
    for line in "${audio_cases[@]}"; do
        IFS=';' read -r name values <<<"$line"
        set_controls lv2file "$name" "$audio_controls" "$values"
        lv2file -i "$work/feed.wav" -o "$work/$name.lf.wav" -b 512 "${controls[@]}" "$audio_form" >/dev/null
        render "$work/feed.wav" "$work/$name.ours.wav" "$(audio_sets "$values")" --block 512 --call 512
        compare "$work/$name.lf.wav" "$work/$name.ours.wav" || fail "lv2file, audio form, case $name"
    done
    for line in "${presets[@]}"; do
        IFS=';' read -r slug label values <<<"$line"
        lv2file -i "$work/feed.wav" -o "$work/$slug.lf.wav" -b 512 -P "$label" "$audio_form" >/dev/null
        render "$work/feed.wav" "$work/$slug.ours.wav" "$(audio_sets "$values")" --block 512 --call 512
        compare "$work/$slug.lf.wav" "$work/$slug.ours.wav" || fail "lv2file, audio form, preset $slug"
    done
    ;;
lv2apply)
    # lv2apply runs one sample at a time.
    for line in "${audio_cases[@]}"; do
        IFS=';' read -r name values <<<"$line"
        set_controls lv2apply "$name" "$audio_controls" "$values"
        lv2apply -i "$work/feed.wav" -o "$work/$name.lv2.wav" "${controls[@]}" "$audio_form"
        render "$work/feed.wav" "$work/$name.ours.wav" "$(audio_sets "$values")" --call 1
        compare "$work/$name.lv2.wav" "$work/$name.ours.wav" || fail "lv2apply, audio form, case $name"
    done
    # lv2apply leaves the optional CV ports unconnected: they hold their defaults.
    for line in "${cv_cases[@]}"; do
        IFS=';' read -r name values <<<"$line"
        set_controls lv2apply "$name" "$cv_controls" "$values"
        lv2apply -i "$work/feed.wav" -o "$work/cv-$name.lv2.wav" "${controls[@]}" "$cv_form"
        render "$work/feed.wav" "$work/cv-$name.ours.wav" "$(cv_sets "$values" 0.5 0.25)" --call 1
        compare "$work/cv-$name.lv2.wav" "$work/cv-$name.ours.wav" || fail "lv2apply, CV form, case $name"
    done
    ;;
ladspa)
    # applyplugin reads and writes 16-bit PCM and wraps what goes beyond full scale: the
    # feed is at half level. LADSPA has no defaults, only hints: every value is given.
    sox "$work/feed.wav" -b 16 -e signed "$work/feed16.wav" vol 0.5
    for line in "${audio_cases[@]}"; do
        IFS=';' read -r name values <<<"$line"
        render "$work/feed16.wav" "$work/$name.ours.wav" "$(audio_sets "$values")"
        # shellcheck disable=SC2086
        applyplugin "$work/feed16.wav" "$work/$name.apply.wav" korvane_ladspa.so rz-korvane2 $values >/dev/null
        compare "$work/$name.apply.wav" "$work/$name.ours.wav" --quantize pcm16 || fail "applyplugin, audio form, case $name"
        # shellcheck disable=SC2086
        sox "$work/feed16.wav" -b 32 -e signed "$work/$name.sox.wav" ladspa korvane_ladspa.so rz-korvane2 $values 2>/dev/null
        compare "$work/$name.sox.wav" "$work/$name.ours.wav" --quantize int32 || fail "sox, audio form, case $name"
    done
    ;;
ecasound)
    # ecasound takes control values in port order and sets those it is not given to 0,
    # not to their defaults: every value is given. It leaves CV ports unconnected. One
    # run, a chain for each case.
    chains=() outputs=() labels=() settings=()
    for line in "${audio_cases[@]}"; do
        IFS=';' read -r name values <<<"$line"
        chains+=(-a:${#outputs[@]} -i "$work/feed.wav" -o "$work/$name.eca.wav" "-elv2:$audio_form,${values// /,}")
        outputs+=("$work/$name") labels+=("audio form, case $name") settings+=("$(audio_sets "$values")")
    done
    for line in "${cv_cases[@]}"; do
        IFS=';' read -r name values <<<"$line"
        chains+=(-a:${#outputs[@]} -i "$work/feed.wav" -o "$work/cv-$name.eca.wav" "-elv2:$cv_form,${values// /,}")
        outputs+=("$work/cv-$name") labels+=("CV form, case $name") settings+=("$(cv_sets "$values" 0.5 0.25)")
    done
    ecasound -q -f:f32_le,1,44100 "${chains[@]}" >/dev/null
    for i in "${!outputs[@]}"; do
        render "$work/feed.wav" "${outputs[i]}.ours.wav" "${settings[i]}"
        compare "${outputs[i]}.eca.wav" "${outputs[i]}.ours.wav" || fail "ecasound, ${labels[i]}"
    done
    ;;
jalv)
    # A JACK server of our own on the dummy driver. Every client runs at once, all fed by
    # one player and recorded into one file: the input in channel 1, each client's output
    # in a channel of its own. jalv quits at the end of its input.
    export JACK_DEFAULT_SERVER=nqtest$$ JACK_NO_AUDIO_RESERVATION=1
    jackd -r -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    # Each jalv reads a fifo of its own and quits at its end, when the one writer ends.
    writers=() jalv_pids=()
    trap 'kill "${writers[@]}" "$jackd_pid" 2>/dev/null || true; wait; rm -rf "$work"' EXIT
    run_jalv() { # LOG JALV_ARGUMENTS...
        local log=$1
        shift
        mkfifo "$log.in"
        sleep 600 >"$log.in" &
        writers+=($!)
        jalv "$@" <"$log.in" >"$log" 2>&1 &
        jalv_pids+=($!)
    }
    # jackd can hang when many clients close at once: they quit one after the other.
    quit_jalv() {
        for i in "${!jalv_pids[@]}"; do
            kill "${writers[i]}"
            wait "${jalv_pids[i]}" || true # how jalv ends is in its log
        done
    }
    port() { # the one port whose name matches, waiting for its client
        for _ in $(seq 200); do
            name=$(jack_lsp 2>/dev/null | grep -E "$1" | head -1) && [ -n "$name" ] && { echo "$name"; return; }
            sleep 0.05
        done
        echo "no JACK port matches $1" >&2
        return 1
    }
    connect() { # a client's ports exist a moment before it is active and can be connected
        for _ in $(seq 100); do
            jack_connect "$1" "$2" 2>/dev/null && return
            sleep 0.05
        done
        jack_connect "$1" "$2"
    }
    port '^system:playback_1$' >/dev/null
    clients=() labels=() settings=()
    launch() { # LABEL SETTINGS JALV_ARGUMENTS...: one client, and what nqhost render is given for it
        local client=nq$RANDOM$RANDOM label=$1 sets=$2
        shift 2
        run_jalv "$work/$client.log" -x -n "$client" "$@"
        clients+=("$client") labels+=("$label") settings+=("$sets")
    }
    for line in "${audio_cases[@]}"; do
        IFS=';' read -r name values <<<"$line"
        set_controls jalv "$name" "$audio_controls" "$values"
        launch "audio form, case $name" "$(audio_sets "$values")" "${controls[@]}" "$audio_form"
    done
    # jalv 1.6.6's `preset URI` command leaves the controls as they were, for any plugin:
    # each preset goes in as a saved state instead, its triples from the bundle's
    # presets.ttl with the preset as the state's own subject.
    preset_triples=$(sordi "$dist/lv2/korvane.lv2/presets.ttl")
    for line in "${presets[@]}"; do
        IFS=';' read -r slug _ values <<<"$line"
        mkdir "$work/$slug"
        awk -v preset="<$audio_form:preset:$slug>" '$1 == preset { $1 = "<>"; print; if ($3 ~ /^_:/) node[$3] = 1; next }
            { line[NR] = $0; subject[NR] = $1 } END { for (i in line) if (subject[i] in node) print line[i] }' \
            <<<"$preset_triples" >"$work/$slug/state.ttl"
        launch "audio form, preset $slug" "$(audio_sets "$values")" -l "$work/$slug"
    done
    # jalv feeds the CV ports silence: streams of zeros, as ramps from 0 to 0 are.
    for line in "${cv_cases[@]}"; do
        IFS=';' read -r name values <<<"$line"
        set_controls jalv "$name" "$cv_controls" "$values"
        launch "CV form, case $name" "$(cv_sets "$values" 0:0 0:0 '~')" "${controls[@]}" "$cv_form"
    done
    # The quantizer has control ports only: jalv runs it with no JACK port at all.
    run_jalv "$work/stepgrid.log" -n nq$RANDOM -c input=2.6 -c step_size=0.5 "$stepgrid"
    for i in "${!clients[@]}"; do
        port "^${clients[i]}:output$" >/dev/null || fail "jalv, ${labels[i]}: did not start: $(cat "$work/${clients[i]}.log")"
    done
    sox -n -r 44100 -c 1 -b 32 -e float "$work/silence.wav" trim 0 2 # time to connect before the sound
    sox "$work/silence.wav" "$work/feed.wav" "$work/silence.wav" "$work/play.wav"
    jack-record -n $((${#clients[@]} + 1)) -t 6 "$work/rec.wav" >/dev/null 2>&1 &
    record_pid=$!
    for i in "${!clients[@]}"; do
        connect "$(port "^${clients[i]}:output$")" "$(port "^jack-record.*:in_$((i + 2))$")"
    done
    jack-play "$work/play.wav" >/dev/null 2>&1 &
    player=$(port '^jack-play.*:out_1$')
    # The recorded input last, so that no client hears the player later than it does.
    for client in "${clients[@]}"; do connect "$player" "$client:input"; done
    connect "$player" "$(port '^jack-record.*:in_1$')"
    wait "$record_pid"
    quit_jalv
    # The module's last bit depends on where its calls begin: the recording, like every
    # client's runs, starts at a period, and so does the part nqhost render is given.
    start=$(cd "$here" && python3 wav_channel.py "$work/rec.wav" 1 "$work/in.wav" 4096 1024)
    for i in "${!clients[@]}"; do
        render "$work/in.wav" "$work/$i.ours.wav" "${settings[i]}"
        compare "$work/rec.wav" "$work/$i.ours.wav" --channel-a $((i + 2)) --skip-a "$start" ||
            fail "jalv, ${labels[i]}: the recorded output is not nqhost render of the recorded input"
        if grep -qi "error\|fail" "$work/${clients[i]}.log"; then fail "jalv, ${labels[i]}: $(cat "$work/${clients[i]}.log")"; fi
    done
    grep -q "^Block length: 1024 frames" "$work/stepgrid.log" || fail "jalv, stepgrid: $(cat "$work/stepgrid.log")"
    if grep -qi "error\|fail" "$work/stepgrid.log"; then fail "jalv, stepgrid: $(cat "$work/stepgrid.log")"; fi
    ;;
installed)
    # Installed into a prefix, the plugins find their module libraries and plugin
    # descriptions by the same rule: hosts see what they see in the build's folders.
    build=$3
    lv2_before=$(for uri in "$audio_form" "$cv_form" "$stepgrid"; do placeless "$(with_classes lv2info "$uri")"; done)
    ladspa_before=$(for plugin in korvane stepgrid; do analyseplugin "${plugin}_ladspa.so"; done)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    export LV2_PATH=$work/prefix/lib/lv2 LADSPA_PATH=$work/prefix/lib/ladspa
    listed=$(lv2ls | sort | tr '\n' ' ')
    [ "$listed" = "$cv_form $audio_form $stepgrid " ] || fail "installed, lv2ls lists: $listed"
    lv2_after=$(for uri in "$audio_form" "$cv_form" "$stepgrid"; do placeless "$(with_classes lv2info "$uri")"; done)
    [ "$lv2_after" = "$lv2_before" ] || fail "installed, lv2info differs: $(diff <(echo "$lv2_before") <(echo "$lv2_after"))"
    ladspa_after=$(for plugin in korvane stepgrid; do analyseplugin "${plugin}_ladspa.so"; done)
    [ "$ladspa_after" = "$ladspa_before" ] ||
        fail "installed, analyseplugin differs: $(diff <(echo "$ladspa_before") <(echo "$ladspa_after"))"
    grep -qF 'Maker: "The korvane and stepgrid authors"' <<<"$ladspa_after" || fail "installed, analyseplugin: $ladspa_after"
    scan_warnings=$(listplugins 2>&1 >/dev/null)
    [ -z "$scan_warnings" ] || fail "installed, listplugins warns: $scan_warnings"
    # And render as they do there.
    lv2apply -i "$work/feed.wav" -o "$work/installed.lv2.wav" "$audio_form"
    render "$work/feed.wav" "$work/installed.ours.wav" "$(audio_sets "${audio_cases[0]#*;}")" --call 1
    compare "$work/installed.lv2.wav" "$work/installed.ours.wav" || fail "installed, lv2apply, audio form, case defaults"
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "$mode: all passed"
