#!/usr/bin/env bash
# Builds the benchmarks in the release configuration and runs every one of them.
# Extra arguments go to each benchmark program (e.g. --benchmark_filter=CRC).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

# One source at a time, as the benchmarks' ratios were measured.
cmake -S . -B build/bench -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCALVORA_UNITY=OFF \
    -DCALVORA_BUILD_TESTS=OFF \
    -DCALVORA_BUILD_BENCH=ON
cmake --build build/bench -j "$(nproc)"

for program in build/bench/bench/bench_*; do
    [ -x "$program" ] || continue
    echo "== $(basename "$program")"
    "$program" "$@"
done
