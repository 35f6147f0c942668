#!/usr/bin/env bash
# Installs the Debian packages the program needs. Quick when all are there.
#   scripts/setup.sh --run   what building and running the program need (scripts/run.sh)
#   scripts/setup.sh         that and what the tests, benchmarks, fuzzing and the package need
set -euo pipefail
case "${1:-}" in
--run) part=run ;;
"") part=all ;;
*)
    echo "setup: unknown argument \"$1\"; use --run for what building and running need, nothing for everything" >&2
    exit 2
    ;;
esac
# Building and running: compiler, CMake, Ninja, Qt 6, ONC RPC for the VXI-11 library (libtirpc and
# rpcgen), dpkg-buildflags for the shipped build's flags, and a font with umlauts.
pkgs=(cmake ninja-build g++ qt6-base-dev libgl-dev libtirpc-dev rpcsvc-proto dpkg-dev fonts-dejavu-core)
if [ $part = all ]; then
    # The tests and benchmarks, and the real-X sessions and benchmarks.
    pkgs+=(clang clang-format googletest libgtest-dev libgmock-dev libbenchmark-dev
           libx11-dev libxtst-dev xvfb xdotool x11-apps x11-utils)
    # The VXI-11 benchmark's peer, Debian's VXI-11 client (the benchmark only).
    pkgs+=(liblxi-dev)
    # The fuzz targets (scripts/fuzz.sh): the libFuzzer and sanitizer run-times and the coverage tools of
    # the distribution's clang.
    pkgs+=(libclang-rt-dev llvm)
    # The Debian package: file for its dependencies, and the checkers of the test command.
    pkgs+=(file lintian desktop-file-utils appstream)
    # The results file opened as German spreadsheets open it (headless LibreOffice Calc).
    pkgs+=(libreoffice-calc-nogui)
    # Pictures of the real program with its title bar: a small window manager, and xwd's format to PNG.
    pkgs+=(twm netpbm)
fi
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
