#!/usr/bin/env bash
# The real program ended by a real signal: SIGTERM, SIGHUP and SIGINT during a continuous reading that
# is being recorded end it as a quit does, with the summary row naming the signal, and the program ends
# by that signal (exit status 128 + its number). A signal while the start-up popup waits ends it too.
# Needs an X display.
set -u
program=$1
. "$(dirname "$0")/session_lib.sh"

for sig in TERM HUP INT; do
    file="$work/lauf-$sig.csv"
    KV_SIM_DECADES=5/6 KV_PROTOKOLL="$file" "$program" &
    pid=$!
    start_up
    click BOXTEST_LESEN
    for _ in $(seq 50); do
        grep -q ';Dauernd lesen;' "$file" 2>/dev/null && break
        sleep 0.1
    done
    grep -q ';Dauernd lesen;' "$file" 2>/dev/null || fail "SIG$sig: the reading made no row: $(cat "$file")"
    kill -s "$sig" "$pid"
    await_exit "SIG$sig: the program did not end"
    status=$?
    expected=$((128 + $(kill -l "$sig")))
    [ "$status" -eq "$expected" ] || fail "SIG$sig: exit status $status, not $expected"
    last=$(tail -n 1 "$file" | tr -d '\r')
    [[ "$last" == *";Dauernd lesen;"*";Zusammenfassung;"*";Programm beendet durch SIG$sig" ]] ||
        fail "SIG$sig: the last row is not the summary naming the signal: $last"
    [ "$(grep -c '^' "$file")" -eq "$(grep -c $'\r$' "$file")" ] || fail "SIG$sig: a line without CR LF"
    echo "SIG$sig: status $status, the last row: $last"
done

# While the search report waits for its answer.
KV_SIM_DECADES=5/6 "$program" &
pid=$!
w=$(window "Suchlauf beendet")
kill -s TERM "$pid"
await_exit "SIGTERM at the search report: the program did not end"
status=$?
[ "$status" -eq 143 ] || fail "SIGTERM at the search report: exit status $status"
echo "SIGTERM at the search report: status $status"
pid=""
echo "4 passed, 0 failed"
