#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its ratios. Pass a cycle count for the test run (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target driver_bench serial_bench app_bench
build-bench/bin/driver_bench
build-bench/bin/serial_bench
build-bench/bin/app_bench "${1:-10}"
cmake --build build-bench -j "$(nproc)" --target protokoll_bench
build-bench/bin/protokoll_bench
