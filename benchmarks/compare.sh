#!/usr/bin/env bash
# Builds nolvar-bench for an older commit beside this tree's and runs the two alternately, so both
# meet the same machine state, then prints the median of each benchmark and the speed-up.
#
#   benchmarks/compare.sh COMMIT [ROUNDS] [FILTER]
#
# The older commit is built from a clean checkout in build-compare/ with this tree's benchmark
# source (it uses only public interfaces), so both binaries measure the same cases.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
commit="$(git -C "$repo" rev-parse --short "${1:?usage: benchmarks/compare.sh COMMIT [ROUNDS] [FILTER]}")"
rounds="${2:-5}"
filter="${3:-.}"
source "$repo/scripts/common.sh"
ensure_packages

base_src="$repo/build-compare/src-$commit"
base_build="$repo/build-compare/build-$commit"
if [[ ! -d "$base_src" ]]; then
    mkdir -p "$base_src"
    git -C "$repo" archive "$commit" | tar -x -C "$base_src"
fi
cp "$repo/benchmarks/NolvarBenchmarks.cpp" "$base_src/benchmarks/NolvarBenchmarks.cpp"
cmake -S "$base_src" -B "$base_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNOLVAR_BUILD_TESTS=OFF >/dev/null
cmake --build "$base_build" --parallel "$jobs" --target nolvar-bench
cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --parallel "$jobs" --target nolvar-bench

run() {
    local binary="$1" output="$2"
    if [[ -z "${DISPLAY:-}" ]]; then
        xvfb-run --auto-servernum ${NOLVAR_BENCH_CPU:+taskset -c $NOLVAR_BENCH_CPU} "$binary" --benchmark_filter="$filter" --benchmark_format=json >"$output" 2>/dev/null
    else
        ${NOLVAR_BENCH_CPU:+taskset -c $NOLVAR_BENCH_CPU} "$binary" --benchmark_filter="$filter" --benchmark_format=json >"$output" 2>/dev/null
    fi
}

results="$(mktemp -d)"
for ((round = 1; round <= rounds; ++round)); do
    echo "round $round of $rounds"
    run "$base_build/benchmarks/nolvar-bench" "$results/base-$round.json"
    run "$build_dir/benchmarks/nolvar-bench" "$results/new-$round.json"
done

python3 - "$results" "$rounds" "$commit" <<'PY'
import json, statistics, sys
folder, rounds, commit = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def load(kind):
    # Each run prints the instance's heap before its JSON: read from the first brace on.
    table = {}
    for r in range(1, rounds + 1):
        text = open(f"{folder}/{kind}-{r}.json").read()
        for b in json.loads(text[text.index("{"):])["benchmarks"]:
            table.setdefault(b["name"], []).append((b.get("realtime"), b.get("msPerRefresh")))
    return table

base, new = load("base"), load("new")
print(f"\n{'benchmark':58} {'before ' + commit:>16} {'now':>12} {'speed-up':>9}")
for name in new:
    if name not in base:
        continue
    def median(rows, index):
        values = [row[index] for row in rows if row[index] is not None]
        return statistics.median(values) if values else None
    if median(new[name], 0) is not None:
        b, n = median(base[name], 0), median(new[name], 0)
        print(f"{name:58} {b:14.1f}x {n:10.1f}x {n / b:8.2f}x")
    else:
        b, n = median(base[name], 1), median(new[name], 1)
        print(f"{name:58} {b:13.2f}ms {n:9.2f}ms {b / n:8.2f}x")
PY
rm -rf "$results"
