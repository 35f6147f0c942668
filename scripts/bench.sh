#!/usr/bin/env bash
# Builds and runs the benchmarks. Every figure is one line "ratio NAME VALUE (goal OP GOAL)"; at the
# end all of them are listed again, and the script fails if a goal is missed or a benchmark could not
# run. Pass a cycle count for the test run with 0.1 s waits (default 3, about 4 s per cycle).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
. scripts/release.sh
kv_configure_release build-bench -DKV_BUILD_TESTS=ON || exit 1
cmake --build build-bench -j "$(nproc)" --target driver_bench serial_bench adapter_bench vxi11_bench meter_bench app_bench startup_bench \
    minimal_qt Ohmstaffel protokoll_bench ui_bench fehlerbild_bench || exit 1
bin=build-bench/bin
log=$(mktemp)
# The benchmarks' plans are not the user's to remember.
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -f "$log"; rm -rf "$XDG_CONFIG_HOME"' EXIT
failed=0
run() {
    echo "== $1"
    "${@:2}" 2>&1 | grep -v -e "^QStandardPaths:" -e "does not support raise" | tee -a "$log"
    local status=${PIPESTATUS[0]}
    # 3: it ran, and its lines say which goal it missed
    if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
        echo "bench: $1 could not run (exit $status)" | tee -a "$log"
        failed=1
    fi
}
run driver "$bin/driver_bench"
run serial "$bin/serial_bench"
run adapter "$bin/adapter_bench"
run vxi11 "$bin/vxi11_bench"
run meter "$bin/meter_bench"
run program "$bin/app_bench" "${1:-3}"
run results-file "$bin/protokoll_bench"
run fault-picture "$bin/fehlerbild_bench"
run start-up tests/e2e/with_xvfb.sh "$bin/startup_bench" "$bin/Ohmstaffel" "$bin/minimal_qt"
run keys-and-idle tests/e2e/with_xvfb.sh "$bin/ui_bench"
echo "== all figures"
grep -e "^ratio " -e "^skipped: " "$log"
awk '/^ratio / {
        goal = $6; sub(/\)$/, "", goal)
        ok = ($5 == "<=") ? ($3 + 0 <= goal + 0) : ($3 + 0 >= goal + 0)
        if (!ok) { print "missed: " $2 " " $3 " (goal " $5 " " goal ")"; missed = 1 }
     }
     END { exit missed }' "$log" || failed=1
[ $failed -eq 0 ] && echo "bench: every goal met"
exit $failed
