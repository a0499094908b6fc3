#!/usr/bin/env bash
# Instructions per output sample of the instrument (everything inside processBlock), counted by
# valgrind's callgrind while nolvar-render renders a held note with fast vibrato and a continuous
# trill at 48 kHz. Valgrind cannot run AVX-512, so the kernels run their AVX2 form here unless
# NOLVAR_SIMD_LIMIT names a narrower set ("sse4" or "baseline").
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

python3 "$repo/benchmarks/trill-midi.py" "$work/trill.mid" "$seconds"

NOLVAR_SIMD_LIMIT="${NOLVAR_SIMD_LIMIT:-avx2}" valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    --toggle-collect='NolvarProcessor::processBlock*' \
    "$render" "$work/trill.mid" --output "$work/out.wav" --tail 0 --rate 48000 >/dev/null 2>"$work/valgrind.log"
instructions="$(grep -E '^summary:|^totals:' "$work/callgrind.out" | head -1 | awk '{print $2}')"
samples="$(python3 -c "print(int($seconds * 48000))")"
python3 -c "print(f'{$instructions} instructions in processBlock for {$samples} samples: {$instructions / $samples:.0f} per output sample')"
