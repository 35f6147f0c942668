// The main panel: test plan, idle state, abort key, manual operation and the bus error report.
#include "app/Ohmstaffel.h"
#include "app/Einstellungen.h"
#include "app/Protokoll.h"
#include "app/Seriell.h"

#include <cmath>
#include <cstring>

#include "driver/kv.h"
#include "platform/gpib/gpib.h"

char ReadString[12];
char DispString[12];
char Pos1[12];
char Pos2[12];
char Dauer[20];
short Anzahl;
char Rest[20];
float Wartezeit;
float Warten;
float Intervall;
float GesZeit;
float RestZeit;
float DivRest;
int Stunden;
int Minuten;
short id;
int Dekade;
int Stellen;
short Taste;
short StatFlag1;
short StatFlag2;
short count;
int loop;
int dmy1;
int dmy2;
int Tastencode;
int Select;
int boxtest;
int ident_panel;
int select_panel;
char SendString[10];
short device;
int GPIB = 0;
short Lauf;
short Abbrechen;
int FehlerWort;

struct kv_status LetzterStatus(void) {
    struct kv_status s = {0, 0, 0};
    kv_last_status(Dekade, &s);
    return s;
}

void Grundstellung(void) {
    std::memset(ReadString, 0, sizeof ReadString);
    std::memset(DispString, 0, sizeof DispString);
    std::memset(Pos1, 0, sizeof Pos1);
    std::memset(Pos2, 0, sizeof Pos2);
    std::memset(Dauer, 0, sizeof Dauer);
    std::memset(Rest, 0, sizeof Rest);
    std::memset(SendString, 0, sizeof SendString);
    Anzahl = 0;
    Wartezeit = Warten = Intervall = GesZeit = RestZeit = DivRest = 0;
    Stunden = Minuten = 0;
    id = 0;
    Dekade = 0;
    Stellen = 0;
    Taste = 0;
    StatFlag1 = StatFlag2 = 0;
    count = 0;
    loop = 0;
    dmy1 = dmy2 = 0;
    Tastencode = 0;
    Select = 0;
    boxtest = ident_panel = select_panel = 0;
    device = 0;
    GPIB = 0;
    Lauf = LAUF_KEINER;
    Abbrechen = ABBRUCH_KEINER;
    FehlerWort = 0;
    SeriellGrundstellung();
}

// "%i Std %i Min": whole hours and minutes, seconds dropped.
void ZeitText(float seconds, char (&text)[20]) {
    DivRest = static_cast<float>(fmod(seconds, 3600.0));
    Stunden = static_cast<int>((seconds - DivRest) / 3600.0);
    Minuten = static_cast<int>(DivRest / 60.0);
    Fmt(text, "%s<%i Std %i Min", Stunden, Minuten);
}

int Schritte(int mode) {
    switch (mode) {
    case 1:
    case 2:
        return 11;
    case 3:
        return 21; // TestDown finds the box at ten after TestUp: one pre-set
    default:
        return 2;
    }
}

double ZyklusZeit(void) {
    return Schritte(Select) * (static_cast<double>(Wartezeit) + Warten) + Intervall;
}

void TimerUndHinweisAus(void) {
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    SetCtrlAttribute(boxtest, BOXTEST_HINWEIS, ATTR_VISIBLE, 0);
}

void TestDauer(void) {
    GetCtrlVal(boxtest, BOXTEST_SELECT, &Select);
    GetCtrlVal(boxtest, BOXTEST_INTERVALL, &Intervall);
    GetCtrlVal(boxtest, BOXTEST_ANZAHL, &Anzahl);
    SetCtrlVal(boxtest, BOXTEST_COUNT, Anzahl);
    GetCtrlVal(boxtest, BOXTEST_WARTEN, &Warten);
    GetCtrlVal(boxtest, BOXTEST_WARTEZEIT, &Wartezeit);
    if (Select >= 1 && Select <= 4) { // any other mode keeps the last total
        SetCtrlAttribute(boxtest, BOXTEST_POS1, ATTR_DIMMED, Select == 4 ? 0 : 1);
        SetCtrlAttribute(boxtest, BOXTEST_POS2, ATTR_DIMMED, Select == 4 ? 0 : 1);
        GesZeit = static_cast<float>(ZyklusZeit() * Anzahl);
    }
    RestZeit = GesZeit;
    ZeitText(GesZeit, Dauer);
    SetCtrlVal(boxtest, BOXTEST_DAUER, Dauer);
    SetCtrlVal(boxtest, BOXTEST_REST, Dauer);
    ProcessDrawEvents();
}

