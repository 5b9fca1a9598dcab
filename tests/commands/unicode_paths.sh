#!/bin/sh
# SPDX-License-Identifier: MIT
# Folders and files named in any script: every command that takes a path finds the
# library, the config beside it, its inputs and writes its outputs there, and prints
# each name as it was written. Under Wine for the Win32 nqhost.
# usage: unicode_paths.sh WORKDIR DIST LIBRARY_SUFFIX FEATURES [EMULATOR] NQHOST
# DIST holds the module libraries and their configs; FEATURES is a comma list of what
# this build has: plots, render, response.
set -u
work=$1 dist=$2 suffix=$3 features=$4
# A sanitized build's libraries need the sanitizer runtimes, which library.imports refuses.
skip=${SANITIZED_SKIP:+--skip=$SANITIZED_SKIP}
shift 4
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }
has() { case ",$features," in *",$1,"*) return 0 ;; esac; return 1; }

# run STATUS COMMAND-ARGS...: nqhost ends with STATUS; its output is in out.txt, err.txt.
run() {
    status=$1
    shift
    timeout 300 "$@" >out.txt 2>err.txt </dev/null
    got=$?
    [ "$got" -eq "$status" ] || fail "'$*' exited $got, expected $status: $(head -c 600 err.txt)"
}
says() { grep -qF -- "$2" "$1" || fail "$3: $1 does not hold '$2': $(head -c 600 "$1")"; }
exists() { [ -s "$1" ] || fail "$2: no file '$1'"; }

# Latin-1 accents, Greek, CJK, emoji, and all of them with a space.
for name in "Hôst" "José" "Ελληνικά" "日本" "😀" "Mixed José 日本 😀"; do
    mkdir -p "$name" || exit 1
    cp "$dist/korvane$suffix" "$dist/korvane.nqvalidate.json" "$name/" || exit 1
    # stepgrid under the folder's own name, with its config renamed alike.
    cp "$dist/stepgrid$suffix" "$name/$name$suffix" && cp "$dist/stepgrid.nqvalidate.json" "$name/$name.nqvalidate.json" || exit 1
    korvane="$name/korvane$suffix" stepgrid="$name/$name$suffix"

    run 0 "$@" info "$korvane"
    says out.txt '"RZ_Korvane2"' "info of $korvane"
    run 0 "$@" info "$name"
    # The folder's libraries joined with the system's own separator.
    says out.txt "library \"$name" "info of the folder $name"
    says out.txt "$name$suffix\"" "info of the folder $name"
    run 3 "$@" info "$name/missing$suffix"
    says err.txt "cannot open '$name/missing$suffix'" "info of a missing library"

    # Korvane fails env.fp-control without its config's waiver: a pass is the config found.
    # shellcheck disable=SC2086 # $skip is one option or none
    run 0 "$@" validate $skip "$korvane"
    says out.txt "config $name/korvane.nqvalidate.json, found beside $korvane" "validate $korvane"
    # shellcheck disable=SC2086
    run 0 "$@" validate $skip --json "$name/report €.json" --junit-xml "$name/report €.xml" "$stepgrid"
    says out.txt "config $name/$name.nqvalidate.json, found beside $stepgrid" "validate $stepgrid"
    exists "$name/report €.json" "validate --json"
    says "$name/report €.json" "$stepgrid" "validate's JSON report"
    exists "$name/report €.xml" "validate --junit-xml"
    run 0 "$@" validate --config "$name/korvane.nqvalidate.json" --only "^env[.]fp-control" "$korvane"
    says out.txt "config $name/korvane.nqvalidate.json" "validate --config"

    run 0 "$@" events "$stepgrid" --set Input=1.3 --print Output
    run 0 "$@" bench "$stepgrid" --set Input=0.3 --seconds 0.01
    run 0 "$@" fuzz "$stepgrid" --runs 2
    says out.txt "fuzz $stepgrid:" "fuzz"
    if has plots; then
        run 0 "$@" events "$stepgrid" --sweep Input=-2:2:9 --plot "$name/plot $name.svg"
        exists "$name/plot $name.svg" "events --plot"
    fi
    if has render; then
        run 0 "$@" render "$korvane" --signal noise --seconds 0.05 --out "$name/noise $name.wav"
        exists "$name/noise $name.wav" "render --out"
        run 0 "$@" render "$korvane" --in "$name/noise $name.wav" --out "$name/filtered $name.wav"
        exists "$name/filtered $name.wav" "render --in"
    fi
    if has response; then
        run 0 "$@" response "$korvane" --csv "$name/response $name.csv"
        exists "$name/response $name.csv" "response --csv"
        if has plots; then
            run 0 "$@" response "$korvane" --case "Filter Stages=1" --case "Filter Type=Notch" --plot "$name/response $name.svg"
            says "$name/response $name.svg" "<svg" "response --plot"
            says "$name/response $name.svg" "Filter Type=Notch" "response --plot's legend"
        fi
    fi
done
exit $failed
