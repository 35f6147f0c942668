// The step records of a run as the results file's rows are made, for one listener beside the file
// (the fault picture): the same record and the same verdict, whether or not a file is recorded.
#pragma once

enum { SATZ_LAUF, SATZ_ZYKLUS, SATZ_SCHRITT, SATZ_ENDE };
// The verdict of a step, as its row writes it.
enum { SATZ_GLEICH = 1, SATZ_ABWEICHUNG = 2, SATZ_FEHLER = 3 };

struct Schrittsatz {
    int art;                // SATZ_LAUF: an activity begins; SATZ_ZYKLUS; SATZ_SCHRITT; SATZ_ENDE
    const char* aktivitaet; // "Testlauf", "Dauertest", "Dauernd lesen"
    long long zyklus;       // from 1
    int stellen;            // decades of the box
    int anzahl;             // cycles planned
    const char* gesendet;   // only with SATZ_SCHRITT
    const char* gelesen;
    int status_senden;
    int status_lesen;
    int urteil;
};

typedef void (*Mithoerer)(const Schrittsatz* satz);
void ProtokollMithoeren(Mithoerer hoerer);
