#!/usr/bin/env bash
# Builds the sample program in the release configuration and runs it. Without arguments it
# makes a radiometric image, saves it as radiometric JPEG and FFF, opens it again, measures
# it and colours it; extra arguments go to the program (--out FOLDER, --pixel X,Y, a file).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

# The build's output goes to a log that is shown only when the build fails.
mkdir -p build/sample
log=build/sample/build.log
if ! { cmake -S . -B build/sample -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALVORA_BUILD_TESTS=OFF &&
       cmake --build build/sample -j "$(nproc)" --target "$target"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "sample.sh: the build failed (log: $log)" >&2
    exit 1
fi

exec "build/sample/examples/$program" "$@"
