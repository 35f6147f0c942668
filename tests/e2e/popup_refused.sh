#!/usr/bin/env bash
# The real program with a panel file whose select popup nobody can answer (every control dimmed): after
# the bus search it stops with one line naming the panel, rather than wait with no window up.
# Needs an X display.
set -u
program=$1
. "$(dirname "$0")/session_lib.sh"
dir=$work

cp "$program" "$dir/Ohmstaffel"
sed -E 's/"name": "SELECT_(LISTE|OK|CANCEL)",/&"dimmed": true, /' "$(dirname "$program")/Ohmstaffel.uir" \
    >"$dir/Ohmstaffel.uir"
[ "$(grep -c 'SELECT_[A-Z]*","dimmed": true' "$dir/Ohmstaffel.uir")" = 3 ] || fail "the panel file was not changed"
KV_GPIB="$(dirname "$program")/libkvsim-gpib.so" "$dir/Ohmstaffel" 2>"$dir/err" &
pid=$!

w=$(window "Suchlauf beendet") || fail "no search popup"
xdotool key Return
await_exit "the program still waits, with no popup it could show"
status=$?
[ "$status" -ne 0 ] || fail "the program ended with 0"
line="ui: $dir/Ohmstaffel.uir: panel \"SELECT\" has no usable button or input with a callback: it cannot be a popup"
grep -qxF "$line" "$dir/err" || fail "no line \"$line\" in: $(cat "$dir/err")"
echo "refused: $line"
