#!/usr/bin/env bash
# The standalone app starts on the test display (a Windows .exe under Wine), opens its window, and
# a snapshot of that window is written for a person to look at.
# standalone-snapshot.sh STANDALONE OUTPUT_PNG
set -euo pipefail
exe="$1" output="$2"
: "${DISPLAY:?needs a display (the tests run under Xvfb)}"

mkdir -p "$(dirname "$output")"
rm -f "$output"
app_output="$(mktemp)"
start_app() {
    if [[ "$exe" == *.exe ]]; then
        : "${WINEPREFIX:?the Windows tests run in a Wine prefix of the build}"
        wine "$exe" > "$app_output" 2>&1 &
    else
        "$exe" > "$app_output" 2>&1 &
    fi
    app=$!
}
start_app
starts=1
trap 'kill "$app" 2> /dev/null || true; rm -f "$app_output"' EXIT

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

# While it starts, Wine (or a window manager) can create the window, destroy it and make it again under another id. The
# snapshot is of the window that stays: the same id found again and again for 3 s (long enough for
# the spectrum's first refreshes and the fonts), found once more right after the capture.
deadline=$((SECONDS + 90))
window="" last="" same_for=0
while ((SECONDS < deadline)); do
    if ! kill -0 "$app" 2> /dev/null; then
        # Under Wine a start now and then fails before the program has run: no window was ever
        # seen and not a word printed. Such a start is tried again, at most twice.
        if [[ "$exe" == *.exe && -z "$last" && ! -s "$app_output" ]] && ((starts < 3)); then
            echo "Wine ended $exe before it printed anything (start $starts of 3); starting it again"
            starts=$((starts + 1))
            start_app
            continue
        fi
        echo "FAILED: the app ended before its window stayed open"
        cat "$app_output"
        exit 1
    fi
    window="$(find_window)"
    if [[ -n "$window" && "$window" == "$last" ]]; then
        same_for=$((same_for + 1))
    else
        same_for=0
    fi
    last="$window"
    if ((same_for >= 6)); then
        size="$(xwininfo -id "$window" 2> /dev/null | grep -E "Width|Height")" &&
            import -window "$window" "$output" 2> /dev/null &&
            [[ "$(find_window)" == "$window" ]] && {
            echo "$size"
            echo "snapshot of window $window in $output"
            exit 0
        }
        echo "window $window went while it was read; looking again"
        rm -f "$output"
        same_for=0
    fi
    sleep 0.5
done
echo "FAILED: no window named Nolvar stayed open within 90 s"
xwininfo -root -tree | head -n 40
exit 1
