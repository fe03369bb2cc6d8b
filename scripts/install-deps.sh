#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Does nothing when all of them are present; refreshes the package lists only when
# something has to be installed.
set -euo pipefail

packages=(
    # toolchain (mold: the faster linker the test tree picks when found)
    cmake ninja-build ccache g++ pkg-config mold
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # libraries
    libspdlog-dev libfmt-dev libutfcpp-dev zlib1g-dev libssl-dev libopencv-dev
    libpng-dev libjpeg-dev libcharls-dev rapidjson-dev libcurl4-openssl-dev
    # OpenCV's network reader and pose solver (the neural-network filters)
    libopencv-dnn-dev libopencv-calib3d-dev
    # Avahi's DNS-SD compatibility library (the network camera scanner; its header is the
    # oracle of the "bonjour" error texts)
    libavahi-compat-libdnssd-dev libavahi-client-dev
    # the private DNS-SD daemon of the discovery tests, with its bus, its publishing and
    # browsing tools and the loopback set-up inside a network namespace (never the system
    # service: see the service guard below)
    avahi-daemon avahi-utils dbus-daemon iproute2
    # jsmn (header only): the JSON tokenizer of the accessory packet protocol
    libjsmn-dev
    # minizip: the accessory camera's calibration archive, read in memory; zip and unzip make
    # and check the archives of its tests
    libminizip-dev zip unzip
    # libzmq with its C++ binding (header only): the device wrapper's in-process message loops
    libzmq3-dev cppzmq-dev
    # peers the tests start on loopback
    openssl
    # TLS front of the simulated network camera (OPENSSL-LISTEN on loopback)
    socat
    # FTP peer of the import tests (vsftpd, started by the test fixture)
    vsftpd
    # SFTP peer of the import tests (sshd, started by the test fixture; never the system service)
    openssh-server
    # HTTP(S) peer of the import tests (a python3 standard-library server), the oracle of the
    # system image tests, and ssh-keygen
    python3 openssh-client
    # the anchor of the transfer benchmarks
    curl
    # djpeg, an ordinary JPEG decoder for the radiometric JPEG tests
    libjpeg-turbo-progs
    # Pillow for Debian's python3: an ordinary EXIF and PNG reader and writer for the file-format tests
    python3-pil
    # OpenGL ES through EGL on Mesa (llvmpipe, surfaceless display) for the GL buffers and contexts
    libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
    # SDL2, opened at run time by the display wrapper (headers for its tests; never linked)
    libsdl2-2.0-0 libsdl2-dev
    # a virtual X display for trying OpenCV's window (the display filter's fallback) by hand
    xvfb xauth
    # the Objective-C interface (api/): clang for Objective-C++, GNUstep's Foundation, the
    # blocks runtime and GCC's Objective-C runtime headers
    clang libgnustep-base-dev libblocksruntime-dev libobjc-12-dev
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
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
