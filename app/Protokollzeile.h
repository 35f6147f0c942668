// One row of the results file, as German spreadsheets read it: ";" between the fields, a field in
// double quotes when it holds ";", a quote or a line end (a quote inside doubled), CR LF at the end.
// A row is made field by field in column order; a column not given stays empty. Knows nothing of
// files or panels: the results file writes what this makes, its tests read it.
#pragma once

#include <cstddef>
#include <ctime>

enum {
    SP_ZEIT,
    SP_VERSATZ,
    SP_AKTIVITAET,
    SP_TESTART,
    SP_TESTART_NAME,
    SP_ZYKLUS,
    SP_SCHRITT,
    SP_GESENDET,
    SP_GELESEN,
    SP_STATUS_SENDEN,
    SP_STATUS_LESEN,
    SP_ERGEBNIS,
    SP_ANTWORT,
    SP_SCHRITTE,
    SP_ABWEICHUNGEN,
    SP_FEHLER,
    SP_DAUER,
    SP_ENDE,
    SPALTEN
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
