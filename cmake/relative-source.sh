#!/usr/bin/env bash
# The compiler launcher of the Objective-C++ sources: runs the rest of its command line with the
# source file (the argument after -c) named relative to the folder the build runs in.
#
#   relative-source.sh COMPILER-OR-LAUNCHER ARGUMENTS...
#
# For GCC's Objective-C runtime, clang stores each source's folder and path in the object's
# module record, where no prefix map reaches; named from the build folder (../../api/X.mm in a
# build folder inside the tree), the path names neither the build folder nor, in that layout,
# the source folder. Depfiles name the source the same way, relative to the build folder, as
# ninja reads them.
set -euo pipefail

arguments=()
previous=""
for argument in "$@"; do
    if [ "$previous" = "-c" ] && [[ "$argument" == /* ]]; then
        arguments+=("$(realpath -s --relative-to=. "$argument")")
    else
        arguments+=("$argument")
    fi
    previous="$argument"
done
exec "${arguments[@]}"
