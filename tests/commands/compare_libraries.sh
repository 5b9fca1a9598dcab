#!/bin/sh
# SPDX-License-Identifier: MIT
# nqhost compare through the built binaries. Each section is a test of its own:
#   targets DIST SCRATCH: the libraries of linux-x64, linux-x86 and win32 (under Wine),
#       each run by its own target's nqhost, against each other;
#   faults NQHOST LIBRARY FIXTURES SCRATCH: a copy with one constant changed, other
#       modules, libraries that crash or hang, and libraries no nqhost here can run.
# Usage: compare_libraries.sh SECTION ARGS...
set -u
section=$1
shift
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect STATUS PATTERN COMMAND...: the command ends with STATUS and its output
# (standard output and error together) has a line matching the extended PATTERN.
expect() {
    status=$1 pattern=$2
    shift 2
    output=$("$@" 2>&1)
    got=$?
    [ "$got" -eq "$status" ] || fail "$* ended with $got, not $status: $output"
    printf '%s\n' "$output" | grep -Eq -- "$pattern" || fail "$* printed no line matching '$pattern': $output"
}

targets() {
    dist=$1 scratch=$2
    nqhost=$dist/linux-x64/nqhost
    for file in linux-x64/nqhost linux-x86/nqhost win32/nqhost.exe; do
        [ -x "$dist/$file" ] || { echo "FAIL: $dist/$file is not built: build linux-x64, linux-x86 and win32 first" >&2; exit 1; }
    done
    # One Wine server for all the DLL runs: one that ends as the next run starts resets
    # that run's connection ("recvmsg: Connection reset by peer").
    wineserver -p60 2>/dev/null || true
    identical='^identical over [0-9]+ samples \(200 sequences from seed 1\)$'
    for module in korvane stepgrid; do
        expect 0 "$identical" "$nqhost" compare "$dist/linux-x64/$module.so" "$dist/linux-x86/$module.so"
        expect 0 "$identical" "$nqhost" compare "$dist/linux-x86/$module.so" "$dist/win32/$module.dll"
    done
    expect 0 "$identical" "$nqhost" compare "$dist/linux-x64/stepgrid.so" "$dist/win32/stepgrid.dll"
    # Within the first 200 sequences the DLL renders the .so's floats exactly; sequence
    # 739 reaches a last-bit difference of the platforms' maths (the tables built from
    # each one's own sin, exp and pow), one sample 1 ulp apart, which a tolerance of
    # 1 ulp takes.
    korvane_so=$dist/linux-x64/korvane.so korvane_dll=$dist/win32/korvane.dll
    expect 0 "$identical" "$nqhost" compare "$korvane_so" "$korvane_dll"
    expect 1 "^first difference: sequence seed 739, step [0-9]+ \(process [0-9]+ samples from offset [0-9]+\): sample [0-9]+ of the call on output '  Output': .* in A, .* in B, 1 ulp apart$" \
        "$nqhost" compare "$korvane_so" "$korvane_dll" --seed 739 --runs 1
    expect 0 '^within 1 ulp over [0-9]+ samples \(1 sequences from seed 739\): 1 differ, by at most 1 ulp$' \
        "$nqhost" compare "$korvane_so" "$korvane_dll" --seed 739 --runs 1 --tolerance-ulp 1
    # Named by option, the foreign nqhost may lie anywhere; a name that holds none is refused.
    mkdir -p "$scratch/elsewhere"
    cp "$dist/win32/nqhost.exe" "$scratch/elsewhere/nqhost for dlls.exe"
    expect 0 "^identical over" "$nqhost" compare "$dist/linux-x64/stepgrid.so" "$dist/win32/stepgrid.dll" \
        --host-for-dll "$scratch/elsewhere/nqhost for dlls.exe" --runs 20
    expect 3 "run by the win32 nqhost, and there is none at '$scratch/no-such-nqhost.exe'" \
        "$nqhost" compare "$dist/linux-x64/stepgrid.so" "$dist/win32/stepgrid.dll" --host-for-dll "$scratch/no-such-nqhost.exe"
}

# A copy of the library whose double 1000.0 (the steps per radian in which the filter
# looks its angle up) is 1001.0: the one copy on x86-64, every copy a 32-bit build
# keeps beside its functions.
patched_copy() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
old, new = struct.pack('<d', 1000.0), struct.pack('<d', 1001.0)
if old not in data:
    sys.exit(f"{sys.argv[1]} holds no double 1000.0")
open(sys.argv[2], 'wb').write(data.replace(old, new))
PY
}

faults() {
    nqhost=$1 korvane=$2 fixtures=$3 scratch=$4
    stepgrid=$(dirname "$korvane")/stepgrid.so
    mkdir -p "$scratch"
    cp "$korvane" "$scratch/copy.so"
    expect 0 '^identical over [0-9]+ samples' "$nqhost" compare "$korvane" "$scratch/copy.so" --runs 20
    patched_copy "$korvane" "$scratch/patched.so" || fail "cannot make the patched copy"
    first='^first difference: sequence seed 1, step [0-9]+ \(process [0-9]+ samples from offset [0-9]+\): sample [0-9]+ of the call on output '"'  Output'"
    expect 1 "$first" "$nqhost" compare "$korvane" "$scratch/patched.so"
    # The replay line it prints gives the same first difference.
    difference=$("$nqhost" compare "$korvane" "$scratch/patched.so" | head -n 1)
    replay=$("$nqhost" compare "$korvane" "$scratch/patched.so" | sed -n 's/^  replay: nqhost //p')
    [ -n "$replay" ] || fail "compare printed no replay line"
    replayed=$(eval "\"\$nqhost\" $replay" | head -n 1)
    [ "$replayed" = "$difference" ] || fail "the replay gives '$replayed', not '$difference'"

    expect 3 'compare: .* holds the module "RZ_Korvane2" and .* the module "wq:Stepgrid": compare takes two builds of one module$' \
        "$nqhost" compare "$korvane" "$stepgrid"
    fixture=$fixtures/fixture_none.so
    expect 4 "^CRASHED: '$fixtures/fixture_crashes_in_process.so' \(B\) in sequence seed [0-9]+: crashed with signal 11" \
        "$nqhost" compare "$fixture" "$fixtures/fixture_crashes_in_process.so"
    expect 4 "^CRASHED: '$fixtures/fixture_hangs_in_process.so' \(A\) in sequence seed [0-9]+: an entry call took longer than 300 ms" \
        "$nqhost" compare "$fixtures/fixture_hangs_in_process.so" "$fixture" --timeout-ms 300
    expect 4 "^CRASHED: '$fixtures/fixture_crashes_in_describe.so' \(B\) while loading the library and describing its module" \
        "$nqhost" compare "$fixture" "$fixtures/fixture_crashes_in_describe.so"
    expect 3 "nothing could be compared: '$fixtures/fixture_makes_no_module.so' \(B\)" \
        "$nqhost" compare "$fixture" "$fixtures/fixture_makes_no_module.so"
    printf 'not a library' >"$scratch/text.so"
    expect 3 "nothing could be compared: '$scratch/text.so' \(A\)" "$nqhost" compare "$scratch/text.so" "$korvane"
    expect 2 "tolerance -1 is out of range \(0 to 1073741824 ulp\)" "$nqhost" compare "$korvane" "$korvane" --tolerance-ulp -1
    expect 2 "run count 0 is out of range \(1 to 1000000\)" "$nqhost" compare "$korvane" "$korvane" --runs 0
}

"$section" "$@"
[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "compare $section: every case passed"
