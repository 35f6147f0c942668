#!/usr/bin/env bash
# The real program over the simulated "++" adapter, driven with real key presses and mouse clicks:
# search, choice, send and read back, one step test, end. The same session runs once over the bundled
# simulator; the decade must receive the same bytes both ways. Last, a bad adapter setting must bring
# up the bus-card popup with one line on standard error. Needs an X display.
set -u
program=$1
decade_sim=$2
work=$(mktemp -d)
mkdir -m 700 "$work/xdg" && export XDG_RUNTIME_DIR="$work/xdg" # so Qt says nothing on standard error
trap 'kill $sim_pid 2>/dev/null; rm -rf "$work"' EXIT
sim_pid=
pid=
fail() { echo "FAIL: $*"; [ -n "$pid" ] && kill "$pid" 2>/dev/null; exit 1; }

# Waits for a window whose title contains $1 and gives it the keyboard.
window() {
    local w=""
    for _ in $(seq 150); do
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$w" ] && break
        sleep 0.1
    done
    [ -n "$w" ] || fail "no window \"$1\""
    xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
    sleep 0.3
    echo "$w"
}

# Types $3 into the input at panel place ($1, $2) and commits it with Enter.
enter() {
    xdotool mousemove --window "$w" "$1" $(( menubar + $2 )) click --repeat 3 1
    xdotool key ctrl+a
    xdotool type --delay 30 "$3"
    xdotool key Return
}

# Runs one operator session against whatever the environment names; $1 names it in messages, $2 is
# a file whose line count grows with every message to the decade.
session() {
    local name=$1 grows=$2
    "$program" 2>"$work/$name.err" &
    pid=$!
    w=$(window "Suchlauf beendet")
    xdotool key Return
    w=$(window "Dekade wählen")
    xdotool key Return
    w=$(window "Anzahl der Dekaden")
    xdotool key Tab space
    w=$(window "Widerstands-Dekade")
    xdotool getwindowname "$w" >"$work/$name.title"
    eval "$(xdotool getwindowgeometry --shell "$w")"
    menubar=$(( HEIGHT - 460 ))
    enter 95 70 "12a456"
    xdotool mousemove --window "$w" 265 $(( menubar + 112 )) click 1   # send and read back
    sleep 1
    enter 100 270 "0"                                                   # settle time
    enter 280 270 "0"                                                   # dwell time
    xdotool mousemove --window "$w" 95 $(( menubar + 377 )) click 1    # one step test
    # The test has ended when nothing more reaches the decade for a while.
    local before=-1 now
    for _ in $(seq 120); do
        sleep 0.5
        now=$(wc -l <"$grows")
        [ "$now" -eq "$before" ] && [ "$now" -gt 2 ] && break
        before=$now
    done
    xdotool mousemove --window "$w" 665 $(( menubar + 377 )) click 1   # end
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "$name: the program did not end on the end control"
    wait "$pid" || fail "$name: exit status $?"
    pid=
}

# The bytes of every message the decade received, one per line.
sim_log="$work/sim.log"
touch "$sim_log"
KV_SIM_DECADES=5/6 KV_SIM_LOG="$sim_log" session bundled "$sim_log"
sed -n 's/^ibwrt([0-9]*, "\(.*\)", [0-9]*).*/\1/p' "$sim_log" >"$work/bundled.bytes"
grep -q 'SIMULIERTER' "$work/bundled.title" || fail "bundled: title $(cat "$work/bundled.title")"

for family in classic open; do
    args=(--adapter "$family" --bus 5/6 --log "$work/$family.log")
    [ "$family" = open ] && args+=(--tcp 0)   # the open firmware over TCP, the classic one on a pty
    touch "$work/$family.log"
    "$decade_sim" "${args[@]}" >"$work/$family.where" 2>/dev/null &
    sim_pid=$!
    for _ in $(seq 50); do [ -s "$work/$family.where" ] && break; sleep 0.1; done
    where=$(head -n 1 "$work/$family.where")
    [ -n "$where" ] || fail "$family: decade-sim printed no path or port"
    (unset KV_GPIB; KV_GPIB_ADAPTER="$where" session "$family" "$work/$family.log")
    kill $sim_pid; wait $sim_pid 2>/dev/null; sim_pid=
    sed -n 's/^data 5 "\(.*\)"$/\1/p' "$work/$family.log" >"$work/$family.bytes"
    grep -q "Adapter $where" "$work/$family.title" || fail "$family: title $(cat "$work/$family.title")"
    grep -q '^12A456\\r\\n$' "$work/$family.bytes" || fail "$family: the decade never received 12A456"
    steps=$(wc -l <"$work/$family.bytes")
    [ "$steps" -gt 10 ] || fail "$family: only $steps messages reached the decade"
    diff "$work/bundled.bytes" "$work/$family.bytes" >"$work/diff" ||
        fail "$family: other bytes than with the bundled simulator: $(head -n 5 "$work/diff")"
    [ -s "$work/$family.err" ] && fail "$family: the program said: $(cat "$work/$family.err")"
    echo "$family: $steps messages, the same as with the bundled simulator"
done

# Bad adapters: the bus-card popup, one clear line, no long wait. A port nobody listens on, and a
# "modem" that answers OK to everything.
"$decade_sim" --adapter open --tcp 0 >"$work/gone.where" 2>/dev/null &   # a port that was just given up
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/gone.where" ] && break; sleep 0.1; done
kill $sim_pid; wait $sim_pid 2>/dev/null
refused=$(sed -n 's/^tcp:127.0.0.1://p' "$work/gone.where")
[ -n "$refused" ] || fail "decade-sim printed no port"
"$decade_sim" --adapter classic --version OK >"$work/modem.where" 2>/dev/null &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/modem.where" ] && break; sleep 0.1; done
modem=$(head -n 1 "$work/modem.where")
bad() {
    local setting=$1 said=$2
    local start
    start=$(date +%s)
    (unset KV_GPIB; KV_GPIB_ADAPTER="$setting" exec "$program" 2>"$work/bad.err") &
    pid=$!
    w=$(window "IEC-Bus Status")
    xdotool key Return
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "$setting: the program did not end after the popup"
    wait "$pid"
    pid=
    local took=$(( $(date +%s) - start ))
    [ "$took" -le 10 ] || fail "$setting: $took s"
    [ "$(grep -c . "$work/bad.err")" -eq 1 ] || fail "$setting: not one line: $(cat "$work/bad.err")"
    grep -qF "$said" "$work/bad.err" || fail "$setting: $(cat "$work/bad.err")"
    echo "bad adapter: popup and \"$(cat "$work/bad.err")\""
}
bad /dev/kv-no-such-adapter "KV_GPIB_ADAPTER=/dev/kv-no-such-adapter: no such serial device"
bad "tcp:127.0.0.1:$refused" "tcp:127.0.0.1:$refused: cannot connect (Connection refused)"
bad "$modem" "$modem: no \"++\" GPIB adapter answers there (++ver answered \"OK\")"
kill $sim_pid; wait $sim_pid 2>/dev/null; sim_pid=
echo "1 passed, 0 failed"
