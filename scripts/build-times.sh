#!/usr/bin/env bash
# Measures a cold build and test run of the test tree (the tree scripts/test.sh builds):
# a fresh build folder, ccache off. Prints the wall time of the build and of the CTest run,
# the slowest translation units and links (read from .ninja_log) and the slowest tests.
#
#   bash scripts/build-times.sh [--cores N] [--build-dir DIR] [--no-tests] [-- <extra cmake args>]
#
# --cores N pins the whole run to the first N cores (taskset) and runs N jobs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cores=""
build_dir="build/times"
run_tests=1
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --cores) cores="$2"; shift 2 ;;
        --build-dir) build_dir="$2"; shift 2 ;;
        --no-tests) run_tests=0; shift ;;
        --) shift; extra=("$@"); break ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

pin=()
jobs="$(nproc)"
if [ -n "$cores" ]; then
    pin=(taskset -c "0-$((cores - 1))")
    jobs="$cores"
fi

bash scripts/install-deps.sh

rm -rf "$build_dir"
export CCACHE_DISABLE=1
load=$(cut -d' ' -f1-3 /proc/loadavg)

start=$(date +%s.%N)
source scripts/test-tree.sh
"${pin[@]}" cmake -S . -B "$build_dir" "${test_tree_args[@]}" "${extra[@]}" >/dev/null
configured=$(date +%s.%N)
"${pin[@]}" cmake --build "$build_dir" -j "$jobs" >/dev/null
built=$(date +%s.%N)

test_seconds="not run"
if [ "$run_tests" -eq 1 ]; then
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    "${pin[@]}" ctest --test-dir "$build_dir" -j "$jobs" --timeout 300 >"$build_dir/ctest.log" 2>&1 || true
    tested=$(date +%s.%N)
    test_seconds=$(echo "$tested - $built" | bc)
fi

lines=$(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.c' '*.m' '*.mm' | xargs cat | wc -l)
build_seconds=$(echo "$built - $configured" | bc)

echo "cores: ${cores:-all ($jobs)}"
echo "load before the run (1, 5, 15 min): $load"
echo "configure: $(echo "$configured - $start" | bc) s"
echo "build: $build_seconds s"
echo "tests: $test_seconds s"
echo "lines of C, C++ and Objective-C (product, tests, benchmarks, fuzz): $lines"
echo "per 10,000 lines: build $(echo "scale=1; $build_seconds * 10000 / $lines" | bc) s, tests $(
    [ "$run_tests" -eq 1 ] && echo "scale=1; $test_seconds * 10000 / $lines" | bc || echo "not run") s"

# The report below cuts its lists with head, which ends the commands before it early.
set +o pipefail

# .ninja_log: start ms, end ms, mtime, output, command hash; one line per output, so an edge
# with several outputs (a test program and its discovered test list) is one edge, kept once.
# A test program's edge also runs its test discovery (gtest_discover_tests, after the link).
edges="$build_dir/edges.tsv"
awk -F'\t' 'NR > 1 {
        key = $1 FS $2 FS $5
        if (!(key in seen) || (out[key] ~ /(_tests\.cmake|^\/)/ && $4 !~ /(_tests\.cmake|^\/)/)) out[key] = $4
        seen[key] = ($2 - $1) / 1000
    }
    END { for (k in out) printf "%.1f\t%s\n", seen[k], out[k] }' "$build_dir/.ninja_log" >"$edges"
echo
awk -F'\t' '$2 ~ /\.o$/ { n++; s += $1 } END { printf "compile steps: %d, %.0f s of CPU\n", n, s }' "$edges"
awk -F'\t' '$2 !~ /\.o$/ { n++; s += $1 } END { printf "other steps (links, precompiled headers): %d, %.0f s of CPU\n", n, s }' "$edges"
echo
echo "slowest translation units (s):"
awk -F'\t' '$2 ~ /\.o$/ { printf "%8.1f  %s\n", $1, $2 }' "$edges" | sort -rn | head -15
echo
echo "slowest links (s; a test program's includes its test discovery):"
awk -F'\t' '$2 !~ /\.(o|gch|pch)$/ { printf "%8.1f  %s\n", $1, $2 }' "$edges" | sort -rn | head -15
if [ "$run_tests" -eq 1 ]; then
    echo
    echo "slowest tests (s):"
    # CTest's log lines: "  n/N Test  #k: Name ......   Passed    1.23 sec"
    grep -E 'sec$' "$build_dir/ctest.log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2  \1/' \
        | sort -rn | head -10
    grep -E 'sec$' "$build_dir/ctest.log" | sed -E 's/.* ([0-9.]+) sec$/\1/' \
        | awk '{ s += $1; n++ } END { printf "\n%d tests, %.0f s in all\n", n, s }'
    echo
    tail -3 "$build_dir/ctest.log"
fi
