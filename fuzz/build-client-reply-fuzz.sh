#!/bin/sh
# Builds the client-reply fuzz target with clang, libFuzzer, ASan and UBSan, outside the CMake build.
# Usage: fuzz/build-client-reply-fuzz.sh <output-directory>
# Run: <output-directory>/ClientReplyFuzz -max_total_time=180 <corpus-directory>
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/fuzz"}
mkdir -p "$out"
cxx=${CXX:-clang++-14}
flags="-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I$root -I$root/include"
$cxx $flags -o "$out/ClientReplyFuzz" \
    "$root/fuzz/ClientReplyFuzz.cpp" \
    "$root"/legacy/resourcetree/*.cpp \
    "$root"/legacy/resourcetree/detail/*.cpp \
    "$root"/legacy/platform/*.cpp \
    "$root"/legacy/platform/detail/*.cpp \
    "$root"/legacy/supervisor/*.cpp \
    $(pkg-config --cflags --libs libssl libcrypto) -lpthread -ldl
echo "$out/ClientReplyFuzz"
