#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# release_of_commit.sh CHECKOUT COMMIT DIR [NAME=VALUE...]: a fresh clone of CHECKOUT
# in DIR at COMMIT and its release by scripts/release.sh, run with the given
# environment; its output in DIR.log. Prints the release folder, DIR/out/release/VERSION.
set -euo pipefail
checkout=$1 commit=$2 dir=$3
shift 3
rm -rf "$dir"
git clone -q "$checkout" "$dir"
git -C "$dir" checkout -q --detach "$commit"
start=$SECONDS
if ! env "$@" "$dir/scripts/release.sh" >"$dir.log" 2>&1; then
    tail -n 30 "$dir.log" >&2
    echo "FAIL: the release of $commit in $dir" >&2
    exit 1
fi
echo "release of $commit in $dir: $((SECONDS - start)) s" >&2
ls -d "$dir/out/release/"*/
