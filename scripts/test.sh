#!/usr/bin/env bash
# Installs what is needed, builds the program as it ships (build/: Release with the package's flags)
# and a sanitizer build (build-asan/), runs every test in both, then packages and checks the tested
# tree and fuzzes. The kernel log must name no crashed process afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
. scripts/release.sh
jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
status=0
# Leaks inside system libraries that the program cannot free are named in this list.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
kernel_log_lines=$(dmesg 2>/dev/null | wc -l || echo 0)
for kind in release asan; do
    if [ $kind = release ]; then
        dir=build
        kv_configure_release "$dir" -DKV_WERROR=$werror -DKV_BUILD_TESTS=ON
    else
        dir=build-asan
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=$werror -DKV_BUILD_UI=ON -DKV_BUILD_TESTS=ON \
            -DKV_SANITIZE=ON >/dev/null
    fi
    echo "== build ($kind: $(grep -E '^CMAKE_BUILD_TYPE:' "$dir/CMakeCache.txt" | cut -d= -f2))"
    cmake --build "$dir" -j "$jobs"
    echo "== tests ($kind build)"
    rm -f "$dir/spreadsheet-cells.txt"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
    # What the spreadsheet check saw, shown also when it passed.
    [ -f "$dir/spreadsheet-cells.txt" ] && cat "$dir/spreadsheet-cells.txt"
done
echo "== Debian package (made of the tested tree build/)"
KV_PACKAGE_TREE=build packaging/check-package.sh || status=1
echo "== fuzzing the serial link, the GPIB replies and the panel file"
scripts/fuzz.sh || status=1
echo "== kernel log"
if dmesg >/dev/null 2>&1; then
    crashes=$(dmesg | tail -n +$((kernel_log_lines + 1)) | grep -E 'segfault at|general protection|trap (divide|invalid)' || true)
    if [ -n "$crashes" ]; then
        echo "FAIL: the kernel log names crashed processes:"
        echo "$crashes"
        status=1
    else
        echo "kernel log: no crashed process"
    fi
else
    echo "kernel log: not readable here, not checked"
fi
exit $status
