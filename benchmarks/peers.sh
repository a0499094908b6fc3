#!/usr/bin/env bash
# Nolvar against a simple peer, side by side: the Synthesis ToolKit's Saxofony (Debian's
# libstk-dev; one waveguide with a reed table, mono, no room) holding E4 with vibrato, and
# nolvar-render playing a trilled E4 with fast vibrato (a voice of 24 partials and 17 noise bands,
# and the eight-line room, in stereo). Both render the same length at 48 kHz in blocks of 512
# samples to a stereo 32-bit float WAV file, in alternating runs; the script prints each one's
# median processor time (user + system) and Nolvar's as a share of the peer's.
#
#   benchmarks/peers.sh [ROUNDS] [SECONDS]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/common.sh"
rounds="${1:-5}"
seconds="${2:-600}"
ensure_packages libstk-dev time

cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --parallel "$jobs" --target nolvar-render >/dev/null
render="$build_dir/tools/render/nolvar-render"
peer="$build_dir/benchmarks/stk-saxofony-render"
mkdir -p "$(dirname "$peer")"
c++ -O3 -std=c++17 "$repo/benchmarks/peers/stk-saxofony-render.cpp" -lstk -o "$peer"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$repo/benchmarks/trill-midi.py" "$work/trill.mid" "$seconds"

cpu_seconds() { # command... -> user + system seconds
    /usr/bin/env time -f '%U %S' -o "$work/time" "$@" >/dev/null
    awk '{print $1 + $2}' "$work/time"
}

: >"$work/peer.times"
: >"$work/nolvar.times"
for ((round = 1; round <= rounds; ++round)); do
    cpu_seconds "$peer" "$work/peer.wav" "$seconds" >>"$work/peer.times"
    rm -f "$work/peer.wav"
    cpu_seconds "$render" "$work/trill.mid" --output "$work/nolvar.wav" --tail 0 --rate 48000 --bits 32 \
        --block 512 >>"$work/nolvar.times"
    rm -f "$work/nolvar.wav"
    echo "round $round of $rounds: peer $(tail -1 "$work/peer.times") s, Nolvar $(tail -1 "$work/nolvar.times") s"
done

python3 - "$work" "$seconds" <<'PY'
import statistics, sys
folder, seconds = sys.argv[1], float(sys.argv[2])
def median(name):
    return statistics.median(float(line) for line in open(f"{folder}/{name}.times") if line.strip())
peer, nolvar = median("peer"), median("nolvar")
print(f"STK Saxofony: {peer:.2f} s for {seconds:.0f} s of audio (median)")
print(f"Nolvar: {nolvar:.2f} s (median)")
print(f"Nolvar / peer: {nolvar / peer:.2f}")
PY
