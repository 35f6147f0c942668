#!/usr/bin/env bash
# The tree scripts/run.sh builds on a machine with only what building and running need
# (scripts/setup.sh --run): no GoogleTest, no Google Benchmark, no X11 development files. It must
# configure, leave the tests out, and build with the program every GPIB library the program can load.
# run_configuration.sh SOURCE_DIR
set -euo pipefail
src=$1
tree=$(mktemp -d /tmp/run-configuration-XXXXXX)
trap 'rm -rf "$tree"' EXIT
if ! out=$(cmake -S "$src" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_UI=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON 2>&1); then
    echo "FAIL: the run configuration does not configure without the tests' packages:"
    echo "$out"
    exit 1
fi
status=0
if ! grep -q "GoogleTest missing: the tests and benchmarks are left out" <<<"$out"; then
    echo "FAIL: configuring does not say that the tests are left out"
    status=1
fi
if [ -e "$tree/CTestTestfile.cmake" ] || ninja -C "$tree" -t targets all | grep -q '_tests:'; then
    echo "FAIL: tests are configured although GoogleTest is missing"
    status=1
fi
# What building the program (and decade-sim) makes, without building it.
commands=$(ninja -C "$tree" -t commands Ohmstaffel decade-sim)
for lib in libkvsim-gpib.so libkv-adapter-gpib.so libkv-vxi11-gpib.so; do
    if ! grep -q -- "-o bin/$lib" <<<"$commands"; then
        echo "FAIL: building the program does not build bin/$lib, which it loads"
        status=1
    fi
done
grep -q -- "-o bin/decade-sim" <<<"$commands" || { echo "FAIL: decade-sim is not built"; status=1; }
[ $status -eq 0 ] && echo "the run configuration configures without the tests and builds every GPIB library"
exit $status
