#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# release_of_commit.sh CHECKOUT DIR [NAME=VALUE...]: a fresh clone of CHECKOUT's
# commit in DIR and its release by scripts/release.sh, run with the given environment;
# its output in DIR.log. Prints the release folder, DIR/out/release/VERSION.
set -euo pipefail
checkout=$1 dir=$2
shift 2
commit=$(git -C "$checkout" rev-parse HEAD)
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
