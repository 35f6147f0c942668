// One row of the results file, by the rules of platform/results_format.h. A row is made field by field in
// column order; a column not given stays empty. Knows nothing of files or panels: the results file writes
// what this makes, its tests read it.
#pragma once

#include <cstddef>
#include <ctime>

#include "platform/results_format.h"

// The columns under the names the application uses; the format itself is shared with the reader.
enum {
    SP_ZEIT = results_format::time,
    SP_VERSATZ = results_format::utc_offset,
    SP_AKTIVITAET = results_format::activity,
    SP_TESTART = results_format::mode,
    SP_TESTART_NAME = results_format::mode_name,
    SP_ZYKLUS = results_format::cycle,
    SP_SCHRITT = results_format::step,
    SP_GESENDET = results_format::written,
    SP_GELESEN = results_format::read,
    SP_STATUS_SENDEN = results_format::write_status,
    SP_STATUS_LESEN = results_format::read_status,
    SP_ERGEBNIS = results_format::result,
    SP_ANTWORT = results_format::answer,
    SP_SCHRITTE = results_format::steps,
    SP_ABWEICHUNGEN = results_format::mismatches,
    SP_FEHLER = results_format::faults,
    SP_DAUER = results_format::duration,
    SP_ENDE = results_format::end,
    SPALTEN = results_format::column_count,
};

// A field keeps at most this many bytes of its text; the rest is cut.
enum { FELD_MAX = 63 };

struct Protokollzeile {
    // Every field quoted with every byte doubled, the separators and the line end.
    char text[SPALTEN * (2 * FELD_MAX + 3) + 2];
    std::size_t laenge;
    int spalte; // the column the last field went to
};

// A new row: local time with milliseconds (2026-12-18 14:05:03,123), the offset from UTC as text
// (UTC+01:00) and the activity. ZeileBeginnenUm takes the time given, for tests.
void ZeileBeginnen(Protokollzeile* zeile, const char* activity);
void ZeileBeginnenUm(Protokollzeile* zeile, const char* activity, const struct timespec* now);

// A field in column `spalte`, which lies after every column given so far. A null text is empty.
void ZeileText(Protokollzeile* zeile, int spalte, const char* text);
void ZeileZahl(Protokollzeile* zeile, int spalte, long long value);
void ZeileKomma(Protokollzeile* zeile, int spalte, double value); // three decimals, decimal comma

// The columns after the last field stay empty; CR LF. Gives the row's length.
std::size_t ZeileSchliessen(Protokollzeile* zeile);

// The header a new file starts with: the byte-order mark, the column names, CR LF. Terminated; gives
// its length. `size` must hold it (under SPALTEN * 40 bytes).
std::size_t Kopfzeile(char* target, std::size_t size);
