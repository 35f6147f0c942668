#!/usr/bin/env bash
# A results file recorded by the real program (a test run, driven with real key presses and clicks)
# opened as German LibreOffice Calc opens it: semicolons, UTF-8, German locale, special numbers
# detected. The time cells must be date-times, the counts, statuses and the duration numbers. Prints
# the cell types of one step row and of the summary row, also into the file $2 when given (the test
# command shows it). Needs an X display and soffice.
set -u
program=$1
report=${2:-}
if ! command -v soffice >/dev/null; then
    echo "SKIP: soffice is not installed (Debian package libreoffice-calc-nogui, see scripts/setup.sh)"
    exit 77
fi
. "$(dirname "$0")/session_lib.sh"
file="$work/lauf.csv"

KV_SIM_DECADES=5/6 KV_PROTOKOLL="$file" "$program" &
pid=$!
recorded_test_run "$file"
click BOXTEST_ENDE
await_exit "the program did not end on the end control"
pid=""

# Separator ";" (59), text in double quotes (34), UTF-8 (76), from line 1, standard columns, German
# (1031), quoted fields not forced to text, special numbers (dates, times) detected.
mkdir -p "$work/home"
HOME="$work/home" timeout 180 soffice -env:UserInstallation="file://$work/lo-profile" --headless \
    --infilter="CSV:59,34,76,1,,1031,false,true" --convert-to fods --outdir "$work" "$file" >"$work/soffice.log" 2>&1 ||
    fail "soffice could not convert the file: $(cat "$work/soffice.log")"
[ -s "$work/lauf.fods" ] || fail "soffice wrote no lauf.fods: $(cat "$work/soffice.log")"

# One line per cell of the sheet: row, column, value type ("-" for an empty cell), shown text.
sed 's/</\n</g' "$work/lauf.fods" | awk '
    /^<table:table-row[ >]/ { row++; col = 0; next }
    /^<table:(covered-)?table-cell[ >\/]/ {
        rep = 1
        if (match($0, /table:number-columns-repeated="[0-9]+"/)) rep = substr($0, RSTART + 31, RLENGTH - 32) + 0
        type = "-"
        if (match($0, /office:value-type="[a-z]+"/)) type = substr($0, RSTART + 19, RLENGTH - 20)
        if (rep > 40) rep = 40
        first = col + 1 # a repeated cell stands for several with the same value and text
        for (i = 0; i < rep; i++) { col++; types[row, col] = type; texts[row, col] = "" }
        if (col > cols[row]) cols[row] = col
        next
    }
    /^<text:p[ >]/ { t = $0; sub(/^<text:p[^>]*>/, "", t); for (c = first; c <= col; c++) texts[row, c] = texts[row, c] t; next }
    END { for (r = 1; r <= row; r++) for (c = 1; c <= cols[r]; c++) printf "%d\t%d\t%s\t%s\n", r, c, types[r, c], texts[r, c] }
' >"$work/cells.tsv"

# The header's columns by name; a step row and the summary row by their texts.
column() { awk -F'\t' -v n="$1" '$1 == 1 && $4 == n { print $2; exit }' "$work/cells.tsv"; }
result=$(column "Ergebnis")
[ -n "$result" ] || fail "no column Ergebnis in the sheet: $(head -n 20 "$work/cells.tsv")"
step=$(awk -F'\t' -v c="$result" '$2 == c && $4 == "gleich" { print $1; exit }' "$work/cells.tsv")
summary=$(awk -F'\t' -v c="$result" '$2 == c && $4 == "Zusammenfassung" { print $1; exit }' "$work/cells.tsv")
[ -n "$step" ] && [ -n "$summary" ] || fail "no step row or no summary row in the sheet"
type_of() { awk -F'\t' -v r="$1" -v c="$(column "$2")" '$1 == r && $2 == c { print $3; exit }' "$work/cells.tsv"; }
show() {
    echo "$1 (row $2):"
    awk -F'\t' -v r="$2" 'NR == FNR { if ($1 == 1) name[$2] = $4; next } $1 == r && name[$2] != "" { printf "  %-26s %-7s %s\n", name[$2], $3, $4 }' \
        "$work/cells.tsv" "$work/cells.tsv"
}
{
    echo "Results file in LibreOffice Calc (German CSV import), cell types:"
    show "step row" "$step"
    show "summary row" "$summary"
} | tee "$work/report.txt"

expect() { # ROW COLUMN TYPE
    local got
    got=$(type_of "$1" "$2")
    [ "$got" = "$3" ] || fail "row $1, column \"$2\": a $got cell, not $3"
}
for c in Zeit; do expect "$step" "$c" date; expect "$summary" "$c" date; done
for c in Testart Zyklus Schritt "Status Senden" "Status Lesen"; do expect "$step" "$c" float; done
for c in Testart Zyklus Schritte Abweichungen "Fehlerhafte Übertragungen" "Dauer [s]"; do expect "$summary" "$c" float; done
for c in UTC-Versatz Aktivität "Testart (Name)"; do expect "$step" "$c" string; done
[ -n "$report" ] && cp "$work/report.txt" "$report"
echo "1 passed, 0 failed"
