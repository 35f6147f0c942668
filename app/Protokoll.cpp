// The rows of the results file as the activities make them, and the verdict on the main panel: a
// read-back that differs from the setting written is marked and counted. The file is CSV as German
// spreadsheets read it (Protokollzeile), one header row when the file is new; rows are only ever
// appended (Protokolldatei). A failed open or write stops the recording with one popup; the run itself
// never waits for the record.
//
// Each row is handed to the file's writer thread as it is made; the writer writes what is pending at
// least every 20 ms, so a crash loses at most the rows of the last 20 ms. A summary on disk means the
// rows of its run are there: the summary, and the end of recording, wait for the writer and check that
// the file is still the one opened.
#include "app/Protokoll.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/Laufergebnis.h"
#include "app/Mithoerer.h"
#include "app/Ohmstaffel.h"
#include "app/Protokolldatei.h"
#include "app/Protokollzeile.h"
#include "platform/results_format.h"
#include "platform/ui/ui_extra.h"

// Verdicts of a step, also what the panel shows beside the read-back.
enum { URTEIL_KEINS, URTEIL_GLEICH, URTEIL_ABWEICHUNG, URTEIL_FEHLER };

// The row being made; it stays open while the operator may still be asked about it.
static Protokollzeile Zeile;
static int ZeileOffen;

// The running activity and its counts.
static char Aktivitaet[20];
// 64 bits: a continuous reading makes about 700,000 reads a second and runs for hours.
static long long Zyklusnr;
static long long Schrittnr;
static long long Schrittzahl;
static long long Abweichungen;
static long long Fehler;
static const char* EndeText = "";
static char BeendetText[64] = "Programm beendet"; // how a quit ends a run: the menu, or a signal
static struct timespec Beginn;
static char LetzteLesung[12];
static int Markiert = -1;
static int MarkiertPanel;
static int LesendJetzt; // the continuous reading: its rows have no mode, cycle or verdict

static int Lesend(void) {
    return LesendJetzt;
}

static const char* TestartName(int mode) {
    switch (mode) {
    case 1:
        return "Aufwärts";
    case 2:
        return "Abwärts";
    case 3:
        return "Auf und ab";
    default:
        return "Zwei Einstellungen"; // every other value runs as mode 4
    }
}

static void Ausgeben(void) {
    ZeileOffen = 0;
    std::size_t length = ZeileSchliessen(&Zeile);
    DateiZeile(Zeile.text, length);
}

// A row kept open for an answer that did not come is written as it is.
static void Nachholen(void) {
    if (ZeileOffen)
        Ausgeben();
}

// Mode, cycle and step of a new row.
static void Lage(long long schritt) {
    if (!Lesend()) {
        ZeileZahl(&Zeile, SP_TESTART, Select);
        ZeileText(&Zeile, SP_TESTART_NAME, TestartName(Select));
        ZeileZahl(&Zeile, SP_ZYKLUS, Zyklusnr);
    }
    ZeileZahl(&Zeile, SP_SCHRITT, schritt);
}

static int Gleich(const char* written, const char* read) {
    for (int i = 0; i < Stellen && i < 11; i++) {
        char a = written[i] == 'a' ? 'A' : written[i];
        char b = read[i] == 'a' ? 'A' : read[i];
        if (a != b)
            return 0;
        if (a == '\0')
            return 1;
    }
    return 1;
}

