#!/usr/bin/env bash
# Installs the built SDK into a scratch prefix and uses it as an application outside the tree
# would:
#
#   check_install.sh [--headers-with HEADER_CXX] SOURCE BUILD WORK CXX JOBS [OBJCXX]
#
# - `cmake --install BUILD --prefix WORK/prefix` lays out the versioned library (its SONAME of
#   the version's major number), the public headers under include/calvora/ (no detail/ or
#   internal/ folder), the CMake package and the pkg-config file; no installed text file names
#   the source or build folder (other than the prefix itself, which the pkg-config file names),
#   and no library searches them for its dependencies.
# - One version: the CMake package's, `pkg-config --modversion calvora` and
#   quarn::image::getVersion() agree.
# - examples/consumer, a CMake project of its own, finds the package (find_package(Calvora 1.7)),
#   builds the radiometric file sample against the prefix alone and runs it: its first and last
#   lines are the sample's.
# - The README's pkg-config lines, run as they stand (with the prefix for /opt/calvora and the
#   sample's source as main.cpp), build the sample and run it: its first and last lines are the
#   sample's.
# - Every installed C++ header compiles on its own with those flags and HEADER_CXX (default CXX;
#   one compiler a header, JOBS at once), and so does every header of the Objective-C interface,
#   where it is built, with OBJCXX and the flags of `pkg-config --cflags calvora-api`.
#
# CXX is the C++ compiler of the build. HEADER_CXX lets another compiler check the headers, so
# that a header which only one of two compilers accepts fails the run: the build compiles the
# headers with CXX through the library's sources. The library of a sanitized build brings its
# sanitizer flags to the programs that link it (through the package and the pkg-config file
# alike).
set -euo pipefail

