#!/usr/bin/env bash
# Builds the Debian package ohmstaffel_<version>_<arch>.deb into build/ and prints its path.
# A build tree of its own (build-deb/), with Debian's hardening flags and only what the package holds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS=$(dpkg-buildflags --get CFLAGS) CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
    cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_UI=ON \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
# Standard output carries only the package's path.
cmake --build build-deb -j "${KV_JOBS:-$(nproc)}" --target ohmstaffel-package-parts >&2
mkdir -p build
rm -f build/ohmstaffel_*.deb
(cd build-deb && cpack -G DEB -B "$PWD/../build" >&2)
rm -rf build/_CPack_Packages
ls "$PWD"/build/ohmstaffel_*.deb
