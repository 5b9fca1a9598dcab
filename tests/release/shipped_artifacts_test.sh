#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One release's files as their users get them.
#   zip            the win32 zip holds what its README says, its programs import only
#                  KERNEL32.dll and msvcrt.dll, nqhost.exe validates the stripped DLLs
#                  with the configs beside them under Wine, and README.txt names every
#                  pin of each module
#   lintian        no error and no warning left unexplained in any Debian package
#   install        apt-get install ./FILE.deb of all three, then, with no LV2_PATH or
#                  LADSPA_PATH: lv2ls lists our plugins, analyseplugin finds korvane's
#                  LADSPA form, lv2apply renders through korvane bit-identically to
#                  nqhost render, the installed nqhost validates the installed libraries
#                  and writes a bundle with the installed adapter, the template builds
#                  against the installed kit with CMake (its own tests passing) and
#                  with pkg-config, and
#                  find_package(NQModule) takes this version and refuses a later one
#   purge          apt-get purge leaves no file of theirs behind
# The packages are installed into the system, which needs root: as another user that
# part is skipped (77) after the zip's.
#
# usage: shipped_artifacts_test.sh WORKDIR [RELEASE_DIR]
# Without RELEASE_DIR it first makes the release of this checkout's commit in WORKDIR.
set -euo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ $# -ge 2 ]; then
    release=$(cd "$2" && pwd)
else
    release=$("$here/release_of_commit.sh" "$here/../.." "$(git -C "$here/../.." rev-parse HEAD)" "$work/checkout")
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "=== zip"
zip=$(find "$release" -maxdepth 1 -name '*-win32.zip')
mkdir -p "$work/zip"
unzip -q "$zip" -d "$work/zip"
folder=$work/zip/$(basename "$zip" .zip)
listed=$(cd "$folder" && ls | tr '\n' ' ')
[ "$listed" = "LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt korvane.dll korvane.nqvalidate.json nqhost.exe stepgrid.dll stepgrid.nqvalidate.json " ] ||
    fail "the zip holds $listed"
for program in korvane.dll stepgrid.dll nqhost.exe; do
    imports=$(i686-w64-mingw32-objdump -p "$folder/$program" | sed -n 's/.*DLL Name: //p' | sort | tr '\n' ' ')
    [ "$imports" = "KERNEL32.dll msvcrt.dll " ] || fail "$program imports $imports"
done
(cd "$folder" && wine nqhost.exe validate --level quick korvane.dll stepgrid.dll) >"$work/zip-validate.log" 2>&1 ||
    { cat "$work/zip-validate.log"; fail "nqhost.exe validate of the zip's DLLs"; }
for module in korvane stepgrid; do
    grep -qF "$module.nqvalidate.json" "$work/zip-validate.log" || fail "validate did not take $module.nqvalidate.json"
    (cd "$folder" && wine nqhost.exe info --json "$module.dll") | tr -d '\r' >"$work/$module.json"
    python3 -c 'import json, sys; [print(p["name"].strip()) for p in json.load(open(sys.argv[1]))["libraries"][0]["pins"]]' \
        "$work/$module.json" | while IFS= read -r pin; do
        grep -qF "$pin" "$folder/README.txt" || echo "FAIL: README.txt does not name $module's pin '$pin'"
    done | tee -a "$work/pins.log"
done
[ -s "$work/pins.log" ] && failures=$((failures + 1))