void SetDefault(void) {
    SetMouseCursor(VAL_DEFAULT_CURSOR);
    for (int control = BOXTEST_SENDEN; control <= BOXTEST_ENDE; control++)
        SetCtrlAttribute(boxtest, control, ATTR_DIMMED, 0);
    SetCtrlAttribute(boxtest, BOXTEST_HINWEIS, ATTR_VISIBLE, 0);
    ProcessDrawEvents();
}

void Sperren(void) {
    SetMouseCursor(VAL_HOUR_GLASS_CURSOR);
    for (int c = BOXTEST_SENDEN; c <= BOXTEST_ENDE; c++)
        SetCtrlAttribute(boxtest, c, ATTR_DIMMED, 1);
    if (Lauf == LAUF_DAUER || Lauf == LAUF_LESEN)
        SetCtrlAttribute(boxtest, BOXTEST_HINWEIS, ATTR_VISIBLE, 1);
}

void LaufBeenden(short wie) {
    ProtokollAbbruch(wie == ABBRUCH_BEENDEN);
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    SetDefault();
    if (Lauf != LAUF_KEINER) {
        if (wie > Abbrechen)
            Abbrechen = wie;
        Taste = 1; // ends the waits at once
    }
}

void LaufEnde(void) {
    Lauf = LAUF_KEINER;
    int quit = Abbrechen == ABBRUCH_BEENDEN;
    if (quit)
        kv_close(Dekade);
    Abbrechen = ABBRUCH_KEINER;
    SchnittstelleNachLauf(quit);
}

void Pause(float seconds) {
    float product = static_cast<float>(seconds * 10.0);
    int slices = static_cast<int>(product);
    while (slices > 0 && Taste == 0) {
        // A slice's 0.1 s count from its start, its event processing included: the abort key, seen at
        // the start of the next slice, then ends the wait within two tenths.
        double slice = Timer();
        ProcessSystemEvents();
        DelayFrom(slice, 0.1);
        slices--;
    }
}

int CB_Boxtest(int, int event, void*, int, int eventData2) {
    if (event == EVENT_CLOSE) {
        // The window's close button ends the program as the end control does, unless a run locks it.
        int locked = 0;
        GetCtrlAttribute(boxtest, BOXTEST_ENDE, ATTR_DIMMED, &locked);
        if (!locked)
            CB_CancelBox(boxtest, BOXTEST_ENDE, EVENT_COMMIT, nullptr, 0, 0);
        return 0;
    }
    if (event != EVENT_KEYPRESS)
        return 0;
    Tastencode = GetKeyPressEventVirtualKey(eventData2);
    if (Tastencode != 0) {
        ProtokollTaste();
        SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
        SetDefault();
        Taste = 1;
    }
    return 0;
}

void Anzeigen(int control, const char* text) {
    int n = 0;
    while (n < Stellen && n < static_cast<int>(sizeof DispString) - 1 && text[n] != '\0') {
        DispString[n] = text[n];
        n++;
    }
    DispString[n] = '\0';
    SetCtrlVal(boxtest, control, DispString);
}

int CB_Senden(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || Lauf != LAUF_KEINER)
        return 0;
    Taste = 0;
    TimerUndHinweisAus();
    GetCtrlVal(boxtest, BOXTEST_SENDSTRING, SendString);
    SetCtrlVal(boxtest, BOXTEST_READSTRING, "");
    ProcessDrawEvents();
    dmy1 = kv_set_value(Dekade, SendString, Stellen);
    ProtokollSenden(SendString, dmy1);
    return 0;
}

int CB_SetBox(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || Lauf != LAUF_KEINER)
        return 0;
    Taste = 0; // a key pressed before the start must not cut the settle time
    TimerUndHinweisAus();
    SetCtrlAttribute(boxtest, BOXTEST_READSTRING, ATTR_VISIBLE, 0);
    ProcessDrawEvents();
    GetCtrlVal(boxtest, BOXTEST_SENDSTRING, SendString);
    dmy1 = kv_set_value(Dekade, SendString, Stellen);
    Pause(Warten);
    dmy2 = kv_get_value(Dekade, ReadString, Stellen);
    ProtokollSendenLesen(SendString, ReadString, dmy1, dmy2);
    Anzeigen(BOXTEST_READSTRING, ReadString);
    SetCtrlAttribute(boxtest, BOXTEST_READSTRING, ATTR_VISIBLE, 1);
    ProcessDrawEvents();
    return 0;
}

