#!/bin/sh
# Builds the file-format fuzz targets (FffReaderFuzz, AffReaderFuzz, PixelCodecFuzz) with clang,
# libFuzzer, ASan and UBSan, outside the CMake build. Every source of the folders below goes into
# one static archive, from which the linker takes what the targets need, so no list of files has
# to be kept here. Set CXX="ccache clang++-14" to reuse earlier compilations.
# Usage: fuzz/build-fileformats-fuzz.sh [output-directory] [jobs]
# Run:   <output>/FffReaderFuzz -max_total_time=300 -rss_limit_mb=4096 <corpus> fuzz/corpus/fff
# Seeds: fuzz/corpus/fff and fuzz/corpus/aff hold small images of tests/legacy/fileformats/fffgen.py.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/fuzz"}
jobs=${2:-2}
mkdir -p "$out/objects"
cxx=${CXX:-clang++-14}
flags="-std=c++17 -g -O1 -fno-sanitize-recover=all -I$root -I$root/include"
folders="legacy/platform legacy/resourcetree legacy/supervisor legacy/fileformats core/utilities"
sources=$(for folder in $folders; do find "$root/$folder" -name '*.cpp'; done | sort)
objectOf() { echo "$out/objects/$(echo "${1#$root/}" | tr '/' '_').o"; }
for source in $sources; do
    echo "$cxx $flags -fsanitize=fuzzer-no-link,address,undefined -c $source -o $(objectOf "$source")"
done | xargs -P "$jobs" -I{} sh -c '{}'
objects=$(for source in $sources; do objectOf "$source"; done)
rm -f "$out/libcalvora-fuzz.a"
ar rcs "$out/libcalvora-fuzz.a" $objects
for target in FffReaderFuzz AffReaderFuzz PixelCodecFuzz; do
    $cxx $flags -fsanitize=fuzzer,address,undefined -o "$out/$target" "$root/fuzz/$target.cpp" \
        "$out/libcalvora-fuzz.a" -lpng -ljpeg -lcharls -lz -lssl -lcrypto -lspdlog -lfmt -ldl -lpthread
    echo "$out/$target"
done
