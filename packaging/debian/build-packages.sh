#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build-packages.sh TREE VERSION WORK OUT: the amd64 Debian packages from the linux-x64
# release tree TREE (TREE/prefix installed, TREE/dist built), staged in WORK/debian/PKG
# as debhelper would, with dependencies from dpkg-shlibdeps and control files from
# dpkg-gencontrol, built with dpkg-deb into OUT. Dates come from SOURCE_DATE_EPOCH.
set -euo pipefail
tree=$1 version=$2 work=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
prefix=$tree/prefix
: "${SOURCE_DATE_EPOCH:?}"

rm -rf "$work"
mkdir -p "$work/debian"
cp "$here/control" "$work/debian/control"
cd "$work"

# The Debian changelog: this version's entries of CHANGELOG.md.
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
{
    echo "korvane-stepgrid ($version) stable; urgency=medium"
    echo
    awk -v version="$version" '
        /^## / { inside = index($0, "[" version "]") > 0; next }
        inside && /^- / { sub(/^- /, ""); print }' "$source_dir/CHANGELOG.md" |
        while IFS= read -r entry; do
            fold -s -w 74 <<<"$entry" | sed -e 's/ *$//' -e '1s/^/  * /' -e '2,$s/^/    /'
        done
    echo
    echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} >debian/changelog

# stage PKG: an empty package tree with its copyright and changelog.
stage() {
    local package=$1 doc=debian/$1/usr/share/doc/$1
    mkdir -p "$doc"
    cp "$here/$package.copyright" "$doc/copyright"
    gzip -9n <debian/changelog >"$doc/changelog.gz"
    if [ -f "$here/$package.lintian-overrides" ]; then
        mkdir -p "debian/$package/usr/share/lintian/overrides"
        cp "$here/$package.lintian-overrides" "debian/$package/usr/share/lintian/overrides/$package"
    fi
}

plugins=debian/korvane-stepgrid-plugins
stage korvane-stepgrid-plugins
mkdir -p "$plugins/usr/lib"
cp -a "$prefix/lib/lv2" "$prefix/lib/ladspa" "$prefix/lib/nqmodules" "$plugins/usr/lib/"
# Beside the libraries, so that nqhost validate /usr/lib/nqmodules/NAME.so finds it.
cp "$prefix/lib/"*.nqvalidate.json "$plugins/usr/lib/nqmodules/"

host=debian/nqhost
stage nqhost
mkdir -p "$host/usr/bin" "$host/usr/share/man/man1"
cp "$prefix/bin/nqhost" "$host/usr/bin/"

# The prefix's share/doc/nqmodule (licence, guide) goes to the package's own doc folder,
# where the copyright file carries the licence.
kit=debian/nqmodule-dev
stage nqmodule-dev
mkdir -p "$kit/usr/lib" "$kit/usr/share"
cp -a "$prefix/include" "$kit/usr/"
cp -a "$prefix/lib/"*.a "$prefix/lib/cmake" "$prefix/lib/pkgconfig" "$prefix/lib/nqmodule" "$kit/usr/lib/"
cp -a "$prefix/share/nqmodule" "$kit/usr/share/"
cp "$prefix/share/doc/nqmodule/writing-a-module.md" "$kit/usr/share/doc/nqmodule-dev/"

# As dh_strip and dh_fixperms leave them.
while IFS= read -r -d '' file; do
    case $(file -b "$file") in
    *"current ar archive"*) strip --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives "$file" ;;
    ELF*) strip --strip-unneeded --remove-section=.comment --remove-section=.note "$file" ;;
    esac
done < <(find debian/*/usr -type f -print0)
# Libraries are not run: 0644; scripts and programs keep the execute bits they were
# installed with.
find debian/*/usr -type d -exec chmod 0755 {} +
find debian/*/usr -type f -exec chmod go-w {} +
find debian/*/usr -type f \( -name '*.so' -o -name '*.a' \) -exec chmod 0644 {} +

# The man page from nqhost's own help: the summary, then each command's options.
help2man_include=$work/nqhost.h2m
{
    echo "[COMMANDS]"
    "$host/usr/bin/nqhost" --help | awk '/^commands:/ { on = 1; next } on && /^  [a-z]/ && $1 != "help" { print $1 }' |
        while read -r command; do
            printf '.SS %s\n.nf\n' "$command"
            "$host/usr/bin/nqhost" help "$command" | sed "s/\\\\/\\\\e/g; s/^[.']/\\\\\&&/"
            printf '.fi\n'
        done
} >"$help2man_include"
help2man --no-info --section=1 --source="korvane-stepgrid $version" \
    --name="describe, render, measure and validate modular-synth module libraries" \
    --include="$help2man_include" "$host/usr/bin/nqhost" | gzip -9n >"$host/usr/share/man/man1/nqhost.1.gz"
chmod 0644 "$host/usr/share/man/man1/nqhost.1.gz"

for package in korvane-stepgrid-plugins nqhost nqmodule-dev; do
    tree_of=debian/$package
    mapfile -t elf_files < <(find "$tree_of/usr" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF.*dynamically linked\|^ELF.*shared object"' _ {} \; -print | sort)
    echo "misc:Depends=" >"debian/$package.substvars"
    mkdir -p "$tree_of/DEBIAN"
    if [ ${#elf_files[@]} -gt 0 ]; then
        dpkg-shlibdeps -T"debian/$package.substvars" "${elf_files[@]}"
    fi
    (cd "$tree_of" && find usr -type f | sort | xargs md5sum) >"$tree_of/DEBIAN/md5sums"
    chmod 0644 "$tree_of/DEBIAN/md5sums"
    dpkg-gencontrol -p"$package" -P"$tree_of" -T"debian/$package.substvars" -fdebian/files
    find "$tree_of" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$tree_of" "$out/${package}_${version}_amd64.deb"
done
