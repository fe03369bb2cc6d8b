#!/usr/bin/env bash
# Installs the Debian packages of the build, the tests and the benchmarks.
#
#   bash scripts/install-deps.sh            everything scripts/test.sh needs
#   bash scripts/install-deps.sh --sample   only what building the library and running the
#                                           samples need (scripts/sample.sh)
#
# One dpkg query checks them all; nothing happens when every package is present. The package
# lists are refreshed only when something has to be installed.
set -euo pipefail

case "${1:-}" in
    "") sample_only=false ;;
    --sample) sample_only=true ;;
    *) echo "usage: install-deps.sh [--sample]" >&2; exit 2 ;;
esac

# What configuring and building the library and the sample programs need, and what they load
# when they run (the run-time libraries come with their -dev packages).
sample_packages=(
    # toolchain; python3 is found by the configuration
    cmake ninja-build g++ pkg-config python3
    # libraries
    libspdlog-dev libfmt-dev libutfcpp-dev zlib1g-dev libssl-dev libopencv-dev
    libpng-dev libjpeg-dev libcharls-dev rapidjson-dev libcurl4-openssl-dev
    # OpenCV's network reader and pose solver (the neural-network filters)
    libopencv-dnn-dev libopencv-calib3d-dev
    # Avahi's DNS-SD compatibility library and its client (the network camera scanner)
    libavahi-compat-libdnssd-dev libavahi-client-dev
    # jsmn (header only): the JSON tokenizer of the accessory packet protocol
    libjsmn-dev
    # minizip: the accessory camera's calibration archive, read in memory
    libminizip-dev
    # libzmq with its C++ binding (header only): the device wrapper's in-process message loops
    libzmq3-dev cppzmq-dev
    # OpenGL ES and EGL, which the library links (the samples colour on the CPU)
    libegl-dev libgles-dev
)

# What the tests and the benchmarks add.
test_packages=(
    # the compiler cache and the faster linker that the test tree picks when found
    ccache mold
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # Avahi's DNS-SD header is also the oracle of the "bonjour" error texts; the private DNS-SD
    # daemon of the discovery tests, with its bus, its publishing and browsing tools and the
    # loopback set-up inside a network namespace (never the system service: see the service
    # guard below)
    avahi-daemon avahi-utils dbus-daemon iproute2
    # zip and unzip make and check the calibration archives of the accessory camera's tests
    zip unzip
    # peers the tests start on loopback
    openssl
    # TLS front of the simulated network camera (OPENSSL-LISTEN on loopback)
    socat
    # FTP peer of the import tests (vsftpd, started by the test fixture)
    vsftpd
    # SFTP peer of the import tests (sshd, started by the test fixture; never the system service)
    openssh-server
    # ssh-keygen (python3, above, runs the HTTP(S) peer of the import tests and the oracle of the
    # system image tests)
    openssh-client
    # the anchor of the transfer benchmarks
    curl
    # djpeg, an ordinary JPEG decoder for the radiometric JPEG tests
    libjpeg-turbo-progs
    # Pillow for Debian's python3: an ordinary EXIF and PNG reader and writer for the file-format tests
    python3-pil
    # OpenGL ES through EGL on Mesa (llvmpipe, surfaceless display) for the GL buffers and contexts
    libegl-mesa0 libgl1-mesa-dri
    # SDL2, opened at run time by the display wrapper (headers for its tests; never linked)
    libsdl2-2.0-0 libsdl2-dev
    # a virtual X display for trying OpenCV's window (the display filter's fallback) by hand
    xvfb xauth
    # the Objective-C interface (api/): clang for Objective-C++, GNUstep's Foundation, the
    # blocks runtime and GCC's Objective-C runtime headers
    clang libgnustep-base-dev libblocksruntime-dev libobjc-12-dev
    # clang-check: the install test's syntax check of the installed headers, many of them in one
    # process (without it, the compiler checks them, one compiler process a header)
    clang-tools
)

packages=("${sample_packages[@]}")
if [ "$sample_only" = false ]; then
    packages+=("${test_packages[@]}")
fi

# One query for every package: the installed ones answer "ii"; one that dpkg does not know
# answers nothing (and makes the query's status 1).
installed="$(dpkg-query -W -f='${db:Status-Abbrev}|${Package}\n' "${packages[@]}" 2>/dev/null || true)"
declare -A present=()
while IFS='|' read -r status package; do
    if [[ "$status" == ii* ]]; then
        present["${package%%:*}"]=1
    fi
done <<<"$installed"
missing=()
for package in "${packages[@]}"; do
    if [ -z "${present[$package]:-}" ]; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q

# No package may start its service while installing: the system's DNS-SD daemon must never run
# on the machine's network. A policy the machine already had stays; ours is removed afterwards.
policy=/usr/sbin/policy-rc.d
own_policy=false
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=true
fi
remove_own_policy() {
    if [ "$own_policy" = true ]; then
        $SUDO rm -f "$policy"
    fi
}
trap remove_own_policy EXIT

$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
