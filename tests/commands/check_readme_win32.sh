#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's examples on Win32 libraries run the Win32 nqhost under Wine, and the
# cheap ones (info, bench) run as written from the source directory.
# Usage: check_readme_win32.sh README [run]
set -eu
readme=$1
fail() { echo "README: $*" >&2; exit 1; }
grep -n 'nqhost[^ ]* [a-z-]* dist/win32/' "$readme" | grep -v 'wine dist/win32/nqhost\.exe ' \
    | while IFS= read -r line; do fail "line ${line%%:*} runs a Win32 library without wine dist/win32/nqhost.exe: ${line#*:}"; done
[ "${2:-}" = run ] || exit 0
cd "$(dirname "$readme")"
grep -E '^wine dist/win32/nqhost\.exe (info|bench) ' "$readme" | sed 's/ *#.*$//' | while IFS= read -r command; do
    echo "$ $command"
    sh -c "$command" >/dev/null || fail "'$command' failed"
done
echo "README Win32 examples are well-formed"
