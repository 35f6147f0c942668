#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it (on the simulated decade unless KV_GPIB is set).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
. scripts/release.sh
kv_configure_release build
cmake --build build -j "$(nproc)" --target Ohmstaffel decade-sim
exec build/bin/Ohmstaffel "$@"
