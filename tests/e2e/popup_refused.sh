#!/usr/bin/env bash
# The real program with a panel file whose select popup nobody can answer (every control dimmed): after
# the bus search it stops with one line naming the panel, rather than wait with no window up.
# Needs an X display.
set -u
program=$1
dir=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp "$program" "$dir/Ohmstaffel"
sed -E 's/"name": "SELECT_(LISTE|OK|CANCEL)",/&"dimmed": true, /' "$(dirname "$program")/Ohmstaffel.uir" \
    >"$dir/Ohmstaffel.uir"
[ "$(grep -c 'SELECT_[A-Z]*","dimmed": true' "$dir/Ohmstaffel.uir")" = 3 ] || fail "the panel file was not changed"
KV_GPIB="$(dirname "$program")/libkvsim-gpib.so" "$dir/Ohmstaffel" 2>"$dir/err" &
pid=$!

w=""
for _ in $(seq 100); do
    w=$(xdotool search --onlyvisible --name "Suchlauf beendet" 2>/dev/null | head -n 1)
    [ -n "$w" ] && break
    sleep 0.1
done
[ -n "$w" ] || fail "no search popup"
xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
sleep 0.3
xdotool key Return
for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program still waits, with no popup it could show"
wait "$pid"
status=$?
[ "$status" -ne 0 ] || fail "the program ended with 0"
line="ui: $dir/Ohmstaffel.uir: panel \"SELECT\" has no usable button or input with a callback: it cannot be a popup"
grep -qxF "$line" "$dir/err" || fail "no line \"$line\" in: $(cat "$dir/err")"
echo "refused: $line"
