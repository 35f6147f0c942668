// Automatic step tests and the endurance test.
#include <cstring>

#include "app/Einstellungen.h"
#include "app/Ohmstaffel.h"
#include "app/Protokoll.h"
#include "app/Seriell.h"
#include "driver/kv.h"
#include "platform/results_format.h"

// Steps 1 to 4 of a step: show, write, settle, read back.
static void SchreibenWartenLesen(char* text) {
    Anzeigen(BOXTEST_SENDSTRING, text);
    dmy1 = kv_set_value(Dekade, text, Stellen);
    int Schreibwort = LetzterStatus().bus_status;
    SeriellNachSenden();
    Pause(Warten);
    dmy2 = kv_get_value(Dekade, ReadString, Stellen);
    // The read-back leaves its own status word; a failed write is reported with the write's.
    FehlerWort = dmy1 != 0 ? Schreibwort : LetzterStatus().bus_status;
    SeriellNachLesen(dmy1 != 0);
    ProtokollSchritt(text, ReadString, dmy1, dmy2);
}

// Step 5: a failed transfer asks the operator; -1 when the run is to end.
static int Pruefen(void) {
    if (Abbrechen != ABBRUCH_KEINER)
        return -1;
    if ((dmy1 != 0 || dmy2 != 0) && FehlerMeldung(dmy1 != 0 ? dmy1 : dmy2) == ANTWORT_JA)
        return -1;
    return 0;
}

// Steps 6 and 7: show the reading, dwell.
static void ZeigenUndVerweilen(void) {
    Anzeigen(BOXTEST_READSTRING, ReadString);
    Pause(Wartezeit);
}

static int Schritt(char* text) {
    SchreibenWartenLesen(text);
    if (Pruefen() != 0)
        return -1;
    ZeigenUndVerweilen();
    return 0;
}

// The pre-set step looks at no status: a decade that does not answer is reported at the first loop step.
static void Vorstellen(char* text) {
    SchreibenWartenLesen(text);
    ZeigenUndVerweilen();
}

// The abort check: -1 when the operator ends the run.
static int Abbruch(void) {
    ProcessSystemEvents();
    if (Abbrechen != ABBRUCH_KEINER)
        return -1;
    if (Taste == 0)
        return 0;
    SetMouseCursor(VAL_DEFAULT_CURSOR);
    if (ProtokollFrage(GenericMessagePopup("Ohmstaffel", "Testlauf beenden ?", "Nein", "Ja", nullptr, nullptr,
                                           0, 0, VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN2,
                                           VAL_GENERIC_POPUP_BTN1)) == ANTWORT_JA)
        return -1;
    Taste = 0;
    Sperren(); // the key enabled the controls; nothing may start inside the run
    return 0;
}

// TestUp and TestDown: a pre-set unless the decade reads the start text, then loop steps from
// `first` by `step` while loop stays within 0 to 10; loop 10 writes "AAAAAA".
static int Stufentest(const char* start, int first, int step) {
    dmy1 = kv_get_value(Dekade, ReadString, Stellen);
    if (strcmp(ReadString, start) != 0) {
        Fmt(SendString, "%s<%s", start);
        Vorstellen(SendString);
    }
    for (loop = first; loop >= 0 && loop <= 10; loop += step) {
        if (Abbruch() != 0)
            return -1;
        if (loop == 10)
            Fmt(SendString, "%s<AAAAAA");
        else
            Fmt(SendString, "%s<%i%i%i%i%i%i", loop, loop, loop, loop, loop, loop);
        if (Schritt(SendString) != 0)
            return -1;
    }
    return 0;
}

int TestUp(void) {
    return Stufentest("000000", 1, 1);
}

int TestDown(void) {
    return Stufentest("AAAAAA", 9, -1);
}

int SetSelect(char* first, char* second) {
    if (Abbruch() != 0) {
        SetCtrlVal(boxtest, BOXTEST_COUNT, Anzahl);
        SetDefault();
        return -1;
    }
    char* texts[2] = {first, second};
    for (char* text : texts) {
        SchreibenWartenLesen(text);
        Anzeigen(BOXTEST_READSTRING, ReadString); // shown before the statuses are looked at
        if (Pruefen() != 0)
            return -1;
        Pause(Wartezeit);
    }
    return 0;
}

