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
# one). CALVORA_JOBS=N sets the build's jobs (default: all cores).
#
# The first run installs the packages that the build needs (scripts/install-deps.sh --sample),
# configures build/sample and builds the whole library, showing the build's progress on
# standard error; a later run builds only what changed, and says nothing when nothing did. The
# program's status is the script's; a stop before the program runs prints why on standard error
# and ends with status 1.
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

# One query when everything is there; what an installation prints goes to standard error.
step="checking the packages of the build (scripts/install-deps.sh --sample)"
bash scripts/install-deps.sh --sample >&3 ||
    fail "installing the packages of the build failed (scripts/install-deps.sh --sample)"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs="${CALVORA_JOBS:-$(nproc)}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || fail "CALVORA_JOBS must be a positive whole number, not \"$jobs\""

# The library's sources compile in unity batches, as in the test tree. The tree is configured
# once; later builds run CMake again by themselves when a CMake file changed.
build=build/sample
log="$build/build.log"
step="making $build"
mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
    configure_log="$build/configure.log"
    step="configuring $build (log: $configure_log)"
    if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALVORA_BUILD_TESTS=OFF \
               -DCALVORA_UNITY=ON >"$configure_log" 2>&1; then
        cat "$configure_log" >&3
        fail "configuring $build failed (log: $configure_log)"
    fi
fi

# What the build is about to do, said once its first step starts. The first build compiles the
# whole library: about 8 minutes of one core (4 minutes on 2 cores, measured cold), less
# with a warm compiler cache.
if [ -e "$build/libcalvora.so" ]; then
    intro="building $target and what changed in the library ($build, $jobs jobs)"
else
    cores="$(nproc)"
    share=$(( jobs < cores ? jobs : cores ))
    minutes=$(( (480 / share + 59) / 60 ))
    [ "$minutes" -eq 1 ] && duration="a minute" || duration="$minutes minutes"
    intro="the first run builds the library and $target in $build (release): about $duration with $jobs jobs on this machine"
fi
# Its progress goes to standard error: one line rewritten in place on a terminal, a line a step
# otherwise. Everything it prints goes to the log, which is shown when it fails.
columns=0
if [ -t 3 ]; then
    columns="$(tput cols 2>/dev/null || echo 80)"
fi
step="building $target (log: $log)"
started=$SECONDS
if ! cmake --build "$build" -j "$jobs" --target "$target" 2>&1 |
        awk -v logfile="$log" -v intro="sample.sh: $intro" -v columns="$columns" '
            { print > logfile; fflush(logfile) }
            /^\[[0-9]+\/[0-9]+\] / && !/Re-checking globbed directories|Re-running CMake/ {
                if (!started) { print intro > "/dev/stderr"; started = 1 }
                if (columns > 0) { printf "\r%s\033[K", substr($0, 1, columns - 1) > "/dev/stderr" }
                else { print > "/dev/stderr" }
                fflush("/dev/stderr")
            }
            END { if (started && columns > 0) printf "\n" > "/dev/stderr" }' 2>&3; then
    grep -v '^\[[0-9]*/[0-9]*\] ' "$log" >&3 || true
    fail "the build of $target failed (log: $log)"
fi
if grep '^\[[0-9]*/[0-9]*\] ' "$log" | grep -qv 'Re-checking globbed directories\|Re-running CMake'; then
    say "built $target in $((SECONDS - started)) s"
fi

executable="$build/examples/$program"
[ -x "$executable" ] || fail "the build made no $executable"
trap - EXIT
exec "$executable" ${arguments[@]+"${arguments[@]}"} 3>&-
