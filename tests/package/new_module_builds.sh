#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs a build tree into a scratch prefix, makes a module from the template
# under another name, builds it out of tree against the prefix and checks that the
# host sees the new name and that it passes the quick validation.
# Usage: new_module_builds.sh BUILD_DIR SCRATCH_DIR LIBRARY_SUFFIX [EMULATOR]
set -eu
build=$1
scratch=$2
suffix=$3
emulator=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
package=$prefix/lib/cmake/NQModule

cmake -DNAME=tape_delay "-DMODULE=Tape Delay" "-DOUT=$scratch/tape_delay" -P "$package/new_module.cmake"
source=$scratch/tape_delay/tape_delay.cpp
if grep -n 'GainModule\|ex:Gain' "$source"; then
    echo "new_module: the template's names are left in $source" >&2
    exit 1
fi
grep -q 'class TapeDelayModule' "$source"

toolchain=
if [ -f "$package/toolchain.cmake" ]; then
    toolchain=-DCMAKE_TOOLCHAIN_FILE=$package/toolchain.cmake
fi
cmake -S "$scratch/tape_delay" -B "$scratch/tape_delay/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_PREFIX_PATH=$prefix" ${toolchain:+"$toolchain"} >/dev/null
cmake --build "$scratch/tape_delay/build"
library=$scratch/tape_delay/build/tape_delay$suffix
sh "$here/../exports/check_exports.sh" "$library"

nqhost=$(ls "$prefix"/bin/nqhost*)
info=$($emulator "$nqhost" info "$library" | tr -d '\r')
echo "$info"
echo "$info" | grep -qx 'name   "Tape Delay"'
echo "$info" | grep -qx 'id     "Tape Delay 1.0"'
$emulator "$nqhost" validate --level quick "$library"
