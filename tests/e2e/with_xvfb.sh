#!/usr/bin/env bash
# Runs a command on a private Xvfb display and stops the server afterwards.
set -u
# The server picks a free display itself and names it once it takes connections: other test runs on
# the same machine start servers of their own at the same time, and a guessed number can be theirs.
# No reset when the last client leaves: while the server resets it refuses connections, and a program
# started right after another one ended could not open the display (about 1 in 500 connections).
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset 3>"$ready" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 100); do
    [ -s "$ready" ] && break
    kill -0 $xvfb 2>/dev/null || { echo "FAIL: Xvfb did not start"; exit 1; }
    sleep 0.05
done
number=$(tr -dc '0-9' <"$ready")
[ -n "$number" ] || { echo "FAIL: Xvfb named no display"; exit 1; }
# The sanitizer build's leak list, with what only a real X server leaves behind.
here=$(cd "$(dirname "$0")" && pwd)
suppressions=$(mktemp)
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$ready" "$suppressions"' EXIT
cat "$here/../lsan.supp" "$here/lsan-x11.supp" >"$suppressions"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$suppressions:print_suppressions=0"
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
