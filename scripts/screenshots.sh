#!/usr/bin/env bash
# Starts the real run-time under Xvfb and saves a picture of each panel into build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
. scripts/release.sh
kv_configure_release build -DKV_BUILD_TESTS=ON # the tree the test command builds: the program as it ships
cmake --build build -j "$(nproc)" --target screenshot_tests Ohmstaffel
tests/e2e/with_xvfb.sh env KV_TEST_REAL_DISPLAY=1 build/bin/screenshot_tests
ls build/screenshots/