static void Markieren(int urteil) {
    if (boxtest <= 0 || (urteil == Markiert && boxtest == MarkiertPanel))
        return;
    Markiert = urteil;
    MarkiertPanel = boxtest;
    static const struct {
        const char* text;
        int background, display_text, display_background;
    } Art[] = {
        {"", VAL_WHITE, VAL_BLACK, VAL_WHITE},
        {"gleich", VAL_WHITE, VAL_DK_GREEN, VAL_WHITE},
        {"ABWEICHUNG", VAL_LT_RED, VAL_WHITE, VAL_RED},
        {"Busfehler", VAL_LT_YELLOW, VAL_BLACK, VAL_YELLOW},
    };
    SetCtrlAttribute(boxtest, BOXTEST_READSTRING, ATTR_TEXT_BGCOLOR, Art[urteil].background);
    SetCtrlVal(boxtest, BOXTEST_PRUEFUNG, Art[urteil].text);
    SetCtrlAttribute(boxtest, BOXTEST_PRUEFUNG, ATTR_TEXT_COLOR, Art[urteil].display_text);
    SetCtrlAttribute(boxtest, BOXTEST_PRUEFUNG, ATTR_TEXT_BGCOLOR, Art[urteil].display_background);
}

static int Urteil(const char* written, const char* read, int write_status, int read_status) {
    if (write_status != 0 || read_status != 0)
        return URTEIL_FEHLER;
    return Gleich(written, read) ? URTEIL_GLEICH : URTEIL_ABWEICHUNG;
}

static_assert(int{URTEIL_GLEICH} == int{SATZ_GLEICH} && int{URTEIL_ABWEICHUNG} == int{SATZ_ABWEICHUNG} &&
              int{URTEIL_FEHLER} == int{SATZ_FEHLER});

// The one listener beside the file; it gets each record as its row is made.
static Mithoerer Hoerer;

void ProtokollMithoeren(Mithoerer hoerer) {
    Hoerer = hoerer;
}

static void Mitteilen(int art, const char* written, const char* read, int write_status, int read_status,
                      int urteil) {
    if (Hoerer == nullptr)
        return;
    Schrittsatz satz = {art,     Aktivitaet, Zyklusnr,     Stellen,     Anzahl,
                        written, read,       write_status, read_status, urteil};
    Hoerer(&satz);
}

static const char* UrteilText(int urteil) {
    static const char* const Texte[] = {"", results_format::kEqual, results_format::kMismatch,
                                        results_format::kFailed};
    return Texte[urteil];
}

static double Sekunden(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - Beginn.tv_sec) +
           static_cast<double>(now.tv_nsec - Beginn.tv_nsec) / 1e9;
}

// What a step read: nothing when its read failed (the read-back buffer still holds an older reading).
static const char* Gelesen(const char* read, int status) {
    return status != 0 ? "" : read;
}

int ProtokollStart(const char* path) {
    ProtokollStop();
    return DateiOeffnen(path);
}

void ProtokollStop(void) {
    Nachholen();
    DateiSchliessen();
}

int ProtokollAktiv(void) {
    return DateiOffen();
}

void ProtokollSchluss(void) {
    if (Aktivitaet[0] != '\0') {
        EndeText = BeendetText;
        ProtokollEnde();
    }
    ProtokollStop();
}

void ProtokollLauf(const char* activity) {
    Nachholen();
    if (Aktivitaet[0] != '\0') {
        EndeText = "durch eine andere Bedienung beendet";
        ProtokollEnde();
    }
    LaufergebnisLoeschen();
    Kopieren(Aktivitaet, sizeof Aktivitaet, activity);
    LesendJetzt = std::strcmp(Aktivitaet, "Dauernd lesen") == 0;
    Zyklusnr = Schrittnr = Schrittzahl = Abweichungen = Fehler = 0;
    LetzteLesung[0] = '\0';
    clock_gettime(CLOCK_MONOTONIC, &Beginn);
    EndeText = Lesend() ? "mit Taste beendet" : "alle Zyklen durchlaufen";
    Markieren(URTEIL_KEINS);
    if (!Lesend() && boxtest > 0)
        SetCtrlVal(boxtest, BOXTEST_ABWEICHUNGEN, 0LL);
    Mitteilen(SATZ_LAUF, nullptr, nullptr, 0, 0, 0);
}

void ProtokollZyklus(void) {
    Nachholen();
    Zyklusnr++;
    Schrittnr = 0;
    Mitteilen(SATZ_ZYKLUS, nullptr, nullptr, 0, 0, 0);
}

