#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that a module library exports exactly getModuleProperties and makeModule
# and depends on nothing beyond the platform. Usage: check_exports.sh LIBRARY
set -eu
library=$1
expected_exports="getModuleProperties
makeModule"

fail() {
    echo "$library: $1" >&2
    exit 1
}

[ -f "$library" ] || fail "no such file"

case "$library" in
*.dll)
    dump=$(objdump -p "$library")
    exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
    imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | sort -u)
    unexpected_imports=$(printf '%s\n' "$imports" | grep -v -x -e 'KERNEL32.dll' -e 'msvcrt.dll' || true)
    ;;
*.so)
    exports=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
    imports=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
    unexpected_imports=$(printf '%s\n' "$imports" |
        grep -v -x -e 'libc\.so\.6' -e 'libm\.so\.6' -e 'ld-linux[-a-z0-9_]*\.so\.2' || true)
    ;;
*) fail "neither a .dll nor a .so" ;;
esac

[ "$exports" = "$expected_exports" ] || fail "exports are
$exports
instead of exactly getModuleProperties and makeModule"
[ -z "$unexpected_imports" ] || fail "depends on $unexpected_imports beyond the platform"
echo "$library: exports and dependencies as expected"