int CB_Lesen(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || Lauf != LAUF_KEINER)
        return 0;
    Taste = 0;
    TimerUndHinweisAus();
    SetCtrlAttribute(boxtest, BOXTEST_READSTRING, ATTR_VISIBLE, 1);
    dmy1 = Verbindung == VERBINDUNG_RS232 ? 0 : kv_local_gpib(Dekade); // a serial line has no local command
    Lauf = LAUF_LESEN;
    Sperren();
    ProtokollLauf("Dauernd lesen");
    while (Taste == 0) {
        ProcessSystemEvents();
        if (Abbrechen != ABBRUCH_KEINER)
            break;
        ProcessDrawEvents();
        dmy1 = kv_get_value(Dekade, ReadString, Stellen);
        FehlerWort = LetzterStatus().bus_status;
        SeriellNachLesen(0);
        ProtokollLesen(ReadString, dmy1);
        if (dmy1 != 0 && FehlerMeldung(dmy1) == ANTWORT_JA) {
            ProtokollEnde();
            SetDefault();
            Taste = 0;
            LaufEnde();
            return -1;
        }
        Anzeigen(BOXTEST_READSTRING, ReadString);
    }
    ProtokollEnde();
    SetDefault();
    LaufEnde();
    return 0;
}

int CB_CancelBox(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    TimerUndHinweisAus();
    QuitUserInterface(0);
    return 0;
}

int CB_Wait(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) {
        TestDauer();
        PlanMerken();
    }
    return 0;
}

int CB_SetTime(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) {
        TestDauer();
        PlanMerken();
    }
    return 0;
}

// The report shows the bus status word of the failed transfer, not the driver's code; over RS-232,
// which has no status word, the driver's code.
int FehlerMeldung(int status) {
    if (Verbindung == VERBINDUNG_RS232)
        return ProtokollAntwort(SeriellFehlerMeldung(status));
    static const struct {
        int bit;
        const char* text;
    } Bits[] = {
        {gpib::ERR, "GPIB error"},
        {gpib::TIMO, "Time limit exceeded"},
        {gpib::END, "END or EOS detected"},
        {gpib::SRQI, "SRQ on"},
        {gpib::RQS, "Service request"},
        {gpib::CMPL, "I/O completed"},
        {gpib::LOK, "GPIB-PC in Lockout state"},
        {gpib::REM, "GPIB-PC in Remote state"},
        {gpib::CIC, "GPIB-PC = Controller-In-Charge"},
        {gpib::ATN, "Attention is asserted"},
        {gpib::TACS, "GPIB-PC is Talker"},
        {gpib::LACS, "GPIB-PC is Listener"},
        {gpib::DTAS, "GPIB-PC in Device Trigger State"},
        {gpib::DCAS, "GPIB-PC in Device Clear State"},
    };
    char Meldung[320 + 520]; // every bit's line, and the bus library's cause
    SetMouseCursor(VAL_DEFAULT_CURSOR);
    Fmt(Meldung, "%s<Fehlermeldungen:\n");
    for (const auto& b : Bits)
        if (FehlerWort & b.bit)
            Fmt(Meldung, "%s[a]<%s\n", b.text);
    // What the bus library said of the last failed call (a lost adapter, a refused link), if anything.
    if ((FehlerWort & gpib::ERR) && !gpib::last_cause().empty())
        Fmt(Meldung, "%s[a]<Ursache: %s\n", gpib::last_cause().c_str());
    dmy1 =
        GenericMessagePopup("IEC-Bus Fehler", "Programm beenden ?", "Nein", "Ja", "Fehler anzeigen", nullptr,
                            0, 0, VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN1);
    if (dmy1 == ANTWORT_FEHLER_ANZEIGEN) {
        MessagePopup("IEC-Bus Fehler", Meldung);
        dmy1 = GenericMessagePopup("IEC-Bus Fehler", "Programm beenden ?", "Nein", "Ja", nullptr, nullptr, 0,
                                   0, VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN1);
    }
    return ProtokollAntwort(dmy1);
}
