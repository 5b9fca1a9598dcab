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
    for library in fifo.so:"(a FIFO)" link.so:"(a FIFO)" /dev/null:"(a character device)"; do
        name=${library%%:*} reason=${library#*:}
        while read -r line; do
            "$nqhost" "${line%% *}" --help >/dev/null 2>&1 || continue # not in this build
            mkdir -p outputs
            # shellcheck disable=SC2086 # the line is split into its arguments
            expect 3 "cannot open '$name': it is not a regular file $reason" "$nqhost" $(echo "$line" | sed "s|LIB|$name|")
            [ -z "$(ls outputs)" ] || fail "'$line' on $name wrote $(ls outputs)"
            rm -rf outputs
        done <<EOF
$(library_commands)
EOF
    done
    expect 3 "cannot open 'folder.so': it is not a regular file (a directory)" "$nqhost" events folder.so --set Input=1
}

# expect_kept FILE STATUS PATTERN COMMAND...: as expect, and FILE is as it was before.
expect_kept() {
    kept=$1
    shift
    cp "$kept" kept.copy
    expect "$@"
    cmp -s "$kept" kept.copy || fail "$kept was changed"
    rm -f kept.copy
}

# A command that runs nqhost's quickest check, written into the work folder so that
# it is one word whatever folder nqhost lies in.
quick_validate() {
    printf '#!/bin/sh\nexec "%s" validate --only "^library.exports$" "$@"\n' "$nqhost" >quick-validate
    chmod +x quick-validate && echo ./quick-validate
}

# An output that is an input of the command, whatever name or descriptor reaches it,
# or that another output of the command is written to, is refused before anything
# is written.
outputs_among_inputs() {
    cp "$korvane" k.so && cp "$stepgrid" s.so && echo '{"waivers": []}' > config.json || exit 1
    echo '{"module": "wq:Stepgrid"}' > s.nqvalidate.json
    validate=$(quick_validate)
    input="it is an input of this command"
    # shellcheck disable=SC2086 # $validate is the command and its first options
    {
        expect_kept s.so 3 "cannot write 's.so': $input" $validate --json s.so s.so
        expect_kept s.so 3 "cannot write './s.so': $input" $validate --junit-xml ./s.so s.so
        expect_kept config.json 3 "cannot write 'config.json': $input" $validate --config config.json --json config.json s.so
        expect_kept s.nqvalidate.json 3 "cannot write 's.nqvalidate.json': $input" $validate --json s.nqvalidate.json s.so
        expect 3 "cannot write 'report': another output of this command is written to it" \
            $validate --json report --junit-xml report s.so
        [ ! -e report ] || fail "two reports to one name left 'report'"
        echo "old report" > report
        expect_kept report 3 "cannot write './report': another output" $validate --json report --junit-xml ./report s.so
        ln -s report report.link
        expect_kept report 3 "cannot write 'report.link': another output" $validate --json report --junit-xml report.link s.so
    }
    if "$nqhost" render --help >/dev/null 2>&1; then
        expect_kept k.so 3 "cannot write 'k.so': $input" "$nqhost" render k.so --signal noise --seconds 0.01 --out k.so
        "$nqhost" render k.so --signal noise --seconds 0.01 --out in.wav 2>/dev/null || fail "no input WAV made"
        # Standard output open on the input, for reading and writing or for appending.
        for redirect in '1<>in.wav' '>>in.wav'; do
            cp in.wav kept.copy
            timeout 120 sh -c "exec \"\$0\" render k.so --in in.wav --out - $redirect 2>err.txt" "$nqhost"
            status=$?
            [ "$status" -eq 3 ] && grep -q "$input" err.txt || fail "--out - with $redirect: exit $status, $(cat err.txt)"
            cmp -s in.wav kept.copy || fail "--out - with $redirect changed the input"
        done
        expect_kept in.wav 3 "$input" sh -c 'exec "$0" render k.so --in - --out /dev/stdout <in.wav 1<>in.wav' "$nqhost"
    fi
    if "$nqhost" response --help >/dev/null 2>&1; then
        expect_kept k.so 3 "cannot write 'k.so': $input" "$nqhost" response k.so --csv k.so
        expect_kept s.so 3 "cannot write 's.so': $input" "$nqhost" events s.so --sweep Input=-1:1:3 --plot s.so
    fi
}

