#!/usr/bin/env bash
# The real program over an RS-232 line: decade-sim on a pseudo-terminal, the program started with
# KV_SERIELL, driven with real key presses and mouse clicks: "Senden und lesen", a mode-1 run checked
# frame for frame in the trace, the menu's switch to the IEC bus and back to the line, and a decade that
# refuses every frame bringing up "RS-232 Fehler". Pictures of the title and of the report go to $2.
# Needs an X display.
set -u
program=$1
decade_sim=$2
out=${3:-.}
. "$(dirname "$0")/session_lib.sh"
trace="$work/trace.err"
log="$work/sim.log"

# A simulated decade on a pseudo-terminal; its path goes into the variable named $1.
decade() {
    local var=$1
    shift
    "$decade_sim" "$@" >"$work/$var.path" 2>"$work/$var.err" &
    helpers+=($!)
    for _ in $(seq 50); do [ -s "$work/$var.path" ] && break; sleep 0.1; done
    [ -s "$work/$var.path" ] || fail "decade-sim $* printed no path: $(cat "$work/$var.err")"
    printf -v "$var" '%s' "$(head -n 1 "$work/$var.path")"
}
decade line1
decade line2 --nak

window_manager
# The popup "Schnittstelle" from the menu: $1 keys for the link ring (Up: IEC-Bus, Down: RS-232), $2
# Down presses in the port list from COM1 (its first row); then OK.
link() {
    menu_item MENUBAR_SCHNITTSTELLE
    local p
    p=$(window "^Schnittstelle$")
    popup_click "$p" SCHNITTSTELLE SCHNITTSTELLE_ART
    sleep 0.3
    xdotool key "$1" Return
    sleep 0.3
    if [ "$2" -ge 0 ]; then
        popup_click "$p" SCHNITTSTELLE SCHNITTSTELLE_PORT first
        [ "$2" -gt 0 ] && xdotool key --repeat "$2" --delay 80 Down
    fi
    popup_click "$p" SCHNITTSTELLE SCHNITTSTELLE_OK
    sleep 0.3
}
ident() {
    window "Anzahl der Dekaden" >/dev/null
    xdotool key Tab space
    sleep 0.3
}
title() { xdotool getwindowname "$main"; }
# The hex bytes of each trace line that went out on $1 from line $2 of the trace on.
sent() { tail -n +"$2" "$trace" | grep -F "$1 > " | sed 's/.* > \([0-9A-F ]*\) ".*/\1/'; }
# The frames the protocol gives for a setting, built here from its bytes: sr with the text and CR LF
# and the block check, the same again before the poll, the poll and the acknowledgement.
hexof() { printf '%s' "$1" | od -An -tx1 | tr 'a-f' 'A-F' | xargs; }
frame() {
    local body x=0 b
    body="$(hexof "$1") 0D 0A 03"
    for b in $body; do x=$(( x ^ 0x$b )); done
    printf '04 31 31 32 32 73 72 02 %s %02X\n' "$body" $(( x | 0x80 ))
}
step() { frame "$1"; frame "$1"; echo "04 31 31 32 32 70 6F 05"; echo "06"; }

KV_COM1="$line1" KV_COM2="$line2" KV_SERIELL=COM1 KV_TRACE=1 KV_SIM_DECADES=5/6 KV_SIM_LOG="$log" \
    "$program" 2>"$trace" &
pid=$!
window "Anzahl der Dekaden" >/dev/null
up "Suchlauf beendet" && fail "a bus search at a start over the line"
xdotool key Tab space
main_panel
[[ "$(title)" == *"[RS-232 COM1, 9600 Baud, Gruppe 1, Einheit 2]" ]] || fail "title: $(title)"
[ -s "$log" ] && grep -q '^FindLstn' "$log" && fail "the bus was searched: $(grep FindLstn "$log")"
sleep 0.5
picture "$main" serial-title.png frame

