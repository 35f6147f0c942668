#!/usr/bin/env bash
# The real program with recording switched on by KV_PROTOKOLL, driven with real key presses and mouse
# clicks through a test run; then the file is checked against the simulator's call log. Needs an X display.
set -u
program=$1
log=$(mktemp)
dir=$(mktemp -d)
file="$dir/lauf.csv"
trap 'rm -rf "$log" "$dir"' EXIT
fail() {
    echo "FAIL: $*"
    kill "$pid" 2>/dev/null
    exit 1
}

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

# Types a number into the numeric input whose middle is at x, y and commits it by leaving it.
number() {
    xdotool mousemove --window "$w" "$1" $((menubar + $2)) click --repeat 3 1
    xdotool key ctrl+a
    xdotool type --delay 50 "$3"
    xdotool key Tab
    sleep 0.2
}

KV_SIM_DECADES=5/6 KV_SIM_LOG="$log" KV_PROTOKOLL="$file" "$program" &
pid=$!
w=$(window "Suchlauf beendet")
xdotool key Return
w=$(window "Dekade wählen")
xdotool key Return
w=$(window "Anzahl der Dekaden")
xdotool key Tab space
w=$(window "Widerstands-Dekade")
eval "$(xdotool getwindowgeometry --shell "$w")"
menubar=$((HEIGHT - 460))
number 100 270 0 # settle time
number 280 270 0 # dwell time
xdotool mousemove --window "$w" 95 $((menubar + 377)) click 1 # Testlauf
for _ in $(seq 100); do
    grep -q "Zusammenfassung" "$file" 2>/dev/null && break
    sleep 0.1
done
grep -q "Zusammenfassung" "$file" 2>/dev/null || fail "no summary row in $file: $(cat "$file" 2>/dev/null)"
xdotool mousemove --window "$w" 665 $((menubar + 377)) click 1 # Ende
for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end on the end control"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

[ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = "efbbbf" ] || fail "no byte-order mark"
header=$(head -n 1 "$file" | tail -c +4 | tr -d '\r')
[[ "$header" == "Zeit;Aktivität;Testart;Zyklus;Schritt;Einstellung gesendet;"* ]] || fail "header: $header"
[ "$(grep -c '^' "$file")" -eq "$(grep -c $'\r$' "$file")" ] || fail "a line without CR LF"
# The settings of the step rows, in order, against what the decade received.
rows=$(grep ';Testlauf;1;' "$file" | grep -v Zusammenfassung | cut -d ';' -f 6)
sent=$(grep '^ibwrt' "$log" | sed 's/^ibwrt([0-9]*, "\([^\\]*\)\\r\\n".*/\1/')
[ -n "$rows" ] || fail "no step rows: $(cat "$file")"
[ "$rows" = "$sent" ] || fail "rows and writes differ: rows [$rows] writes [$sent]"
bad=$(grep ';Testlauf;1;' "$file" | grep -v Zusammenfassung | grep -vc ';gleich;')
[ "$bad" -eq 0 ] || fail "$bad rows not \"gleich\""
summary=$(grep Zusammenfassung "$file")
echo "$summary" | grep -q ';alle Zyklen durchlaufen'$'\r''$' || fail "summary: $summary"
echo "$summary" | grep -qE ';[0-9]+,[0-9]{3};' || fail "no duration with a decimal comma: $summary"
echo "$(grep -c '^' "$file") lines recorded; the last: $summary"
echo "1 passed, 0 failed"
