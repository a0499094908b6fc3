#!/usr/bin/env bash
# The standalone app starts under Wine on the test display, opens its window, and a snapshot of
# that window is written for a person to look at.
# standalone-snapshot.sh STANDALONE_EXE OUTPUT_PNG
set -euo pipefail
exe="$1" output="$2"
: "${DISPLAY:?needs a display (the tests run under Xvfb)}"
: "${WINEPREFIX:?the tests run in a Wine prefix of the build}"

mkdir -p "$(dirname "$output")"
rm -f "$output"
wine "$exe" > /dev/null 2>&1 &
app=$!
trap 'kill "$app" 2> /dev/null || true' EXIT

# The main window: a mapped top-level window named Nolvar, at least 600 pixels wide.
find_window() {
    local id
    for id in $(xwininfo -root -tree 2> /dev/null | grep '"Nolvar"' | awk '{ print $1 }'); do
        local info
        info="$(xwininfo -id "$id" 2> /dev/null)" || continue
        if grep -q "IsViewable" <<< "$info" && (($(awk '/Width:/ { print $2 }' <<< "$info") >= 600)); then
            echo "$id"
            return
        fi
    done
}

window=""
for _ in $(seq 1 120); do
    window="$(find_window)"
    [[ -n "$window" ]] && break
    sleep 0.5
done
if [[ -z "$window" ]]; then
    echo "FAILED: no window named Nolvar appeared"
    xwininfo -root -tree | head -n 40
    exit 1
fi

sleep 3 # the spectrum's first refreshes and the fonts
xwininfo -id "$window" | grep -E "Width|Height"
import -window "$window" "$output"
echo "snapshot of window $window in $output"
