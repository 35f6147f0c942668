#!/usr/bin/env bash
# The real program with recording switched on by KV_PROTOKOLL, driven with real key presses and mouse
# clicks through a test run; then the file is checked against the simulator's call log. Needs an X display.
set -u
program=$1
. "$(dirname "$0")/session_lib.sh"
log="$work/sim.log"
file="$work/lauf.csv"

KV_SIM_DECADES=5/6 KV_SIM_LOG="$log" KV_PROTOKOLL="$file" "$program" &
pid=$!
recorded_test_run "$file"
# A summary on disk means the rows of its run are there: nothing may come after it but the end.
cp "$file" "$work/at-summary.csv"
click BOXTEST_ENDE
await_exit "the program did not end on the end control"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

[ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = "efbbbf" ] || fail "no byte-order mark"
cmp -s "$file" "$work/at-summary.csv" || fail "rows arrived after the summary: $(diff "$work/at-summary.csv" "$file")"
header=$(head -n 1 "$file" | tail -c +4 | tr -d '\r')
[[ "$header" == "Zeit;UTC-Versatz;Aktivität;Testart;Testart (Name);Zyklus;Schritt;Einstellung gesendet;"* ]] ||
    fail "header: $header"
[ "$(grep -c '^' "$file")" -eq "$(grep -c $'\r$' "$file")" ] || fail "a line without CR LF"
# The settings of the step rows, in order, against what the decade received.
rows=$(grep ';Testlauf;1;Aufwärts;' "$file" | grep -v Zusammenfassung | cut -d ';' -f 8)
sent=$(grep '^ibwrt' "$log" | sed 's/^ibwrt([0-9]*, "\([^\\]*\)\\r\\n".*/\1/')
[ -n "$rows" ] || fail "no step rows: $(cat "$file")"
[ "$rows" = "$sent" ] || fail "rows and writes differ: rows [$rows] writes [$sent]"
bad=$(grep ';Testlauf;1;Aufwärts;' "$file" | grep -v Zusammenfassung | grep -vc ';gleich;')
[ "$bad" -eq 0 ] || fail "$bad rows not \"gleich\""
summary=$(grep Zusammenfassung "$file")
echo "$summary" | grep -q ';alle Zyklen durchlaufen'$'\r''$' || fail "summary: $summary"
echo "$summary" | grep -qE ';[0-9]+,[0-9]{3};' || fail "no duration with a decimal comma: $summary"
echo "$(grep -c '^' "$file") lines recorded; the last: $summary"
echo "1 passed, 0 failed"
