#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the project builds and tests with, only those that are
# missing. As root it runs apt-get; with passwordless sudo it uses sudo; otherwise it
# prints the exact command to run and stops. Packages given as arguments replace the list.
set -euo pipefail

packages=(
    cmake ninja-build g++ g++-multilib
    g++-mingw-w64-i686
    wine wine32:i386
    libgtest-dev googletest
    libsndfile1-dev libfftw3-dev libcli11-dev gnuplot-nox
    nlohmann-json3-dev
    clang libclang-rt-14-dev
    libbenchmark-dev valgrind
    lv2-dev sordi lilv-utils liblilv-dev ecasound jalv jackd2 jack-tools ladspa-sdk sox strace
    caps swh-plugins
    ardour xvfb
    python3-jsonschema
    lintian help2man zip unzip file dpkg-dev
)
[ $# -gt 0 ] && packages=("$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

needs_i386=false
for package in "${missing[@]}"; do
    [[ "$package" == *:i386 ]] && needs_i386=true
done

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo=(sudo)
else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root, then run this command again:" >&2
    $needs_i386 && echo "  dpkg --add-architecture i386 && \\" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
if $needs_i386; then "${sudo[@]}" dpkg --add-architecture i386; fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
