#!/bin/sh
# SPDX-License-Identifier: MIT
# Every file of code under ROOT carries "SPDX-License-Identifier: MIT" on its first
# line, or on its second after a "#!" line. Files of code: .c .h .cpp .hpp .cmake
# .sh .py, CMakeLists.txt and .cmake.in templates; data files are exempt. When ROOT
# is the top of a git checkout its tracked files are checked, otherwise every file
# outside build output. Prints each file without the line and exits 1 if there is one.
# Usage: check_spdx.sh ROOT
set -eu
root=$1
cd "$root"

list_files() {
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
        git ls-files
    else
        find . -type f -not -path './build/*' -not -path './dist/*' -not -path './out/*' -not -path './.git/*' |
            sed 's|^\./||'
    fi
}

missing=0
checked=0
for file in $(list_files | grep -E '(\.(c|h|cpp|hpp|cmake|sh|py)|\.cmake\.in|(^|/)CMakeLists\.txt)$'); do
    checked=$((checked + 1))
    if head -n 1 "$file" | grep -q '^#!'; then
        line=$(sed -n 2p "$file")
    else
        line=$(sed -n 1p "$file")
    fi
    case $line in
    "// SPDX-License-Identifier: MIT" | "# SPDX-License-Identifier: MIT" | "/* SPDX-License-Identifier: MIT */") ;;
    *)
        echo "no SPDX-License-Identifier: MIT line: $file"
        missing=$((missing + 1))
        ;;
    esac
done
if [ "$checked" -eq 0 ]; then
    echo "no file of code under $root"
    exit 1
fi
[ "$missing" -eq 0 ]
