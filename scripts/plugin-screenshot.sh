#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Screenshots of korvane's LV2 forms in jalv.gtk3's generic UI, for the documentation:
# starts a private Xvfb and a private JACK server on the dummy driver, runs jalv.gtk3 on
# each form with our bundle alone on LV2_PATH, captures the plugin's window as a PNG and
# stops everything it started (also on failure or interruption).
#   scripts/plugin-screenshot.sh [DIST_DIR [OUT_DIR]]   defaults: dist/linux-x64, docs
# Writes OUT_DIR/korvane-jalv.png (urn:nqhost:module:rz-korvane2:hz-q) and
# OUT_DIR/korvane-cv-jalv.png (urn:nqhost:module:rz-korvane2:cv).
# Needs xvfb, jackd2, jalv, imagemagick (import, convert) and x11-utils (xwininfo).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "${1:-$root/dist/linux-x64}" && pwd)
outdir=$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)
forms=(
    "urn:nqhost:module:rz-korvane2:hz-q korvane-jalv.png"
    "urn:nqhost:module:rz-korvane2:cv korvane-cv-jalv.png"
)
for tool in Xvfb jackd jalv.gtk3 import xwininfo; do
    command -v "$tool" >/dev/null || { echo "$tool not found (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
# ImageMagick's own convert, whatever else is first on PATH.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A private X server on the first free display number, which it reports itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

# A private JACK server on the dummy driver (no sound card), by a name of its own.
export JACK_DEFAULT_SERVER=nq-screenshot-$$ JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { echo "jackd did not start:" >&2; cat "$work/jackd.log" >&2; exit 1; }

export LV2_PATH=$dist/lv2 HOME=$work/home XDG_CONFIG_HOME=$work/home/.config GTK_THEME=Adwaita NO_AT_BRIDGE=1
mkdir -p "$HOME"
for form in "${forms[@]}"; do
    read -r uri file <<<"$form"
    jalv.gtk3 --jack-name "nq-$file" --generic-ui "$uri" </dev/null >"$work/jalv.log" 2>&1 &
    jalv=$!
    pids+=("$jalv")
    # The plugin's top-level window, once mapped and drawn.
    window=""
    for _ in $(seq 150); do
        # jalv's largest top-level window of class Jalv.gtk3 (GTK also keeps small
        # hidden ones).
        window=$(xwininfo -root -children 2>/dev/null | awk '/\("jalv.gtk3" "Jalv.gtk3"\)/ {
            split($(NF - 1), g, /[x+-]/); if (g[1] * g[2] > best) { best = g[1] * g[2]; id = $1 } }
            END { if (best > 100) print id }')
        [ -n "$window" ] && xwininfo -id "$window" 2>/dev/null | grep -q "Map State: IsViewable" && break
        window=""
        kill -0 "$jalv" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "jalv.gtk3 showed no window for $uri:" >&2
        cat "$work/jalv.log" >&2
        exit 1
    fi
    sleep 1.5
    import -window "$window" "$work/shot.png"
    # The window alone, its uniform border trimmed, a small even margin around it.
    "$convert" "$work/shot.png" -trim +repage -bordercolor "$("$convert" "$work/shot.png" -format '%[pixel:p{0,0}]' info:)" \
        -border 8 -strip "$outdir/$file"
    echo "wrote $outdir/$file ($(identify -format '%wx%h' "$outdir/$file")) from $uri"
    kill "$jalv" 2>/dev/null || true
    wait "$jalv" 2>/dev/null || true
done