void ProtokollSchritt(const char* written, const char* read, int write_status, int read_status) {
    Nachholen();
    Schrittzahl++;
    Schrittnr++;
    int urteil = Urteil(written, read, write_status, read_status);
    Fehler += (write_status != 0) + (read_status != 0);
    if (urteil == URTEIL_ABWEICHUNG) {
        Abweichungen++;
        SetCtrlVal(boxtest, BOXTEST_ABWEICHUNGEN, Abweichungen);
    }
    Markieren(urteil);
    Mitteilen(SATZ_SCHRITT, written, read, write_status, read_status, urteil);
    if (!DateiOffen())
        return;
    ZeileBeginnen(&Zeile, Aktivitaet);
    Lage(Schrittnr);
    ZeileText(&Zeile, SP_GESENDET, written);
    ZeileText(&Zeile, SP_GELESEN, Gelesen(read, read_status));
    ZeileZahl(&Zeile, SP_STATUS_SENDEN, write_status);
    ZeileZahl(&Zeile, SP_STATUS_LESEN, read_status);
    ZeileText(&Zeile, SP_ERGEBNIS, UrteilText(urteil));
    // A failed transfer brings the bus error report; its answer belongs to this row.
    if (urteil == URTEIL_FEHLER)
        ZeileOffen = 1;
    else
        Ausgeben();
}

void ProtokollLesen(const char* read, int status) {
    Nachholen();
    Schrittzahl++;
    Schrittnr = Schrittzahl;
    if (status != 0) {
        Fehler++;
    } else {
        if (std::strcmp(read, LetzteLesung) == 0)
            return; // only changes of the reading make rows
        Kopieren(LetzteLesung, sizeof LetzteLesung, read);
    }
    if (!DateiOffen())
        return;
    ZeileBeginnen(&Zeile, Aktivitaet);
    Lage(Schrittnr);
    ZeileText(&Zeile, SP_GELESEN, Gelesen(read, status));
    ZeileZahl(&Zeile, SP_STATUS_LESEN, status);
    if (status != 0) {
        ZeileText(&Zeile, SP_ERGEBNIS, UrteilText(URTEIL_FEHLER));
        ZeileOffen = 1;
    } else {
        Ausgeben();
    }
}

// Manual rows stand on their own; a run that is still open (a key and "Nein" unlock the controls) goes on.
void ProtokollSenden(const char* written, int status) {
    Nachholen();
    LaufergebnisLoeschen();
    Markieren(URTEIL_KEINS);
    if (!DateiOffen())
        return;
    ZeileBeginnen(&Zeile, "Senden");
    ZeileText(&Zeile, SP_GESENDET, written);
    ZeileZahl(&Zeile, SP_STATUS_SENDEN, status);
    ZeileText(&Zeile, SP_ERGEBNIS, status != 0 ? UrteilText(URTEIL_FEHLER) : "");
    Ausgeben();
}

void ProtokollSendenLesen(const char* written, const char* read, int write_status, int read_status) {
    Nachholen();
    LaufergebnisLoeschen();
    int urteil = Urteil(written, read, write_status, read_status);
    Markieren(urteil);
    if (!DateiOffen())
        return;
    ZeileBeginnen(&Zeile, "Senden und lesen");
    ZeileText(&Zeile, SP_GESENDET, written);
    ZeileText(&Zeile, SP_GELESEN, Gelesen(read, read_status));
    ZeileZahl(&Zeile, SP_STATUS_SENDEN, write_status);
    ZeileZahl(&Zeile, SP_STATUS_LESEN, read_status);
    ZeileText(&Zeile, SP_ERGEBNIS, UrteilText(urteil));
    Ausgeben();
}

static void AntwortText(int answer) {
    if (answer == 1) {
        ZeileText(&Zeile, SP_ANTWORT, "Nein");
    } else if (answer == 2) {
        ZeileText(&Zeile, SP_ANTWORT, "Ja");
    } else {
        char text[FELD_MAX + 1];
        std::snprintf(text, sizeof text, "keine (%d)", answer);
        ZeileText(&Zeile, SP_ANTWORT, text);
    }
}

