#!/usr/bin/env bash
# Installs what is needed, builds the normal and the sanitizer build, and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
status=0
# Leaks inside system libraries that the program cannot free are named in this list.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for kind in normal asan; do
    dir=build
    extra=()
    if [ $kind = asan ]; then
        dir=build-asan
        extra=(-DKV_SANITIZE=ON)
    fi
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=$werror -DKV_BUILD_UI=ON "${extra[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs"
    echo "== tests ($kind build)"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
done
echo "== Debian package"
packaging/check-package.sh || status=1
echo "== fuzzing the serial link, the GPIB replies and the panel file"
scripts/fuzz.sh || status=1
exit $status
