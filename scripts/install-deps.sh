#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the project builds and tests with, only those that are
# missing. As root it runs apt-get; with passwordless sudo it uses sudo; otherwise it
# prints the exact command to run and stops. Packages given as arguments replace the list;
# --kit installs only what the module kit builds with (cmake -DNQ_KIT_ONLY=ON): compilers
# for the three targets, CMake, the libraries nqhost links and the LV2 and LADSPA headers.
set -euo pipefail

kit_packages=(
    cmake ninja-build g++ g++-multilib g++-mingw-w64-i686
    libsndfile1-dev libfftw3-dev libcli11-dev nlohmann-json3-dev
    lv2-dev ladspa-sdk
)
# The tests, benchmarks, fuzzing and the demo add Wine, GoogleTest, clang, the plugin
# hosts and tools the tests drive, and gnuplot.
packages=(
    "${kit_packages[@]}"
    wine wine32:i386
    libgtest-dev googletest
    gnuplot-nox
    clang libclang-rt-14-dev
    libbenchmark-dev valgrind
    sordi lilv-utils lv2file liblilv-dev ecasound jalv jackd2 jack-tools sox strace
    caps swh-plugins
    ardour xvfb
    python3-jsonschema
    lintian help2man zip unzip file dpkg-dev
)
if [ "${1:-}" = --kit ]; then
    [ $# -eq 1 ] || { echo "install-deps.sh: --kit takes no other argument" >&2; exit 2; }
    packages=("${kit_packages[@]}")
elif [ $# -gt 0 ]; then
    packages=("$@")
fi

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