# Whatever is beside a library under its config's name is its config: a FIFO (never
# waited for), a folder or a link to nothing is refused as --config refuses it.
configs_beside() {
    cp "$stepgrid" s.so || exit 1
    validate=$(quick_validate)
    for kind in "not a regular file (a FIFO):mkfifo" "not a regular file (a directory):mkdir" \
        "a symbolic link to nothing:ln -s nowhere"; do
        # shellcheck disable=SC2086 # the maker and its arguments
        ${kind#*:} s.nqvalidate.json || exit 1
        # shellcheck disable=SC2086
        expect 3 "cannot read config 's.nqvalidate.json': it is ${kind%%:*} (--no-config validates without it)" \
            $validate s.so
        # shellcheck disable=SC2086
        expect 3 "cannot read config 's.nqvalidate.json': it is ${kind%%:*}" $validate --config s.nqvalidate.json s.so
        rm -rf s.nqvalidate.json
    done
    # The module a config names is the library's: then it validates.
    echo '{"module": "wq:Stepgrid", "waivers": []}' > s.nqvalidate.json
    # shellcheck disable=SC2086
    expect 0 "" $validate s.so
}

# A 16-bit mono WAV whose header declares 0x7ffff000 bytes of samples, as sox writes
# one to a pipe, followed by 10000 frames.
streamed_wav() {
    printf 'RIFF\044\360\377\177WAVEfmt \020\000\000\000\001\000\001\000\104\254\000\000\210\130\001\000'
    printf '\002\000\020\000data\000\360\377\177'
    head -c 20000 /dev/urandom
}

# On standard input that cannot seek, what a WAV header declares is at most what
# comes, and the stream is read to its end; a file that ends early is refused.
streams_on_standard_input() {
    "$nqhost" render --help >/dev/null 2>&1 || return 0
    streamed_wav > stream.wav || exit 1
    cp "$korvane" k.so || exit 1
    for run in "pipe:0:cat stream.wav | \"\$0\" render k.so --in - --out out.wav" \
        "FIFO:0:mkfifo in.fifo && { cat stream.wav > in.fifo & } && \"\$0\" render k.so --in - --out out.wav <in.fifo" \
        "regular file:3:\"\$0\" render k.so --in - --out out.wav <stream.wav" \
        "named file:3:\"\$0\" render k.so --in stream.wav --out out.wav"; do
        what=${run%%:*} rest=${run#*:}
        status=${rest%%:*} command=${rest#*:}
        rm -f out.wav in.fifo
        timeout 120 sh -c "$command" "$nqhost" >out.txt 2>err.txt
        got=$?
        [ "$got" -eq "$status" ] || fail "a stream as $what: exit $got, expected $status: $(cat err.txt)"
        if [ "$status" -eq 0 ]; then
            grep -q "wrote out.wav: 10000 samples" out.txt || fail "a stream as $what: $(cat out.txt err.txt)"
        else
            grep -q "ends early: its header says 1073739776 frames" err.txt || fail "a file as $what: $(cat err.txt)"
            [ ! -e out.wav ] || fail "a file as $what that ends early was rendered"
        fi
    done
}

case $section in
special-libraries) special_libraries ;;
outputs-among-inputs) outputs_among_inputs ;;
configs-beside) configs_beside ;;
streams-on-standard-input) streams_on_standard_input ;;
*) fail "no section '$section'" ;;
esac
[ "$failed" -eq 0 ] && echo "$section: as expected"
exit "$failed"
