#!/usr/bin/env bash
# The real program through the simulated VXI-11 gateway, driven with real key presses and mouse
# clicks: search, choice, send and read back, one step test, end. The same session runs once over the
# bundled simulator; the decade must receive the same bytes both ways. Once straight to the core
# channel's port with writes cut into pieces of 4 bytes, once through the gateway's portmapper. Last,
# a gateway that cannot be reached brings up the bus-card popup with one line on standard error.
set -u
program=$1
decade_sim=$2
. "$(dirname "$0")/session_lib.sh"
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; session_end' EXIT
window_tries=150

# Runs one operator session against whatever the environment names; $1 names it in messages, $2 is
# a file whose line count grows with every message to the decade.
session() {
    local name=$1 grows=$2
    "$program" 2>"$work/$name.err" &
    pid=$!
    start_up
    xdotool getwindowname "$main" >"$work/$name.title"
    enter 95 70 "12a456" Return
    xdotool mousemove --window "$main" 265 $(( menubar + 112 )) click 1   # send and read back
    sleep 1
    enter 100 270 "0" Return                                            # settle time
    enter 280 270 "0" Return                                            # dwell time
    xdotool mousemove --window "$main" 95 $(( menubar + 377 )) click 1    # one step test
    local before=-1 now
    for _ in $(seq 120); do
        sleep 0.5
        now=$(wc -l <"$grows")
        [ "$now" -eq "$before" ] && [ "$now" -gt 2 ] && break
        before=$now
    done
    xdotool mousemove --window "$main" 665 $(( menubar + 377 )) click 1   # end
    await_exit "$name: the program did not end on the end control" || fail "$name: exit status $?"
    pid=
}

sim_log="$work/sim.log"
touch "$sim_log"
KV_SIM_DECADES=5/6 KV_SIM_LOG="$sim_log" session bundled "$sim_log"
sed -n 's/^ibwrt([0-9]*, "\(.*\)", [0-9]*).*/\1/p' "$sim_log" >"$work/bundled.bytes"

for way in direct portmapper; do
    args=(--vxi11 --bus 5/6 --log "$work/$way.log")
    [ "$way" = direct ] && args+=(--max-recv 4)
    [ "$way" = portmapper ] && args+=(--portmapper 0)
    touch "$work/$way.log"
    "$decade_sim" "${args[@]}" >"$work/$way.where" 2>/dev/null &
    sim_pid=$!
    for _ in $(seq 50); do [ "$(grep -c . "$work/$way.where")" -ge $([ "$way" = direct ] && echo 1 || echo 2) ] && break; sleep 0.1; done
    where=$(head -n 1 "$work/$way.where")
    [ -n "$where" ] || fail "$way: decade-sim printed no port"
    if [ "$way" = portmapper ]; then
        pm=$(sed -n 's/^KV_VXI11_PORTMAPPER=\([0-9]*\).*/\1/p' "$work/$way.where")
        [ -n "$pm" ] || fail "decade-sim printed no portmapper port"
        (unset KV_GPIB; KV_GPIB_ADAPTER=vxi11:127.0.0.1 KV_VXI11_PORTMAPPER=$pm session "$way" "$work/$way.log")
    else
        (unset KV_GPIB; KV_GPIB_ADAPTER="$where" session "$way" "$work/$way.log")
    fi
    kill $sim_pid; wait $sim_pid 2>/dev/null; sim_pid=
    sed -n 's/^data 5 "\(.*\)"$/\1/p' "$work/$way.log" >"$work/$way.bytes"
    grep -q "IEC-BUS über LAN 127.0.0.1\]" "$work/$way.title" || fail "$way: title $(cat "$work/$way.title")"
    grep -q '^12A456\\r\\n$' "$work/$way.bytes" || fail "$way: the decade never received 12A456"
    steps=$(wc -l <"$work/$way.bytes")
    [ "$steps" -gt 10 ] || fail "$way: only $steps messages reached the decade"
    diff "$work/bundled.bytes" "$work/$way.bytes" >"$work/diff" ||
        fail "$way: other bytes than with the bundled simulator: $(head -n 5 "$work/diff")"
    [ -s "$work/$way.err" ] && fail "$way: the program said: $(cat "$work/$way.err")"
    if [ "$way" = direct ]; then
        grep -q '^device_write 4$' "$work/$way.log" || fail "direct: no write was cut at 4 bytes"
    fi
    echo "$way: $steps messages, the same as with the bundled simulator"
done

# A gateway port that was just given up: the bus-card popup, one clear line, no long wait.
"$decade_sim" --vxi11 >"$work/gone.where" 2>/dev/null &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/gone.where" ] && break; sleep 0.1; done
kill $sim_pid; wait $sim_pid 2>/dev/null; sim_pid=
gone=$(head -n 1 "$work/gone.where")
[ -n "$gone" ] || fail "decade-sim printed no port"
start=$(date +%s)
(unset KV_GPIB; KV_GPIB_ADAPTER="$gone" exec "$program" 2>"$work/bad.err") &
pid=$!
w=$(window "IEC-Bus Status")
xdotool key Return
await_exit "$gone: the program did not end after the popup"
pid=
took=$(( $(date +%s) - start ))
[ "$took" -le 10 ] || fail "$gone: $took s"
[ "$(grep -c . "$work/bad.err")" -eq 1 ] || fail "$gone: not one line: $(cat "$work/bad.err")"
grep -qF "(Connection refused)" "$work/bad.err" || fail "$gone: $(cat "$work/bad.err")"
echo "unreachable gateway: popup and \"$(cat "$work/bad.err")\""
echo "1 passed, 0 failed"
