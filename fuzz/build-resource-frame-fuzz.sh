#!/bin/sh
# Builds the resource-frame fuzz target with clang, libFuzzer, ASan and UBSan, outside the
# CMake build. Usage: fuzz/build-resource-frame-fuzz.sh <output-directory>
# Run: <output-directory>/ResourceFrameFuzz -max_total_time=180 <corpus-directory>
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/fuzz"}
mkdir -p "$out"
cxx=${CXX:-clang++-14}
flags="-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I$root -I$root/include"
$cxx $flags -o "$out/ResourceFrameFuzz" \
    "$root/fuzz/ResourceFrameFuzz.cpp" \
    "$root"/legacy/resourcetree/ResWireBytes.cpp \
    "$root"/legacy/resourcetree/ResFrame.cpp \
    "$root"/legacy/resourcetree/ResValueCodec.cpp \
    "$root"/legacy/resourcetree/ResRequests.cpp \
    "$root"/legacy/resourcetree/ResNotify.cpp \
    "$root"/legacy/resourcetree/CResourceValue.cpp \
    "$root"/legacy/resourcetree/CResourceValueLimits.cpp \
    "$root"/legacy/platform/ErrList.cpp \
    "$root"/legacy/platform/Utf.cpp \
    "$root"/legacy/platform/OsLayer.cpp \
    "$root"/legacy/platform/SysLog.cpp \
    "$root"/legacy/platform/CText.cpp \
    "$root"/legacy/platform/CMutex.cpp \
    -lpthread -ldl
echo "$out/ResourceFrameFuzz"
