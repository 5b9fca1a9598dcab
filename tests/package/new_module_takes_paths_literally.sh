#!/bin/sh
# SPDX-License-Identifier: MIT
# The template command on folders whose names hold a space and brackets, which a glob
# pattern reads as a character class ("out [1]" as "out 1"): the template is found
# under such a prefix, such a folder is refused once it holds files (a hidden one, or
# through a link, too), and an empty one is not refused for the files of the folder
# the pattern would name.
# Usage: new_module_takes_paths_literally.sh NEW_MODULE_CMAKE TEMPLATE_DIR SCRATCH_DIR
set -eu
new_module=$1
template=$2
scratch=$3
fail() { echo "new_module: $*" >&2; exit 1; }

rm -rf "$scratch"
prefix="$scratch/prefix [1]"
mkdir -p "$prefix/lib/cmake/NQModule" "$prefix/share/nqmodule"
cp "$new_module" "$prefix/lib/cmake/NQModule/"
cp -R "$template" "$prefix/share/nqmodule/template"
script="$prefix/lib/cmake/NQModule/new_module.cmake"

out="$scratch/out [1]/tape_delay"
cmake -DNAME=tape_delay "-DOUT=$out" -P "$script" || fail "refused the new folder '$out'"
for file in tape_delay.cpp CMakeLists.txt; do
    [ -f "$out/$file" ] || fail "$file was not written from the template under '$prefix'"
done

echo kept >"$out/tape_delay.cpp"
if refusal=$(cmake -DNAME=tape_delay "-DOUT=$out" -P "$script" 2>&1); then
    fail "wrote into '$out', which holds files"
fi
echo "$refusal" | grep -q "exists and is not empty" || fail "refused '$out' for another reason: $refusal"
[ "$(cat "$out/tape_delay.cpp")" = kept ] || fail "wrote over a file of '$out'"

# A folder holding only a hidden file, and a link to a folder that holds files, are not empty.
mkdir -p "$scratch/br[1]"
echo kept >"$scratch/br[1]/.hidden"
ln -s "out [1]/tape_delay" "$scratch/link"
for held in "$scratch/br[1]" "$scratch/link"; do
    if refusal=$(cmake -DNAME=tape_delay "-DOUT=$held" -P "$script" 2>&1); then
        fail "wrote into '$held', which holds files"
    fi
    echo "$refusal" | grep -q "exists and is not empty" || fail "refused '$held' for another reason: $refusal"
done
[ "$(ls -A "$scratch/br[1]")" = .hidden ] || fail "wrote into '$scratch/br[1]'"
[ "$(cat "$out/tape_delay.cpp")" = kept ] || fail "wrote through the link"

mkdir -p "$scratch/out 1/echo"
touch "$scratch/out 1/echo/file"
cmake -DNAME=echo "-DOUT=$scratch/out [1]/echo" -P "$script" ||
    fail "refused the empty '$scratch/out [1]/echo' for the files of '$scratch/out 1/echo'"
[ -f "$scratch/out [1]/echo/echo.cpp" ] || fail "echo.cpp was not written"
echo "new_module takes paths literally"