usage="usage: check_install.sh [--headers-with HEADER_CXX] SOURCE BUILD WORK CXX JOBS [OBJCXX]"
header_cxx=""
if [ "${1:-}" = "--headers-with" ]; then
    [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
    header_cxx="$2"
    shift 2
fi
[ $# -eq 5 ] || [ $# -eq 6 ] || { echo "$usage" >&2; exit 2; }
source_dir="$(cd "$1" && pwd)"
build_dir="$(cd "$2" && pwd)"
work="$3"
cxx="$4"
jobs="$5"
objcxx="${6:-}"
header_cxx="${header_cxx:-$cxx}"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
step() { echo "== [${SECONDS} s] $*"; }

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
prefix="$work/prefix"

step "install into $prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"

for file in lib/libcalvora.so lib/cmake/Calvora/CalvoraConfig.cmake lib/cmake/Calvora/CalvoraConfigVersion.cmake \
            lib/cmake/Calvora/CalvoraTargets.cmake lib/pkgconfig/calvora.pc \
            include/calvora/core/image/ThermalImage.h include/calvora/quarn/tools/Result.h; do
    [ -e "$prefix/$file" ] || fail "no $file under the prefix"
done
version="$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$prefix/lib/cmake/Calvora/CalvoraConfigVersion.cmake")"
soname="$(readelf -d "$prefix/lib/libcalvora.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
[ "$soname" = "libcalvora.so.${version%%.*}" ] || fail "the library's SONAME is \"$soname\", not libcalvora.so.${version%%.*}"
[ -f "$prefix/lib/libcalvora.so.$version" ] || fail "no libcalvora.so.$version"
private_folders="$(find "$prefix/include" -type d \( -name detail -o -name internal -o -name tests \))"
[ -z "$private_folders" ] || fail "private header folders were installed: $private_folders"

# The source folder holds the build folder in the usual layout; both are looked for. Text files
# (headers, the package, pkg-config) must not name them; a library is checked for the folders it
# searches for its dependencies. Inside a library, file names in its debug information and in
# the sanitizers' reports of a sanitized build are diagnostics, not paths that it opens.
leaks="$(grep -rIo -e "$source_dir[^[:space:]\"';]*" -e "$build_dir[^[:space:]\"';]*" "$prefix" |
         grep -vF ":$prefix" || true)"
[ -z "$leaks" ] || fail "installed files name the source or build folder: $leaks"
for library in "$prefix"/lib/*.so; do
    if readelf -d "$library" | grep -E 'RPATH|RUNPATH' | grep -q -e "$source_dir" -e "$build_dir"; then
        fail "$(basename "$library") searches the source or build folder for its dependencies"
    fi
done

# The sample's first and last lines: what it made and the picture it saved.
check_sample() {  # <name> <program>
    local out="$work/$1-out"
    local log="$work/$1.log"
    if ! "$2" --out "$out" >"$log" 2>&1; then
        cat "$log"
        fail "$1: the sample failed"
        return
    fi
    local first last
    first="$(head -n 1 "$log")"
    last="$(tail -n 1 "$log")"
    echo "$1: $first"
    echo "$1: ... $last"
    [[ "$first" == "made 640 x 480 scene: background 20.00 °C, disc 60.00 °C at (320, 240) radius 80,"* ]] ||
        fail "$1: first line \"$first\""
    [ "$last" = "saved PNG: $out/scene.png (640 x 480)" ] || fail "$1: last line \"$last\""
}

step "build examples/consumer against the prefix"
consumer="$work/consumer"
if cmake -S "$source_dir/examples/consumer" -B "$consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        >"$work/consumer-configure.log" 2>&1 &&
   cmake --build "$consumer" >"$work/consumer-build.log" 2>&1; then
    # The consumer compiles against the installed headers only, not the tree's include roots.
    if grep -qF -e "-I$source_dir " -e "-I$source_dir/include " -e "-isystem $source_dir " \
            -e "-isystem $source_dir/include " "$consumer/compile_commands.json"; then
        fail "the consumer's compile commands search the source tree"
    fi
    check_sample consumer "$consumer/calvora-consumer"
else
    cat "$work/consumer-configure.log" "$work/consumer-build.log"
    fail "the consumer did not build against the installed package"
fi

step "the README's pkg-config lines"
# The README's indented block that holds the pkg-config command line, run in a folder of its own
# where main.cpp is the sample; the program it runs writes under that folder's tmp/.
readme_block="$(awk '/^    / { block = block substr($0, 5) "\n"; next }
                     { if (block ~ /pkg-config --cflags --libs calvora/) { printf "%s", block; exit } block = "" }' \
                    "$source_dir/README.md")"
[ -n "$readme_block" ] || fail "the README shows no pkg-config command line"
readme_block="${readme_block//\/opt\/calvora/$prefix}"
echo "$readme_block"
road="$work/pkg-config"
mkdir -p "$road/tmp"
cp "$source_dir/examples/RadiometricSample.cpp" "$road/main.cpp"
if (cd "$road" && env -u PKG_CONFIG_PATH TMPDIR="$road/tmp" bash -euo pipefail -c "$readme_block") \
        >"$road/run.log" 2>&1; then
    first="$(head -n 1 "$road/run.log")"
    last="$(tail -n 1 "$road/run.log")"
    echo "pkg-config: $first"
    echo "pkg-config: ... $last"
    [[ "$first" == "made 640 x 480 scene: "* ]] || fail "pkg-config: first line \"$first\""
    [[ "$last" == "saved PNG: $road/tmp/calvora-sample-"*"/scene.png (640 x 480)" ]] ||
        fail "pkg-config: last line \"$last\""
else
    cat "$road/run.log"
    fail "the README's pkg-config lines did not build and run the sample"
fi

step "one version"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cflags="$(pkg-config --cflags calvora)"
modversion="$(pkg-config --modversion calvora)"
printf '#include <cstdio>\n#include "core/image/Version.h"\nint main() { std::puts(quarn::image::getVersion().c_str()); }\n' \
    >"$work/version.cpp"
# shellcheck disable=SC2046 # the flags are words
if "$cxx" -std=c++17 $cflags "$work/version.cpp" -o "$work/version" $(pkg-config --libs calvora) \
        -Wl,-rpath,"$(pkg-config --variable=libdir calvora)" >"$work/version.log" 2>&1; then
    library_version="$("$work/version")"
    echo "CMake package $version, pkg-config $modversion, getVersion() $library_version"
    [ "$version" = "$library_version" ] && [ "$modversion" = "$library_version" ] ||
        fail "the versions differ: CMake package $version, pkg-config $modversion, getVersion() $library_version"
else
    cat "$work/version.log"
    fail "the version program did not build with pkg-config's flags"
fi

# Compiles each listed header alone: <name> <header list> <compiler> <language> <flags>. Each
# header is included by a file of its own. With ccache on the path (and not disabled), each file
# is compiled into an object that ccache keeps, so a later run compiles again only the headers
# that changed or include a changed one. Without it, a syntax check of batches of the files,
# each file a translation unit of its own (so a header still sees nothing that another one
# included): where the compiler is clang++-N and clang-check-N is there, clang's own front end
# checks a whole batch in one process, which spares the compiler's start (a third of the cost
# of a small header) and rereading the same system headers; otherwise the compiler checks the
# batch. When a batch fails, each of its headers is compiled again alone with the compiler, so
# that the failures name their headers and keep their messages.
check_headers() {
    local name="$1" list="$2"
    local errors="$work/$name-errors"
    mkdir -p "$errors"
    export header_compiler="$3" header_language="$4" header_flags="$5" errors header_cache="" header_checker=""
    if command -v ccache >/dev/null && [ -z "${CCACHE_DISABLE:-}" ]; then
        header_cache="$(command -v ccache)"
    elif [[ "$(basename "$header_compiler")" =~ ^clang\+\+(-[0-9]+)$ ]]; then
        header_checker="$(command -v "clang-check${BASH_REMATCH[1]}" || true)"
    fi
    # Batches small enough that every job gets several of them.
    local count batch
    count="$(wc -l <"$list")"
    batch=$(( (count + 4 * jobs - 1) / (4 * jobs) ))
    [ "$batch" -le 12 ] || batch=12
    [ -z "$header_cache" ] || batch=1
    # shellcheck disable=SC2016 # expanded by the inner shell
    xargs -d '\n' -P "$jobs" -n "$batch" sh -c \
        'alone() {  # <header>: compiles it on its own, its messages in its log
             stem="$errors/$(echo "$1" | tr / _)"
             if [ -n "$header_cache" ]; then
                 "$header_cache" "$header_compiler" -std=c++17 -c $header_flags -x "$header_language" "$stem.in" \
                     -o "$stem.o" >"$stem.log" 2>&1
             else
                 "$header_compiler" -std=c++17 -fsyntax-only $header_flags -x "$header_language" "$stem.in" \
                     >"$stem.log" 2>&1
             fi || echo "$1" >>"$errors/failed.txt"
         }
         files=""
         for header in "$@"; do
             stem="$errors/$(echo "$header" | tr / _)"
             echo "#include <$header>" >"$stem.in"
             files="$files $stem.in"
         done
         if [ -n "$header_cache" ] || [ $# -eq 1 ]; then
             for header in "$@"; do alone "$header"; done
         elif [ -n "$header_checker" ]; then
             "$header_checker" $files -- "$header_compiler" -std=c++17 $header_flags -x "$header_language" \
                 >/dev/null 2>&1 || for header in "$@"; do alone "$header"; done
         else
             "$header_compiler" -std=c++17 -fsyntax-only $header_flags -x "$header_language" $files \
                 >/dev/null 2>&1 || for header in "$@"; do alone "$header"; done
         fi' sh <"$list"
    echo "$name: $count headers${header_checker:+ (checked by $(basename "$header_checker"))}"
    if [ -s "$errors/failed.txt" ]; then
        while read -r header; do
            echo "--- $header"
            head -n 5 "$errors/$(echo "$header" | tr / _).log"
        done <"$errors/failed.txt"
        fail "$name: $(wc -l <"$errors/failed.txt") installed headers do not compile on their own"
    fi
}

step "compile each installed header alone with $header_cxx"
installed="$prefix/include/calvora"
(cd "$installed" && find . -path ./api -prune -o -type f -print | sed 's|^\./||' | sort) >"$work/headers.txt"
check_headers headers "$work/headers.txt" "$header_cxx" c++ "$cflags"
# The Objective-C interface's headers, with clang++ and the flags of calvora-api.pc.
if [ -f "$prefix/lib/pkgconfig/calvora-api.pc" ]; then
    [ -n "$objcxx" ] || fail "the Objective-C interface is installed, but no Objective-C++ compiler was given"
    (cd "$installed" && find api -type f | sort) >"$work/api-headers.txt"
    check_headers api-headers "$work/api-headers.txt" "$objcxx" objective-c++ "$(pkg-config --cflags calvora-api)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "the installed SDK builds and runs the sample ($SECONDS s)"
