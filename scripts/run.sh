#!/usr/bin/env bash
# Installs what building and running need, builds the program as it ships with every GPIB library it
# can load (the simulator, the "++" adapter, VXI-11) and decade-sim, and starts it (on the simulated
# decade unless KV_GPIB or KV_GPIB_ADAPTER is set). The tools of the tests stay with scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run
. scripts/release.sh
kv_configure_release build
cmake --build build -j "$(nproc)" --target Ohmstaffel kvsim-gpib kv-adapter-gpib kv-vxi11-gpib decade-sim
exec build/bin/Ohmstaffel "$@"
