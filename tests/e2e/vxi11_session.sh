#!/usr/bin/env bash
# The real program through the simulated VXI-11 gateway, driven with real key presses and mouse
# clicks: search, choice, send and read back, one step test, end. The same session runs once over the
# bundled simulator; the decade must receive the same bytes both ways. Once straight to the core
# channel's port with writes cut into pieces of 4 bytes, once through the gateway's portmapper. Then
# a gateway with no such interface and one that cannot be reached each bring up the bus-card popup
# with one line on standard error. Last, a gateway that answers each call late: the search shows its
# window, whose picture goes to $3, and Esc ends the search with the listeners found so far; SIGTERM
# then ends the program.
set -u
program=$1
decade_sim=$2
out=${3:-.}
. "$(dirname "$0")/session_lib.sh"

bundled_session
for way in direct portmapper; do
    args=(--vxi11 --bus 5/6 --log "$work/$way.log")
    [ "$way" = direct ] && args+=(--max-recv 4)
    [ "$way" = portmapper ] && args+=(--portmapper 0)
    touch "$work/$way.log"
    sim_start "$work/$way.where" "$([ "$way" = direct ] && echo 1 || echo 2)" "${args[@]}"
    where=$(head -n 1 "$work/$way.where")
    [ -n "$where" ] || fail "$way: decade-sim printed no port"
    if [ "$way" = portmapper ]; then
        pm=$(sed -n 's/^KV_VXI11_PORTMAPPER=\([0-9]*\).*/\1/p' "$work/$way.where")
        [ -n "$pm" ] || fail "decade-sim printed no portmapper port"
        (unset KV_GPIB; KV_GPIB_ADAPTER=vxi11:127.0.0.1 KV_VXI11_PORTMAPPER=$pm bus_session "$way" "$work/$way.log")
    else
        (unset KV_GPIB; KV_GPIB_ADAPTER="$where" bus_session "$way" "$work/$way.log")
    fi
    sim_stop
    grep -q "IEC-BUS über LAN 127.0.0.1\]" "$work/$way.title" || fail "$way: title $(cat "$work/$way.title")"
    if [ "$way" = direct ]; then
        grep -q '^device_write 4$' "$work/$way.log" || fail "direct: no write was cut at 4 bytes"
    fi
    same_as_bundled "$way"
done

# A running gateway named with an interface it does not have: the popup, and the gateway's error.
sim_start "$work/interface.where" 1 --vxi11
refused_setting "$(head -n 1 "$work/interface.where")/gpib7" \
    'refuses a link to "gpib7": device not accessible (VXI-11 error 3)' "wrong interface name"
sim_stop

# A gateway port that was just given up: the bus-card popup, one clear line, no long wait.
sim_start "$work/gone.where" 1 --vxi11
sim_stop
gone=$(head -n 1 "$work/gone.where")
[ -n "$gone" ] || fail "decade-sim printed no port"
refused_setting "$gone" "(Connection refused)" "unreachable gateway"

# Every reply 300 ms late: three calls to an address, about 28 s for the whole bus. After about a
# second the search shows which address it searches, with "Abbrechen"; Esc ends it after that address
# with the listener at 1 found, and the one at 30 never searched.
window_manager DecorateTransients
sim_start "$work/slow.where" 1 --vxi11 --bus 1/6,30/6 --slow 300 --log "$work/slow.log"
slow=$(head -n 1 "$work/slow.where")
[ -n "$slow" ] || fail "decade-sim printed no port"
(unset KV_GPIB; KV_GPIB_ADAPTER="$slow" exec "$program" 2>"$work/slow.err") &
pid=$!
start=$(date +%s%N)
w=$(window "^Suchlauf$")
took=$(( ($(date +%s%N) - start) / 1000000 ))
up "^Suchlauf$" || fail "no window \"Suchlauf\" within $took ms: the slow search shows nothing"
[ "$took" -ge 1000 ] || fail "the search window came after $took ms, before a second"
picture "$w" vxi11-suchlauf.png frame
up "^Suchlauf$" || fail "the search window went before Esc"
xdotool key Escape
cancelled=$(date +%s%N)
w=$(window "Suchlauf beendet")
ended=$(( ($(date +%s%N) - cancelled) / 1000000 ))
up "^Suchlauf$" && fail "the search window is still up at the report"
# One address takes 0.9 s: the search ends after the address it was at.
[ "$ended" -le 2500 ] || fail "the search ended $ended ms after Esc"
searched=$(grep -c '^device_docmd 131073$' "$work/slow.log") # the NDAC line, once per address
[ "$searched" -ge 1 ] && [ "$searched" -lt 30 ] || fail "$searched addresses searched"
xdotool key Return
w=$(window "Dekade wählen")
grep -q '^device_clear 1$' "$work/slow.log" || fail "the listener at 1 was not reset: $(cat "$work/slow.log")"
grep -q '^device_clear 30$' "$work/slow.log" && fail "address 30 was reset though never searched"
kill "$pid"
await_exit "the program did not end on SIGTERM in the select popup"
pid=
[ -s "$work/slow.err" ] && fail "slow gateway: the program said: $(cat "$work/slow.err")"
echo "slow gateway: the search window after $took ms, the report $ended ms after Esc, $searched addresses searched"
# SIGTERM while the search window is up ends the program after the address it is at, with no report
# left waiting for an answer.
(unset KV_GPIB; KV_GPIB_ADAPTER="$slow" exec "$program" 2>"$work/slow-term.err") &
pid=$!
w=$(window "^Suchlauf$")
up "^Suchlauf$" || fail "SIGTERM case: no window \"Suchlauf\""
kill -s TERM "$pid"
await_exit "SIGTERM in the search window: the program did not end"
status=$?
pid=
[ "$status" -eq 143 ] || fail "SIGTERM in the search window: exit status $status"
echo "SIGTERM in the search window: status $status"
sim_stop
echo "1 passed, 0 failed"