// One cycle of the plan's mode; -1 when it ended early.
static int Zyklus(void) {
    ProtokollZyklus();
    switch (Select) {
    case 1:
        return TestUp();
    case 2:
        return TestDown();
    case 3:
        if (TestUp() != 0)
            return -1;
        return TestDown();
    default:
        return SetSelect(Pos1, Pos2);
    }
}

// One cycle as the active run `art`; -1 when it ended early or was asked to end.
static int Durchlauf(short art) {
    Lauf = art;
    int Ergebnis = Zyklus();
    if (Abbrechen != ABBRUCH_KEINER)
        Ergebnis = -1;
    LaufEnde();
    return Ergebnis;
}

void TestLauf(void) {
    TestDauer();
    GetCtrlVal(boxtest, BOXTEST_POS1, Pos1);
    GetCtrlVal(boxtest, BOXTEST_POS2, Pos2);
    PlanMerken(); // the two settings commit nothing of their own
    Sperren();
    Taste = 0;
    count = 0;
    ProtokollLauf(results_format::kTestRun);
    while (count < Anzahl) {
        if (Durchlauf(LAUF_TEST) != 0)
            break;
        SetCtrlVal(boxtest, BOXTEST_COUNT, static_cast<short>(Anzahl - count - 1));
        ProcessDrawEvents();
        count++;
    }
    ProtokollEnde();
    SetCtrlVal(boxtest, BOXTEST_COUNT, Anzahl);
    SetDefault();
    SetMouseCursor(VAL_DEFAULT_CURSOR);
}

int CB_Testen(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || Lauf != LAUF_KEINER)
        return 0;
    TimerUndHinweisAus();
    SetCtrlAttribute(boxtest, BOXTEST_READSTRING, ATTR_VISIBLE, 1);
    TestLauf();
    return 0;
}

// The end steps of an endurance test: the full plan shown again, idle, timer left off.
static void DauertestEnde(void) {
    ProtokollEnde();
    short Zyklen = 0;
    GetCtrlVal(boxtest, BOXTEST_ANZAHL, &Zyklen);
    SetCtrlVal(boxtest, BOXTEST_COUNT, Zyklen);
    SetCtrlVal(boxtest, BOXTEST_REST, Dauer);
    SetDefault();
}

static void RestZeigen(short left) {
    SetCtrlVal(boxtest, BOXTEST_COUNT, left);
    ZeitText(RestZeit, Rest);
    SetCtrlVal(boxtest, BOXTEST_REST, Rest);
    ProcessDrawEvents();
}

int CB_Dauertest(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || Lauf != LAUF_KEINER)
        return 0;
    Taste = 0;
    TestDauer();
    GetCtrlVal(boxtest, BOXTEST_POS1, Pos1);
    GetCtrlVal(boxtest, BOXTEST_POS2, Pos2);
    PlanMerken(); // the two settings commit nothing of their own
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_INTERVAL, static_cast<double>(Intervall));
    Lauf = LAUF_DAUER;
    Sperren();
    SetCtrlAttribute(boxtest, BOXTEST_READSTRING, ATTR_VISIBLE, 1);
    ProtokollLauf(results_format::kEnduranceTest);
    if (Durchlauf(LAUF_DAUER) != 0) {
        ProtokollEnde();
        SetDefault();
        return -1;
    }
    RestZeit = static_cast<float>(RestZeit - ZyklusZeit());
    if (Anzahl - 1 < 1) {
        DauertestEnde();
        return 0;
    }
    RestZeigen(static_cast<short>(Anzahl - 1));
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 1);
    return 0;
}

int CB_Timer(int, int, int event, void*, int, int) {
    int Vorher = 0, Nachher = 0;
    GetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, &Vorher);
    ProcessSystemEvents();
    if (event != EVENT_TIMER_TICK)
        return 0;
    // The events just processed may have ended the test (the abort key, a quit, an end signal): they
    // switched the timer off, and no cycle may start then, least of all on a decade being closed.
    GetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, &Nachher);
    if (Vorher && !Nachher)
        return 0;
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    short left = 0;
    GetCtrlVal(boxtest, BOXTEST_COUNT, &left);
    left = static_cast<short>(left - 1);
    if (Durchlauf(LAUF_DAUER) != 0)
        left = 0;
    else
        RestZeit = static_cast<float>(RestZeit - ZyklusZeit());
    if (left < 1) {
        DauertestEnde();
        return 0;
    }
    RestZeigen(left);
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 1);
    return 0;
}