# "Senden und lesen": the setting and the read as the protocol gives them.
from=$(( $(wc -l <"$trace") + 1 ))
enter BOXTEST_SENDSTRING "12a456" Return
press BOXTEST_SETBOX
sleep 1.5
[ "$(sent "$line1" "$from")" = "$(step 12A456)" ] || fail "Senden und lesen sent: $(sent "$line1" "$from")"
tail -n +"$from" "$trace" | grep -q '< 31 32 41 34 35 36 0D 0A "12A456\\r\\n" then 03' ||
    fail "no reply 12A456 on the line"

# A mode-1 run without waits: the first read, the pre-set and ten steps.
enter BOXTEST_WARTEN 0 Return
enter BOXTEST_WARTEZEIT 0 Return
from=$(( $(wc -l <"$trace") + 1 ))
press BOXTEST_TESTEN
for _ in $(seq 100); do
    sent "$line1" "$from" | grep -q "^$(frame AAAAAA)$" && [ "$(sent "$line1" "$from" | wc -l)" -ge 47 ] && break
    sleep 0.1
done
sleep 0.5
expected=$( { frame 12A456; echo "04 31 31 32 32 70 6F 05"; echo 06
              for s in 000000 111111 222222 333333 444444 555555 666666 777777 888888 999999 AAAAAA; do
                  step "$s"; done; } )
sent "$line1" "$from" >"$out/serial-mode1-frames.txt"
[ "$(cat "$out/serial-mode1-frames.txt")" = "$expected" ] ||
    fail "the mode-1 run sent: $(diff <(echo "$expected") "$out/serial-mode1-frames.txt")"
echo "mode-1 run: $(wc -l <"$out/serial-mode1-frames.txt") frames and answers, as the protocol gives them"

# To the IEC bus: the search, the list and the number of decades, as at start-up.
link Up -1
window "Suchlauf beendet" >/dev/null
xdotool key Return
window "Dekade wählen" >/dev/null
xdotool key Return
ident
[[ "$(title)" == *"SIMULIERTER IEC-BUS"* && "$(title)" != *RS-232* ]] || fail "title on the bus: $(title)"
enter BOXTEST_SENDSTRING "654321" Return
press BOXTEST_SETBOX
sleep 1
grep -q 'ibwrt(0, "654321\\r\\n", 8)' "$log" || fail "the bus decade never received 654321"

# Back to the line.
from=$(( $(wc -l <"$trace") + 1 ))
link Down 0
ident
[[ "$(title)" == *"[RS-232 COM1, 9600 Baud, Gruppe 1, Einheit 2]" ]] || fail "title back on the line: $(title)"
enter BOXTEST_SENDSTRING "333333" Return
press BOXTEST_SETBOX
sleep 1.5
[ "$(sent "$line1" "$from" | tail -n 4)" = "$(step 333333)" ] || fail "back on the line: $(sent "$line1" "$from")"

# The decade on COM2 refuses every frame: "Dauernd lesen" brings up the report.
link Down 1
ident
[[ "$(title)" == *"[RS-232 COM2, 9600 Baud, Gruppe 1, Einheit 2]" ]] || fail "title on COM2: $(title)"
press BOXTEST_LESEN
report=$(window "RS-232 Fehler")
picture "$report" serial-rs232-fehler.png
xdotool key Tab space # from "Ja" on to "Fehler anzeigen"
sleep 0.5
text=$(window "RS-232 Fehler")
picture "$text" serial-rs232-fehler-anzeigen.png
xdotool key Return
sleep 0.3
window "RS-232 Fehler" >/dev/null
xdotool key Return # "Ja" ends the reading
sleep 0.5
up "RS-232 Fehler" && fail "the report stayed up after \"Ja\""
# A closed slot has been sent nothing: the read's repetition goes out as an enquiry with "sr".
refused=$(grep -cF "$line2 > 04 31 31 32 32 73 72 05 " "$trace")
[ "$refused" -ge 6 ] || fail "the refused frame went out $refused times, not six"
press BOXTEST_ENDE
await_exit "the program did not end on the end control"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
grep -v '^\[\(rs232\|gpib\) ' "$trace" | grep -q . && fail "standard error: $(grep -v '^\[\(rs232\|gpib\) ' "$trace")"
echo "1 passed, 0 failed"
