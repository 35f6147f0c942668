#!/usr/bin/env bash
# Builds the Debian package ohmstaffel_<version>_<arch>.deb into build/ and prints its path.
# The tree is KV_PACKAGE_TREE (default build-deb/); the test command passes its own normal tree, so the
# package it checks is made of the very build its tests ran on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
. scripts/release.sh
tree=${KV_PACKAGE_TREE:-build-deb}
kv_configure_release "$tree"
# Standard output carries only the package's path.
cmake --build "$tree" -j "${KV_JOBS:-$(nproc)}" --target ohmstaffel-package-parts >&2
mkdir -p build
rm -f build/ohmstaffel_*.deb
(cd "$tree" && cpack -G DEB -B "$OLDPWD/build" >&2)
rm -rf build/_CPack_Packages
ls "$PWD"/build/ohmstaffel_*.deb