if [ "$(id -u)" -ne 0 ]; then
    [ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
    echo "SKIP: installing the packages needs root (apt-get install, apt-get purge); run as root to test them"
    exit 77
fi
packages=(korvane-stepgrid-plugins nqhost nqmodule-dev)
mapfile -t debs < <(find "$release" -maxdepth 1 -name '*_amd64.deb' | sort)
[ ${#debs[@]} -eq ${#packages[@]} ] || { echo "FAIL: ${#debs[@]} packages in $release, expected ${#packages[@]}"; exit 1; }
unset LV2_PATH LADSPA_PATH
export DEBIAN_FRONTEND=noninteractive

echo "=== lintian"
for deb in "${debs[@]}"; do
    # Overrides count as fixed; anything else at warning or error fails.
    if ! lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1; then
        fail "lintian $(basename "$deb"):"
        cat "$work/lintian.log"
    fi
    sed "s|^|  $(basename "$deb"): |" "$work/lintian.log"
done

# Everything on the system but what changes by itself (apt's and dpkg's state, logs, caches).
system_files() {
    find /usr /etc /opt /var -xdev \( -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \
        -o -path /var/cache -o -path /var/tmp -o -path /var/lib/systemd \) -prune -o -print | sort
}

echo "=== install"
apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true # a copy left by an earlier run
system_files >"$work/before.txt"
dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort >"$work/packages-before.txt"
apt-get install -y -qq "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
dpkg-query -L "${packages[@]}" | grep -vx '/\.' | sort -u >"$work/owned.txt"

plugins=$(lv2ls)
for uri in urn:nqhost:module:rz-korvane2:hz-q urn:nqhost:module:rz-korvane2:cv urn:nqhost:module:wq-stepgrid; do
    grep -qxF "$uri" <<<"$plugins" || fail "lv2ls does not list $uri: $plugins"
done
# Debian's analyseplugin has no search path of its own without LADSPA_PATH: it takes
# the plugin by its path in the folder LADSPA hosts scan by default.
analysis=$(analyseplugin /usr/lib/ladspa/korvane_ladspa.so 2>&1) || fail "analyseplugin /usr/lib/ladspa/korvane_ladspa.so: $analysis"
for expected in 'Plugin Label: "rz-korvane2"' 'Plugin Unique ID: 5132782'; do
    grep -qF "$expected" <<<"$analysis" || fail "analyseplugin /usr/lib/ladspa/korvane_ladspa.so lacks '$expected'"
done

# lv2apply runs one sample at a time; the audio form's ports reach the pins through
# their factors, one float multiplication each, so nqhost render is given the products.
python3 "$here/../adapters/make_feed.py" "$work/feed.wav"
lv2apply -i "$work/feed.wav" -o "$work/hp.lv2.wav" -c type 1 -c cutoff 800 -c q 0.7 -c stages 2 \
    urn:nqhost:module:rz-korvane2:hz-q
pin() { python3 -c 'import struct, sys; f = lambda x: struct.unpack("f", struct.pack("f", x))[0]; print(repr(f(f(float(sys.argv[1])) * f(0.1))))' "$1"; }
nqhost render /usr/lib/nqmodules/korvane.so --in "$work/feed.wav" --out "$work/hp.ours.wav" --input-states data --call 1 \
    --set "Input Mode=Hz/Q" --set "Filter Type=HP" --set "Freq(Hz) | Pitch(v)=$(pin 800)" --set "Q | Res(v)=$(pin 0.7)" \
    --set "Filter Stages=3" >/dev/null
python3 "$here/../adapters/compare_wav.py" "$work/hp.lv2.wav" "$work/hp.ours.wav" ||
    fail "lv2apply through the installed korvane is not nqhost render of the installed library"

for module in korvane stepgrid; do
    nqhost validate --level quick "/usr/lib/nqmodules/$module.so" >"$work/validate-$module.log" 2>&1 ||
        { cat "$work/validate-$module.log"; fail "nqhost validate /usr/lib/nqmodules/$module.so"; }
    grep -qF "$module.nqvalidate.json" "$work/validate-$module.log" ||
        fail "nqhost validate did not take the config beside /usr/lib/nqmodules/$module.so"
done
nqhost lv2-bundle /usr/lib/nqmodules/korvane.so --out "$work/korvane.lv2" >/dev/null ||
    fail "nqhost lv2-bundle with the installed adapter"

(
    cd "$work"
    cmake -DNAME=tape_delay -P /usr/lib/cmake/NQModule/new_module.cmake >/dev/null
    cmake -S tape_delay -B tape_delay/build >/dev/null
    cmake --build tape_delay/build >/dev/null
    ctest --test-dir tape_delay/build --output-on-failure >/dev/null
    eval "g++ -O2 -shared -o tape_delay-pc.so tape_delay/tape_delay.cpp $(pkg-config --cflags --libs nqmodule)"
    nqhost validate --level quick ./tape_delay-pc.so >/dev/null
) >"$work/kit.log" 2>&1 || { cat "$work/kit.log"; fail "the template against the installed kit"; }

# The kit's version: a project asking for this version finds it, one asking for a
# later minor version does not.
version=$(dpkg-query -W -f '${Version}' nqmodule-dev)
IFS=. read -r major minor _ <<<"$version"
for wanted in "$major.$minor:found" "$major.$((minor + 1)):refused" "$((major + 1)).0:refused"; do
    IFS=: read -r asked expected <<<"$wanted"
    project=$work/version-$asked
    mkdir -p "$project"
    printf 'cmake_minimum_required(VERSION 3.25)\nproject(asks CXX)\nfind_package(NQModule %s REQUIRED)\n' "$asked" >"$project/CMakeLists.txt"
    if cmake -S "$project" -B "$project/build" >"$project.log" 2>&1; then found=found; else found=refused; fi
    [ "$found" = "$expected" ] || { cat "$project.log"; fail "find_package(NQModule $asked) $found, expected $expected"; }
done

echo "=== purge"
apt-get purge -y -qq "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
system_files >"$work/after.txt"
# What purge left: new files that no package brought in with ours owns (apt-get
# installs what ours recommend), and files of ours still there.
dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort | comm -13 "$work/packages-before.txt" - >"$work/packages-added.txt"
{ [ -s "$work/packages-added.txt" ] && xargs dpkg-query -L <"$work/packages-added.txt"; } | sort -u >"$work/added-owned.txt" || true
comm -13 "$work/before.txt" "$work/after.txt" | comm -23 - "$work/added-owned.txt" >"$work/left.txt"
while IFS= read -r path; do
    [ -e "$path" ] && ! grep -qxF "$path" "$work/before.txt" && echo "$path"
done <"$work/owned.txt" >>"$work/left.txt"
if [ -s "$work/left.txt" ]; then
    fail "purge left behind:"
    sort -u "$work/left.txt"
fi

[ "$failures" -eq 0 ] && echo "ok" || { echo "$failures failures"; exit 1; }
