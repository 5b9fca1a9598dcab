#!/bin/sh
# SPDX-License-Identifier: MIT
# The licence check names exactly the files of code without their line, wherever
# they are, and passes data files and a line after a shebang.
# Usage: check_spdx_refuses.sh CHECK SCRATCH_DIR
set -eu
check=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/sub"
cd "$scratch"
printf '// SPDX-License-Identifier: MIT\nint a;\n' >good.cpp
printf '#!/bin/sh\n# SPDX-License-Identifier: MIT\n' >good.sh
printf '{"data": 1}\n' >exempt.json
printf 'int b;\n' >sub/bad.hpp
printf '# a comment first\n# SPDX-License-Identifier: MIT\n' >sub/CMakeLists.txt
printf '#!/usr/bin/env python3\nprint(1)\n# SPDX-License-Identifier: MIT\n' >late.py
printf '// SPDX-License-Identifier: GPL-2.0\n' >other.c

status=0
report=$(sh "$check" "$scratch") || status=$?
expected="no SPDX-License-Identifier: MIT line: late.py
no SPDX-License-Identifier: MIT line: other.c
no SPDX-License-Identifier: MIT line: sub/CMakeLists.txt
no SPDX-License-Identifier: MIT line: sub/bad.hpp"
sorted=$(echo "$report" | sort)
if [ "$status" -ne 1 ] || [ "$sorted" != "$expected" ]; then
    echo "expected exit 1 and:"
    echo "$expected"
    echo "got exit $status and:"
    echo "$sorted"
    exit 1
fi
