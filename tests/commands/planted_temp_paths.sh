#!/bin/sh
# SPDX-License-Identifier: MIT
# nqhost must not use a temporary path that another user could have made first.
# Each run execs nqhost from a shell that has just planted its trap, so nqhost
# runs with the process id the trap was named after.
# usage: planted_temp_paths.sh NQHOST PRINTING_LIBRARY LIBRARY WORKDIR
set -u
nqhost=$1 printing=$2 library=$3 work=$4
rm -rf "$work" && mkdir -p "$work/tmp" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The output capture of library.silent once used NAME-PID.txt and followed a link there.
echo "keep me" > "$work/victim"
sh -c 'ln -s "$1" "$2/nqvalidate-output-$$.txt"; TMPDIR=$2 exec "$3" validate --in-process --only library.silent "$4"' \
    sh "$work/victim" "$work/tmp" "$nqhost" "$printing" > "$work/silent.out" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "validate library.silent exited $status, expected 1: $(cat "$work/silent.out")"
grep -q "printed [0-9]* bytes: 'fixture: opening" "$work/silent.out" || fail "library.silent did not see the output"
[ "$(cat "$work/victim")" = "keep me" ] || fail "the file behind the planted link was written"
rm -f "$work"/tmp/nqvalidate-output-*.txt

# fuzz --jobs 2 once copied the library into NAME-PID-N, made or not by someone else.
sh -c 'mkdir -m 777 "$1/nqhost-fuzz-$$-1" && echo planted > "$1/nqhost-fuzz-$$-1/marker" &&
       TMPDIR=$1 exec "$2" fuzz "$3" --jobs 2 --runs 20' sh "$work/tmp" "$nqhost" "$library" > "$work/fuzz.out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "fuzz exited $status: $(cat "$work/fuzz.out")"
planted=$(ls -d "$work"/tmp/nqhost-fuzz-*-1 2>/dev/null)
[ -n "$planted" ] && [ "$(ls "$planted")" = "marker" ] || fail "the planted job directory was used or removed"
rm -rf "$work"/tmp/nqhost-fuzz-*-1

left=$(ls -A "$work/tmp")
[ -z "$left" ] || fail "left in the temporary directory: $left"
[ "$failed" -eq 0 ] && echo "planted temporary paths: not used"
exit "$failed"
