#!/bin/sh
# Builds the basic-data record fuzz target with clang, libFuzzer, ASan and UBSan, outside the
# CMake build. Usage: fuzz/build-basic-image-data-fuzz.sh <output-directory>
# Run: <output-directory>/BasicImageDataFuzz -max_total_time=180 <corpus-directory>
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/fuzz"}
mkdir -p "$out"
cxx=${CXX:-clang++-14}
flags="-std=c++17 -g -O1 -ffp-contract=off -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I$root -I$root/include"
$cxx $flags -o "$out/BasicImageDataFuzz" \
    "$root/fuzz/BasicImageDataFuzz.cpp" \
    "$root"/legacy/systemimage/BasicImageDataRecord.cpp \
    "$root"/legacy/systemimage/CBasicImageDataTables.cpp \
    "$root"/legacy/systemimage/CMeasureConv.cpp \
    "$root"/legacy/systemimage/CTemperature.cpp \
    "$root"/legacy/systemimage/StructMetadata.cpp \
    "$root"/legacy/platform/ErrList.cpp
echo "$out/BasicImageDataFuzz"
