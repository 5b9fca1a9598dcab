#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two releases of the checkout's commit, made by scripts/release.sh in two clones in
# folders of different names and lengths, one after the other and under another time
# zone and locale, must be the same files byte for byte. The first file that differs
# is named, and inside an archive the first member that differs.
#
# usage: reproducible_release_test.sh CHECKOUT WORKDIR
set -euo pipefail
checkout=$1
work=$2
commit=$(git -C "$checkout" rev-parse HEAD)
rm -rf "$work"
mkdir -p "$work/second release elsewhere"
work=$(cd "$work" && pwd)
echo "releases of $commit (the committed state; changes not committed are not in them)"

one=$("$(dirname "$0")/release_of_commit.sh" "$checkout" "$commit" "$work/a" TZ=UTC LC_ALL=C.UTF-8)
other=$("$(dirname "$0")/release_of_commit.sh" "$checkout" "$commit" "$work/second release elsewhere/b" TZ=Pacific/Kiritimati LC_ALL=C)

# unpack ARCHIVE DIR: the members of a release file, to name the one that differs.
unpack() {
    mkdir -p "$2"
    case $1 in
    *.deb) dpkg-deb -R "$1" "$2" ;;
    *.zip) unzip -q "$1" -d "$2" ;;
    *.tar.gz) tar -xzf "$1" -C "$2" ;;
    *) cp "$1" "$2/" ;;
    esac
}

files_one=$(cd "$one" && find . -type f | sort)
files_other=$(cd "$other" && find . -type f | sort)
if [ "$files_one" != "$files_other" ]; then
    echo "FAIL: the releases hold different files:"
    diff <(echo "$files_one") <(echo "$files_other") || true
    exit 1
fi
while IFS= read -r file; do
    if ! cmp -s "$one/$file" "$other/$file"; then
        echo "FAIL: $file differs between the releases"
        unpack "$one/$file" "$work/unpacked/a"
        unpack "$other/$file" "$work/unpacked/b"
        member=$(diff -rq "$work/unpacked/a" "$work/unpacked/b" | head -n 1 || true)
        [ -n "$member" ] || member="same members: the order, dates or owners inside the archive differ"
        echo "  $member"
        exit 1
    fi
done <<<"$files_one"
echo "ok: $(wc -l <<<"$files_one") files byte-identical"
