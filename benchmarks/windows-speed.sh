#!/usr/bin/env bash
# The Windows build's speed against the Linux build's on this machine: nolvar-render.exe under
# Wine and the Linux nolvar-render render the same trilled note with fast vibrato, in alternating
# runs, and the script prints each one's median user time, their ratio and how far the two
# outputs differ.
#
#   benchmarks/windows-speed.sh [ROUNDS] [SECONDS]
#
# Both renderers are built first (Release, with the build trees the other scripts use).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/common.sh"
rounds="${1:-3}"
seconds="${2:-600}"
ensure_packages time

cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --parallel "$jobs" --target nolvar-render >/dev/null
configure_and_build_windows >/dev/null
linux_render="$build_dir/tools/render/nolvar-render"
windows_render="$windows_build_dir/tools/render/nolvar-render.exe"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$repo/benchmarks/trill-midi.py" "$work/trill.mid" "$seconds"
wine cmd /c exit >/dev/null 2>&1 # start the Wine server outside the timed runs

user_seconds() { # command... -> user seconds of the command and its children
    /usr/bin/env time -f '%U' -o "$work/time" "$@" >/dev/null
    cat "$work/time"
}

: >"$work/linux.times"
: >"$work/windows.times"
for ((round = 1; round <= rounds; ++round)); do
    user_seconds "$linux_render" "$work/trill.mid" --output "$work/linux.wav" --tail 0 --rate 48000 --bits 32 >>"$work/linux.times"
    user_seconds wine "$windows_render" "$(winepath -w "$work/trill.mid")" --output "$(winepath -w "$work/windows.wav")" \
        --tail 0 --rate 48000 --bits 32 >>"$work/windows.times"
    echo "round $round of $rounds: Linux $(tail -1 "$work/linux.times") s, Windows $(tail -1 "$work/windows.times") s"
done

python3 - "$work" <<'PY'
import array, statistics, struct, sys
folder = sys.argv[1]
def times(name):
    return [float(line) for line in open(f"{folder}/{name}.times") if line.strip()]
def samples(name):
    # 32-bit float WAV: find the data chunk and read it as floats.
    data = open(f"{folder}/{name}.wav", "rb").read()
    at = 12
    while at < len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"data":
            values = array.array("f")
            values.frombytes(data[at + 8:at + 8 + size])
            return values
        at += 8 + size + (size & 1)
    raise SystemExit(f"no audio in {name}.wav")
linux, windows = statistics.median(times("linux")), statistics.median(times("windows"))
a, b = samples("linux"), samples("windows")
peak = max(max(a), -min(a), 1e-30)
difference = max(map(lambda x, y: abs(x - y), a, b)) if len(a) == len(b) else float("inf")
print(f"Linux nolvar-render: {linux:.2f} s user (median)")
print(f"Windows nolvar-render.exe under Wine: {windows:.2f} s user (median)")
print(f"Windows / Linux: {windows / linux:.2f}")
print(f"largest difference between the two renders: {difference / peak:.2e} of the peak")
PY
