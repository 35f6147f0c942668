#!/usr/bin/env bash
# The real program, started as the run command starts it, driven with real key presses and mouse
# clicks: search, choice, number of decades, send and read back, end. Needs an X display.
set -u
program=$1
out=${2:-.}
limit_ms=${3:-1500} # the first window must be up within this
log=$(mktemp)
trap 'rm -f "$log"' EXIT
fail() { echo "FAIL: $*"; kill "$pid" 2>/dev/null; exit 1; }

# Waits for a window whose title contains $1 and gives it the keyboard.
window() {
    local w=""
    for _ in $(seq 100); do
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$w" ] && break
        sleep 0.1
    done
    [ -n "$w" ] || fail "no window \"$1\""
    xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
    sleep 0.3
    echo "$w"
}

KV_SIM_DECADES=5/6 KV_SIM_LOG="$log" "$program" &
pid=$!
start=$(date +%s%N)
w=$(window "Suchlauf beendet")
took=$(( ($(date +%s%N) - start) / 1000000 ))
echo "first window after $took ms"
[ "$took" -le "$limit_ms" ] || fail "the program took $took ms to show its first window (limit $limit_ms ms)"
xdotool key Return
w=$(window "Dekade wählen")
xdotool key Return                      # the list's first item, chosen with Enter
w=$(window "Anzahl der Dekaden")
xdotool key Tab space                   # on to OK, pressed with the space bar
w=$(window "Widerstands-Dekade")
eval "$(xdotool getwindowgeometry --shell "$w")"
# Controls stand at their places in the panel file, below the menu bar.
menubar=$(( HEIGHT - 460 ))
xdotool mousemove --window "$w" 95 $(( menubar + 70 )) click --repeat 3 1
xdotool key ctrl+a
xdotool type --delay 50 "12a456"
xdotool mousemove --window "$w" 265 $(( menubar + 112 )) click 1
sleep 1.5
command -v import >/dev/null && import -window "$w" "$out/e2e-main.png" 2>/dev/null
xdotool mousemove --window "$w" 665 $(( menubar + 377 )) click 1
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end on the end control"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q 'ibwrt(0, "12A456\\r\\n", 8)' "$log" || fail "the decade never received 12A456: $(grep ibwrt "$log")"
last_read=$(grep '^ibrd' "$log" | tail -n 1)
echo "$last_read" | grep -q '"12A456\\r\\n"' || fail "the read back was not 12A456: $last_read"
echo "1 passed, 0 failed"
