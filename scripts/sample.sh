#!/usr/bin/env bash
# Builds a sample program in the release configuration and runs it.
#
#   bash scripts/sample.sh [ARGUMENTS]          the radiometric file sample
#   bash scripts/sample.sh --live [ARGUMENTS]   the live sample over the emulated camera
#
# Without arguments the file sample makes a radiometric image, saves it as radiometric JPEG and
# FFF, opens it again, measures it and colours it; the live sample streams the emulated camera
# and saves its last frame as radiometric JPEG. The other arguments go to the program (--out
# FOLDER, --pixel X,Y and a file for the file sample; --frames N and --out FOLDER for the live
# one). CALVORA_JOBS=N sets the build's jobs (default: all cores). The program's status is the
# script's; a stop before the program runs prints why on standard error and ends with status 1.
set -euo pipefail

# Messages go to the standard error the script was started with, even from inside a redirection.
exec 3>&2
say() { echo "sample.sh: $*" >&3; }
fail() {
    trap - EXIT
    say "$*"
    exit 1
}
# Any stop that no message names (an unset variable, a failing command) still says where.
step="starting"
trap 'status=$?; if [ "$status" -ne 0 ]; then say "stopped while $step (status $status)"; fi' EXIT

target=calvora_sample
program=calvora-sample
arguments=()
for argument in "$@"; do
    if [ "$argument" = "--live" ]; then
        target=calvora_live_sample
        program=calvora-live-sample
    else
        arguments+=("$argument")
    fi
done

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

step="installing the dependencies (scripts/install-deps.sh)"
bash scripts/install-deps.sh || fail "installing the dependencies failed (scripts/install-deps.sh)"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs="${CALVORA_JOBS:-$(nproc)}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || fail "CALVORA_JOBS must be a positive whole number, not \"$jobs\""

# The build's output goes to a log that is shown only when the build fails. The library's
# sources compile in unity batches, as in the test tree: the first build is a build of the whole
# library, and batches take a fraction of the time.
step="making build/sample"
mkdir -p build/sample
log=build/sample/build.log
step="building $target (log: $log)"
if ! { cmake -S . -B build/sample -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALVORA_BUILD_TESTS=OFF \
             -DCALVORA_UNITY=ON &&
       cmake --build build/sample -j "$jobs" --target "$target"; } >"$log" 2>&1; then
    cat "$log" >&3
    fail "the build of $target failed (log: $log)"
fi

executable="build/sample/examples/$program"
[ -x "$executable" ] || fail "the build made no $executable"
trap - EXIT
exec "$executable" ${arguments[@]+"${arguments[@]}"} 3>&-
