// The line on the main panel that says how the last test run, endurance test or continuous reading
// went; its counts are the summary row's of the results file.
#pragma once

enum { BOXTEST_LAUFERGEBNIS = 28 };

struct LaufBilanz {
    const char* aktivitaet; // "Testlauf", "Dauertest" or "Dauernd lesen"
    long long schritte;     // steps, or reads of the continuous reading
    long long abweichungen; // not counted by the continuous reading
    long long fehler;       // failed transfers
    double sekunden;
    const char* ende; // how it ended, as in the results file
    int lesend;
};

// The line, e.g. "Testlauf beendet: 110 Schritte, 0 Abweichungen, 0 Übertragungsfehler, 2,2 s, alle
// Zyklen durchlaufen", its counts with German thousands separators ("6.652.574 Lesungen"); always
// terminated within `size` bytes.
void LaufergebnisText(const LaufBilanz* bilanz, char* text, int size);
// Shows the line until the next activity starts.
void LaufergebnisZeigen(const LaufBilanz* bilanz);
// The next activity starts: the line goes.
void LaufergebnisLoeschen(void);
