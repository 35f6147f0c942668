#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need. Quick when all are there.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang clang-format googletest libgtest-dev libgmock-dev
      libbenchmark-dev qt6-base-dev libgl-dev libx11-dev libxtst-dev xvfb xdotool x11-apps x11-utils fonts-dejavu-core)
# The fuzz targets (scripts/fuzz.sh): the libFuzzer and sanitizer run-times and the coverage tools of
# the distribution's clang.
pkgs+=(libclang-rt-dev llvm)
# ONC RPC for the VXI-11 library: libtirpc and rpcgen.
pkgs+=(libtirpc-dev rpcsvc-proto)
# The Debian package: dpkg-shlibdeps and file for its dependencies, and the checkers of the test command.
pkgs+=(dpkg-dev file lintian desktop-file-utils appstream)
# The results file opened as German spreadsheets open it (headless LibreOffice Calc).
pkgs+=(libreoffice-calc-nogui)
# Pictures of the real program with its title bar: a small window manager, and xwd's format to PNG.
pkgs+=(twm netpbm)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
