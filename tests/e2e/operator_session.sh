#!/usr/bin/env bash
# The real program, started as the run command starts it, driven with real key presses and mouse
# clicks: search, choice, number of decades, send and read back; then what an operator may do while
# a run goes on: a key left behind before "Senden und lesen", another run's button after "Nein", a
# search from the menu during an endurance test, "Beenden" from the menu during a test run.
# Needs an X display.
set -u
program=$1
out=${2:-.}
limit_ms=${3:-1500} # the first window must be up within this
. "$(dirname "$0")/session_lib.sh"
log="$work/sim.log"

writes() { grep -c '^ibwrt' "$log"; }
# Waits until the decade has received at least $1 settings in all (at most $2 seconds).
await_writes() {
    for _ in $(seq $(( ${2:-20} * 20 ))); do
        [ "$(writes)" -ge "$1" ] && return 0
        sleep 0.05
    done
    fail "the decade received $(writes) settings, not $1"
}
no_report() { up "IEC-Bus Fehler" && fail "a bus error report came up: $1"; return 0; }

KV_SIM_DECADES=5/6 KV_SIM_LOG="$log" "$program" &
pid=$!
start=$(date +%s%N)
w=$(window "Suchlauf beendet")
took=$(( ($(date +%s%N) - start) / 1000000 ))
echo "first window after $took ms"
[ "$took" -le "$limit_ms" ] || fail "the program took $took ms to show its first window (limit $limit_ms ms)"
xdotool key Return
w=$(window "Dekade wählen")
# The start-up dialog waits for the operator: it must not keep a core busy meanwhile.
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
t0=$(ticks)
sleep 3
share=$(awk -v a="$t0" -v b="$(ticks)" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", (b - a) / hz / 3 }')
echo "CPU share of the program while the select popup waits: $share of a core"
awk -v s="$share" 'BEGIN { exit !(s < 0.5) }' || fail "the waiting start-up dialog keeps $share of a core busy"
w=$(window "Dekade wählen")
xdotool key Return                      # the list's first item, chosen with Enter
w=$(window "Anzahl der Dekaden")
xdotool key Return                      # the number of decades, confirmed with Return
main_panel
enter BOXTEST_SENDSTRING "12a456" ""
click BOXTEST_SETBOX
sleep 1.5
command -v import >/dev/null && import -window "$main" "$out/e2e-main.png" 2>/dev/null
grep -q 'ibwrt(0, "12A456\\r\\n", 8)' "$log" || fail "the decade never received 12A456: $(grep ibwrt "$log")"
last_read=$(grep '^ibrd' "$log" | tail -n 1)
echo "$last_read" | grep -q '"12A456\\r\\n"' || fail "the read back was not 12A456: $last_read"

# A key left behind (Enter in an input sets the abort flag) must not cut the settle time.
enter BOXTEST_WARTEN 2                  # Einschwingzeit 2 s
enter BOXTEST_SENDSTRING "333333" Return
sleep 0.1
lines=$(wc -l < "$log")
click BOXTEST_SETBOX                    # "Senden und lesen"
sent=$(date +%s%N)
for _ in $(seq 200); do tail -n +$(( lines + 1 )) "$log" | grep -q '^ibrd' && break; sleep 0.02; done
settled=$(( ($(date +%s%N) - sent) / 1000000 ))
echo "read back $settled ms after the click (settle time 2000 ms)"
grep -q 'ibwrt(0, "333333' "$log" || fail "the decade never received 333333"
[ "$settled" -ge 1500 ] || fail "a key pressed before the start cut the settle time to $settled ms"

# After "Nein" the run goes on locked: another run's button starts nothing inside it.
enter BOXTEST_WARTEN 0                  # Einschwingzeit 0
enter BOXTEST_WARTEZEIT 0,3             # Verweilzeit 0.3 s
enter BOXTEST_ANZAHL 2                  # two cycles
before=$(writes)
press BOXTEST_TESTEN
await_writes $(( before + 3 ))
xdotool key Escape
w=$(window "^Ohmstaffel$")
xdotool key Escape                      # "Nein"
sleep 0.3
click BOXTEST_TESTEN                    # again
click BOXTEST_DAUERTEST
await_writes $(( before + 22 )) 30      # two cycles of eleven settings (pre-set and ten steps)
sleep 2
[ "$(writes)" -eq $(( before + 22 )) ] || fail "a run started inside the test run: $(( $(writes) - before )) settings, not 22"
no_report "test run"
# The line on how the run went stays on the panel: a picture of it.
xwd -silent -id "$main" -out "$out/e2e-end-of-run.xwd" && echo "end-of-run picture: $out/e2e-end-of-run.xwd"

# A search from the menu during an endurance test ends the test first: no cycle inside its popup.
enter BOXTEST_WARTEZEIT 0               # Verweilzeit 0: the test waits in its cycle pauses
enter BOXTEST_INTERVALL 1               # Zykluspause 1 s
enter BOXTEST_ANZAHL 30                 # 30 cycles
press BOXTEST_DAUERTEST
await_writes $(( $(writes) + 22 ))      # two cycles
menu_item MENUBAR_SUCHEN
w=$(window "Suchlauf beendet")
inside=$(writes)
sleep 2.5                               # two and a half cycle pauses
[ "$(writes)" -eq "$inside" ] || fail "the endurance test went on inside the search: $(( $(writes) - inside )) settings"
xdotool key Return
sleep 2
[ "$(writes)" -eq "$inside" ] || fail "the endurance test went on after the search"
no_report "endurance test and search"
menu_item MENUBAR_LISTE
w=$(window "Dekade wählen")
xdotool key Return
sleep 0.5

# The ident popup opened again from the menu takes the number at once: its field has the focus.
menu_item MENUBAR_TYP
w=$(window "Anzahl der Dekaden")
xdotool key ctrl+a
xdotool type --delay 30 "4"
xdotool key Tab space
sleep 0.5
w=$(window "Widerstands-Dekade")
enter BOXTEST_SENDSTRING "654321" ""
press BOXTEST_SETBOX
sleep 0.5
grep -q 'ibwrt(0, "6543\\r\\n", 6)' "$log" || fail "the decade count typed into the reopened popup was lost: $(grep ibwrt "$log" | tail -n 1)"
enter BOXTEST_WARTEZEIT 0,3             # Verweilzeit 0.3 s again

# "Beenden" from the menu during a test run ends the run, without a report, then the program.
enter BOXTEST_ANZAHL 20
before=$(writes)
press BOXTEST_TESTEN
await_writes $(( before + 3 ))
menu_item MENUBAR_QUIT
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    no_report "quit during a run"
    sleep 0.1
done
await_exit "the program did not end on \"Beenden\" during a run"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
closed=$(grep -n '^ibonl([0-9]*, 0)' "$log" | head -n 1 | cut -d: -f1)
last_transfer=$(grep -n '^ib\(wrt\|rd\)' "$log" | tail -n 1 | cut -d: -f1)
[ -n "$closed" ] && [ "$closed" -gt "$last_transfer" ] || fail "the decade was closed before the run ended"
grep '^ib\(wrt\|rd\)' "$log" | grep -q -- '-> 0x[89A-F]' && fail "a transfer failed: $(grep -- '-> 0x[89A-F]' "$log" | head -n 1)"
echo "1 passed, 0 failed"
