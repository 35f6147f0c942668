#!/usr/bin/env bash
# The real program over the simulated "++" adapter, driven with real key presses and mouse clicks:
# search, choice, send and read back, one step test, end. The same session runs once over the bundled
# simulator; the decade must receive the same bytes both ways. Last, a bad adapter setting must bring
# up the bus-card popup with one line on standard error. Needs an X display.
set -u
program=$1
decade_sim=$2
. "$(dirname "$0")/session_lib.sh"

bundled_session
for family in classic open; do
    args=(--adapter "$family" --bus 5/6 --log "$work/$family.log")
    [ "$family" = open ] && args+=(--tcp 0)   # the open firmware over TCP, the classic one on a pty
    touch "$work/$family.log"
    sim_start "$work/$family.where" 1 "${args[@]}"
    where=$(head -n 1 "$work/$family.where")
    [ -n "$where" ] || fail "$family: decade-sim printed no path or port"
    (unset KV_GPIB; KV_GPIB_ADAPTER="$where" bus_session "$family" "$work/$family.log")
    sim_stop
    grep -q "Adapter $where" "$work/$family.title" || fail "$family: title $(cat "$work/$family.title")"
    same_as_bundled "$family"
done

# Bad adapters: the bus-card popup, one clear line, no long wait. A port nobody listens on, and a
# "modem" that answers OK to everything.
sim_start "$work/gone.where" 1 --adapter open --tcp 0 # a port that was just given up
sim_stop
refused=$(sed -n 's/^tcp:127.0.0.1://p' "$work/gone.where")
[ -n "$refused" ] || fail "decade-sim printed no port"
sim_start "$work/modem.where" 1 --adapter classic --version OK
modem=$(head -n 1 "$work/modem.where")
refused_setting /dev/kv-no-such-adapter "KV_GPIB_ADAPTER=/dev/kv-no-such-adapter: no such serial device" "bad adapter"
refused_setting "tcp:127.0.0.1:$refused" "tcp:127.0.0.1:$refused: cannot connect (Connection refused)" "bad adapter"
refused_setting "$modem" "$modem: no \"++\" GPIB adapter answers there (++ver answered \"OK\")" "bad adapter"
sim_stop
echo "1 passed, 0 failed"