int ProtokollAntwort(int answer) {
    if (answer == 2 && Aktivitaet[0] != '\0')
        EndeText = "Ja im Fehlerbericht";
    if (ZeileOffen) {
        AntwortText(answer);
        Ausgeben();
    }
    return answer;
}

int ProtokollFrage(int answer) {
    Nachholen();
    if (answer == 2)
        EndeText = "vom Bediener beendet";
    if (!DateiOffen())
        return answer;
    ZeileBeginnen(&Zeile, Aktivitaet);
    Lage(Schrittnr + 1);
    ZeileText(&Zeile, SP_ERGEBNIS, "Testlauf beenden ?");
    AntwortText(answer);
    Ausgeben();
    return answer;
}

void ProtokollTaste(void) {
    if (std::strcmp(Aktivitaet, results_format::kEnduranceTest) != 0)
        return;
    int waiting = 0;
    GetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, &waiting);
    if (!waiting)
        return; // within a cycle the step test asks first
    EndeText = "vom Bediener beendet (Taste zwischen den Zyklen)";
    ProtokollEnde();
}

void ProtokollAbbruch(int quit) {
    if (Aktivitaet[0] == '\0')
        return;
    EndeText = quit ? BeendetText : "durch Suchlauf oder Dekadenwahl beendet";
    int waiting = 0;
    GetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, &waiting);
    if (std::strcmp(Aktivitaet, results_format::kEnduranceTest) == 0 && waiting)
        ProtokollEnde(); // between two cycles no loop is left to end it
}

static void LaufAbschliessen(void) {
    Nachholen();
    if (Aktivitaet[0] == '\0')
        return;
    // The summary row and the line on the panel tell the same counts.
    const LaufBilanz Bilanz{Aktivitaet, Schrittzahl, Abweichungen, Fehler, Sekunden(), EndeText, Lesend()};
    if (DateiOffen()) {
        ZeileBeginnen(&Zeile, Aktivitaet);
        if (!Lesend()) {
            ZeileZahl(&Zeile, SP_TESTART, Select);
            ZeileText(&Zeile, SP_TESTART_NAME, TestartName(Select));
            ZeileZahl(&Zeile, SP_ZYKLUS, Zyklusnr);
        }
        ZeileText(&Zeile, SP_ERGEBNIS, results_format::kSummary);
        ZeileZahl(&Zeile, SP_SCHRITTE, Schrittzahl);
        if (!Lesend())
            ZeileZahl(&Zeile, SP_ABWEICHUNGEN, Abweichungen);
        ZeileZahl(&Zeile, SP_FEHLER, Fehler);
        ZeileKomma(&Zeile, SP_DAUER, Bilanz.sekunden);
        ZeileText(&Zeile, SP_ENDE, EndeText);
        Ausgeben();
        DateiSichern(); // the summary makes sure the run's rows are where they should be
    }
    Mitteilen(SATZ_ENDE, nullptr, nullptr, 0, 0, 0);
    LaufergebnisZeigen(&Bilanz);
    Aktivitaet[0] = '\0';
    LesendJetzt = 0;
}

void ProtokollEnde(void) {
    LaufAbschliessen();
    // After an end signal the summary is on disk now: the process ends soon, whatever still runs.
    EndSignalRecorded();
}

void ProtokollZaehlerVorstellen(long long steps, long long mismatches, long long failures) {
    Schrittzahl = Schrittnr = steps;
    Abweichungen = mismatches;
    Fehler = failures;
}

void ProtokollSignal(int signal) {
    const char* name = signal == SIGTERM  ? "SIGTERM"
                       : signal == SIGHUP ? "SIGHUP"
                       : signal == SIGINT ? "SIGINT"
                                          : "?";
    std::snprintf(BeendetText, sizeof BeendetText, "Programm beendet durch %s", name);
}
