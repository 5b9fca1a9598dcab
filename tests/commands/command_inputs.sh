#!/bin/sh
# SPDX-License-Identifier: MIT
# The files nqhost's commands are given, as a user gives them: libraries that are no
# regular file, outputs that are inputs, signals and left partial files, replaced
# files' owners, long output names, configs that are wrong and WAV streams on
# standard input. Every run has a guard: a hang fails the case instead of the suite.
# usage: command_inputs.sh SECTION NQHOST KORVANE STEPGRID WORKDIR
set -u
section=$1 nqhost=$2 korvane=$3 stepgrid=$4 work=$5
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# expect STATUS PATTERN COMMAND...: the command ends with STATUS and, unless PATTERN
# is empty, says PATTERN on standard error.
expect() {
    status=$1 pattern=$2
    shift 2
    timeout 120 "$@" >out.txt 2>err.txt </dev/null
    got=$?
    if [ "$got" -ne "$status" ]; then
        fail "'$*' exited $got, expected $status: $(cat err.txt)"
    elif [ -n "$pattern" ] && ! grep -q -- "$pattern" err.txt; then
        fail "'$*' does not say '$pattern': $(cat err.txt)"
    fi
}

# Each command with a library in the place of LIB; outputs go to a directory of their own.
library_commands() {
    echo "info LIB --timeout-ms 1000"
    echo "events LIB --set Input=1"
    echo "bench LIB --seconds 0.01"
    echo "validate --only ^library.exports$ LIB"
    echo "fuzz LIB --runs 1"
    echo "lv2-bundle LIB --out outputs/bundle.lv2"
    echo "render LIB --signal noise --seconds 0.01 --out outputs/out.wav"
    echo "response LIB --csv outputs/out.csv"
}

# A FIFO (with no writer: a read of it would wait for ever), a link to it, a device
# and a directory are refused at once by every command, before any child runs.
special_libraries() {
    mkfifo fifo.so && ln -s fifo.so link.so && mkdir folder.so || exit 1
    for library in fifo.so:"it is a FIFO" link.so:"it is a FIFO" /dev/null:"it is a character device"; do
        name=${library%%:*} reason=${library#*:}
        while read -r line; do
            "$nqhost" "${line%% *}" --help >/dev/null 2>&1 || continue # not in this build
            mkdir -p outputs
            # shellcheck disable=SC2086 # the line is split into its arguments
            expect 3 "cannot open '$name': $reason" "$nqhost" $(echo "$line" | sed "s|LIB|$name|")
            [ -z "$(ls outputs)" ] || fail "'$line' on $name wrote $(ls outputs)"
            rm -rf outputs
        done <<EOF
$(library_commands)
EOF
    done
    expect 3 "cannot open 'folder.so': it is a directory" "$nqhost" events folder.so --set Input=1
}

case $section in
special-libraries) special_libraries ;;
*) fail "no section '$section'" ;;
esac
[ "$failed" -eq 0 ] && echo "$section: as expected"
exit "$failed"
