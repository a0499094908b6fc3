#!/usr/bin/env bash
# Instructions per output sample of the instrument (everything inside processBlock), counted by
# valgrind's callgrind while nolvar-render renders a held note with fast vibrato and a continuous
# trill at 48 kHz. Valgrind cannot run AVX-512, so the kernels run their AVX2 form here.
#
#   benchmarks/instructions.sh [NOLVAR_RENDER] [SECONDS]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/common.sh"
ensure_packages valgrind
render="${1:-}"
seconds="${2:-10}"
if [[ -z "$render" ]]; then
    cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build_dir" --parallel "$jobs" --target nolvar-render >/dev/null
    render="$build_dir/tools/render/nolvar-render"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Type 0, 480 ticks a quarter at 120 bpm: keyswitches Fast vibrato, Trill +1, Continuous, then E4
# held for the given time.
python3 - "$work/trill.mid" "$seconds" <<'PY'
import struct, sys
path, seconds = sys.argv[1], float(sys.argv[2])
def varlen(v):
    out = [v & 0x7F]; v >>= 7
    while v: out.insert(0, (v & 0x7F) | 0x80); v >>= 7
    return bytes(out)
events = [(0, b"\x90\x1b\x7f"), (0, b"\x90\x1e\x7f"), (0, b"\x90\x21\x7f"), (0, b"\x90\x40\x64"),
          (int(seconds * 960), b"\x80\x40\x00")]
body = b"".join(varlen(d) + m for d, m in events) + b"\x00\xff\x2f\x00"
open(path, "wb").write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(body)) + body)
PY

NOLVAR_SIMD_LIMIT=avx2 valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    --toggle-collect='NolvarProcessor::processBlock*' \
    "$render" "$work/trill.mid" --output "$work/out.wav" --tail 0 --rate 48000 >/dev/null 2>"$work/valgrind.log"
instructions="$(grep -E '^summary:|^totals:' "$work/callgrind.out" | head -1 | awk '{print $2}')"
samples="$(python3 -c "print(int($seconds * 48000))")"
python3 -c "print(f'{$instructions} instructions in processBlock for {$samples} samples: {$instructions / $samples:.0f} per output sample')"
