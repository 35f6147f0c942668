#!/usr/bin/env bash
# The real program through the simulated VXI-11 gateway, driven with real key presses and mouse
# clicks: search, choice, send and read back, one step test, end. The same session runs once over the
# bundled simulator; the decade must receive the same bytes both ways. Once straight to the core
# channel's port with writes cut into pieces of 4 bytes, once through the gateway's portmapper. Last,
# a gateway with no such interface and one that cannot be reached each bring up the bus-card popup
# with one line on standard error.
set -u
program=$1
decade_sim=$2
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
echo "1 passed, 0 failed"
