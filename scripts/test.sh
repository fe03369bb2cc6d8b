#!/usr/bin/env bash
# Installs the dependencies, configures, builds (with AddressSanitizer and
# UndefinedBehaviorSanitizer) every library, test and benchmark program in one tree,
# and runs every test. The benchmarks are only compiled here, against the same objects,
# so CI builds the library once; scripts/bench.sh builds and runs them in release.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

# ccache hits across checkouts in different folders of one machine.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

jobs="${CALVORA_JOBS:-$(nproc)}"

source scripts/test-tree.sh
cmake -S . -B build/test "${test_tree_args[@]}"
cmake --build build/test -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300
