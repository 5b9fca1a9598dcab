#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the release of the checked-out commit in out/release/VERSION/:
#   korvane-stepgrid-VERSION-win32.zip   the DLLs for the host's users, with nqhost.exe
#   nqmodule-kit-VERSION-win32.tar.gz    the win32 kit: an install prefix with its toolchain file
#   *_VERSION_amd64.deb                  korvane-stepgrid-plugins, nqhost, nqmodule-dev
#   SHA256SUMS                           of every other file
# Only a clean checkout is released, and the same commit gives the same bytes in any
# folder at any time: paths are mapped away, and every date is the commit's.
# Build trees go to out/release-build/ and are made anew each run.
# Usage: scripts/release.sh (it takes no arguments)
set -euo pipefail
if [ $# -gt 0 ]; then
    echo "usage: scripts/release.sh (no arguments: it releases the checked-out commit)" >&2
    exit 2
fi
cd "$(dirname "$0")/.."
source_dir=$PWD

if [ -n "$(git status --porcelain)" ]; then
    echo "release: the checkout has uncommitted changes; a release is made from a clean checkout" >&2
    git status --short >&2
    exit 1
fi

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C.UTF-8
umask 022
jobs=$(($(nproc) < 4 ? $(nproc) : 4))
work=$source_dir/out/release-build
rm -rf "$work"
mkdir -p "$work"

# build PRESET TOOLCHAIN TARGETS...: a Release build of the shipped targets alone,
# installed into $work/PRESET/prefix. The checkout's path, which holds the build trees
# too, is mapped to "." so that no folder name reaches a binary; quoted for the shell
# that runs each compile, since the path may hold spaces.
build() {
    local preset=$1 toolchain=$2
    shift 2
    local tree=$work/$preset
    local map
    map=$(printf '%q' "-ffile-prefix-map=$source_dir=.")
    local link_flags=""
    # PE headers: no time stamp, and a preferred base that does not come from a hash of
    # the output's full path (the loader places the DLLs where it likes anyway).
    [ "$preset" = win32 ] && link_flags="-Wl,--no-insert-timestamp -Wl,--disable-auto-image-base"
    local toolchain_option=()
    [ -n "$toolchain" ] && toolchain_option=("-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/toolchains/$toolchain")
    # CFLAGS, CXXFLAGS and LDFLAGS join the toolchain's own flags rather than replace them.
    CFLAGS="$map" CXXFLAGS="$map" LDFLAGS="$link_flags" \
        cmake -S "$source_dir" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DNQ_KIT_ONLY=ON "-DNQ_DIST_DIR=$tree/dist" "${toolchain_option[@]}" >"$tree.configure.log"
    cmake --build "$tree/build" -j "$jobs" --target "$@"
    cmake --install "$tree/build" --prefix "$tree/prefix" >"$tree.install.log"
}

shipped=(korvane stepgrid nqhost nq_framework nq_library_runtime)
echo "=== release: linux-x64"
build linux-x64 "" "${shipped[@]}" nq_lv2 nq_ladspa lv2_bundles ladspa_plugins
echo "=== release: win32"
build win32 win32.cmake "${shipped[@]}"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux-x64/build/CMakeCache.txt")
release=$source_dir/out/release/$version
rm -rf "$release"
mkdir -p "$release"

# Every file and folder of a tree dated at the commit, so that archive tools that
# keep dates keep the same ones.
fix_dates() { find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }

# pack_tar DIR ARCHIVE: DIR's last component and everything under it, in name order,
# owned by root, dated at the commit.
pack_tar() {
    fix_dates "$1"
    tar -C "$(dirname "$1")" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" \
        --owner=0 --group=0 --numeric-owner -cf - "$(basename "$1")" | gzip -9n >"$2"
}

echo "=== release: win32 zip"
prefix=$work/win32/prefix
zip_name=korvane-stepgrid-$version-win32
zip_tree=$work/zip/$zip_name
mkdir -p "$zip_tree"
for module in korvane stepgrid; do
    i686-w64-mingw32-strip --strip-unneeded -o "$zip_tree/$module.dll" "$prefix/bin/$module.dll"
    cp "$prefix/bin/$module.nqvalidate.json" "$zip_tree/"
done
i686-w64-mingw32-strip --strip-unneeded -o "$zip_tree/nqhost.exe" "$prefix/bin/nqhost.exe"
# Windows readers: text files with CR LF line ends.
to_crlf() { sed 's/$/\r/' "$1" >"$2"; }
sed "s/@VERSION@/$version/g" packaging/win32/README.txt | sed 's/$/\r/' >"$zip_tree/README.txt"
to_crlf LICENSE "$zip_tree/LICENSE.txt"
to_crlf packaging/win32/THIRD-PARTY-NOTICES.txt "$zip_tree/THIRD-PARTY-NOTICES.txt"
fix_dates "$zip_tree"
(cd "$work/zip" && find "$zip_name" -type f | sort | zip -X -9 -q "$release/$zip_name.zip" -@)

echo "=== release: win32 kit"
kit_tree=$work/kit/nqmodule-kit-$version-win32
mkdir -p "$(dirname "$kit_tree")"
cp -a "$prefix" "$kit_tree"
pack_tar "$kit_tree" "$release/nqmodule-kit-$version-win32.tar.gz"

echo "=== release: Debian packages"
packaging/debian/build-packages.sh "$work/linux-x64" "$version" "$work/deb" "$release"

(cd "$release" && find . -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs sha256sum >SHA256SUMS)
echo "=== release: $release"
(cd "$release" && ls -l)
