// Start-up: the process entry's WinMain, the bus search, device selection and the menu commands.
#include "app/Befehlszeile.h"
#include "app/Einstellungen.h"
#include "app/Fehlerbild.h"
#include "app/Hilfe.h"
#include "app/Ohmstaffel.h"
#include "app/Plan.h"
#include "app/Protokoll.h"
#include "app/Seriell.h"

#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "platform/ui/ui_extra.h"

#include <cstdio>
#include <string>

static const char PanelFile[] = "Ohmstaffel.uir";

// What the program needs of a control it reads or sets: kind, and for what it copies into a fixed
// buffer or a variable the longest text or the range that fits.
struct Bedarf {
    int* panel;
    const char* panel_name;
    int control;
    const char* name;
    int kind;   // 0: any kind
    int laenge; // string inputs: the most bytes the buffer takes
    double min; // numeric inputs: the range the variable and the time arithmetic take
    double max;
};

static const Bedarf Bedarfe[] = {
    {&boxtest, "BOXTEST", BOXTEST_SENDSTRING, "BOXTEST_SENDSTRING", CTRL_STRING, sizeof SendString - 1, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_POS1, "BOXTEST_POS1", CTRL_STRING, sizeof Pos1 - 1, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_POS2, "BOXTEST_POS2", CTRL_STRING, sizeof Pos2 - 1, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_READSTRING, "BOXTEST_READSTRING", CTRL_TEXT_DISPLAY, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_DAUER, "BOXTEST_DAUER", CTRL_TEXT_DISPLAY, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_REST, "BOXTEST_REST", CTRL_TEXT_DISPLAY, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_ADRESSE, "BOXTEST_ADRESSE", CTRL_TEXT_DISPLAY, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_WARTEN, "BOXTEST_WARTEN", CTRL_NUMERIC, 0, 0, 86400},
    {&boxtest, "BOXTEST", BOXTEST_WARTEZEIT, "BOXTEST_WARTEZEIT", CTRL_NUMERIC, 0, 0, 86400},
    {&boxtest, "BOXTEST", BOXTEST_INTERVALL, "BOXTEST_INTERVALL", CTRL_NUMERIC, 0, 0, 86400},
    {&boxtest, "BOXTEST", BOXTEST_ANZAHL, "BOXTEST_ANZAHL", CTRL_NUMERIC, 0, 0, 32767},
    {&boxtest, "BOXTEST", BOXTEST_COUNT, "BOXTEST_COUNT", CTRL_NUM_DISPLAY, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_SELECT, "BOXTEST_SELECT", CTRL_RING, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_TIMER, "BOXTEST_TIMER", CTRL_TIMER, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_HINWEIS, "BOXTEST_HINWEIS", 0, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_SENDEN, "BOXTEST_SENDEN", 0, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_SETBOX, "BOXTEST_SETBOX", 0, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_LESEN, "BOXTEST_LESEN", 0, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_TESTEN, "BOXTEST_TESTEN", 0, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_DAUERTEST, "BOXTEST_DAUERTEST", 0, 0, 0, 0},
    {&boxtest, "BOXTEST", BOXTEST_ENDE, "BOXTEST_ENDE", 0, 0, 0, 0},
    {&ident_panel, "IDENT", IDENT_STELLEN, "IDENT_STELLEN", CTRL_NUMERIC, 0, 1, 6},
    {&select_panel, "SELECT", SELECT_LISTE, "SELECT_LISTE", CTRL_LIST, 0, 0, 0},
};

static const char* ArtName(int kind) {
    static const char* const Namen[] = {
        "?",        "string input", "text display", "numeric input", "numeric display", "button", "ring",
        "list box", "timer",        "indicator",    "label"};
    return kind >= 0 && kind <= CTRL_LABEL ? Namen[kind] : "?";
}

int PanelPruefen(void) {
    for (const Bedarf& b : Bedarfe) {
        int kind = 0;
        const int panel = *b.panel;
        if (GetCtrlAttribute(panel, b.control, ATTR_CTRL_KIND, &kind) != 0) {
            std::fprintf(stderr, "Ohmstaffel: %s: panel %s has no control %d (%s)\n", PanelFile, b.panel_name,
                         b.control, b.name);
            return -1;
        }
        if (b.kind != 0 && kind != b.kind) {
            std::fprintf(stderr, "Ohmstaffel: %s: %s (panel %s, control %d) must be a %s, not a %s\n",
                         PanelFile, b.name, b.panel_name, b.control, ArtName(b.kind), ArtName(kind));
            return -1;
        }
        int laenge = 0;
        if (b.laenge > 0 &&
            (GetCtrlAttribute(panel, b.control, ATTR_MAX_ENTRY_LENGTH, &laenge) != 0 || laenge > b.laenge)) {
            std::fprintf(stderr,
                         "Ohmstaffel: %s: %s (panel %s, control %d) may hold at most %d bytes, not %d\n",
                         PanelFile, b.name, b.panel_name, b.control, b.laenge, laenge);
            return -1;
        }
        double lo = 0, hi = 0;
        if (b.kind == CTRL_NUMERIC && (GetCtrlAttribute(panel, b.control, ATTR_MIN_VALUE, &lo) != 0 ||
                                       GetCtrlAttribute(panel, b.control, ATTR_MAX_VALUE, &hi) != 0 ||
                                       !(lo >= b.min) || !(hi <= b.max))) {
            std::fprintf(
                stderr, "Ohmstaffel: %s: %s (panel %s, control %d) must stay within %g to %g, not %g to %g\n",
                PanelFile, b.name, b.panel_name, b.control, b.min, b.max, lo, hi);
            return -1;
        }
    }
    return 0;
}

// A search that has taken this long shows how far it has come, and can be cancelled.
static const double SuchfensterNach = 1.0; // seconds

int StartInit(void) {
    gpib::Addr4882_t Adressen[31];
    gpib::Addr4882_t Ergebnis[31];
    char Meldung[100];

    SetMouseCursor(VAL_HOUR_GLASS_CURSOR);
    double Beginn = Timer();
    for (int i = 0; i < 30; i++)
        Adressen[i] = static_cast<gpib::Addr4882_t>(i + 1);
    Adressen[30] = gpib::NOADDR;
    for (auto& e : Ergebnis)
        e = gpib::NOADDR;

    gpib::SendIFC(GPIB);
    if (gpib::ibsta & (gpib::ERR | gpib::TIMO)) {
        // The bus library's cause (a gateway's refusal, a bad setting) below the text, when it names one.
        char Text[640];
        Fmt(Text, "%s<Fehler bei Kommunikation\nmit der IEC-Buskarte !");
        if ((gpib::ibsta & gpib::ERR) && !gpib::last_cause().empty())
            Fmt(Text, "%s[a]<\n\n%s", gpib::last_cause().c_str());
        SetMouseCursor(VAL_DEFAULT_CURSOR);
        MessagePopup("IEC-Bus Status", Text);
        return -1;
    }
    // Address by address: behind a slow gateway one address takes seconds, and the operator is to see
    // the search go on and may end it with what it has found.
    int Gefunden = 0;
    int Fenster = 0;     // the progress window, once the search has taken a while
    int Durchsucht = 0;  // addresses searched
    int Abgebrochen = 0; // 1: by the operator, 2: an address whose search failed
    for (int i = 0; i < 30; i++) {
        Fmt(Meldung, "%s<Adresse %i von 30\nGefunden: %i", i + 1, Gefunden);
        if (Fenster == 0 && Timer() - Beginn >= SuchfensterNach) {
            SetMouseCursor(VAL_DEFAULT_CURSOR); // the window has a button to press
            Fenster = ProgressPopup("Suchlauf", Meldung, "Abbrechen");
        } else if (Fenster > 0) {
            SetProgressPopupText(Fenster, Meldung);
        }
        if (Fenster > 0) {
            ProcessSystemEvents();
            if (ProgressPopupCancelled(Fenster) != 0) {
                Abgebrochen = 1;
                break;
            }
        }
        gpib::Addr4882_t Eine[2] = {Adressen[i], gpib::NOADDR};
        gpib::FindLstn(GPIB, Eine, &Ergebnis[Gefunden], 1);
        if (gpib::ibsta & gpib::ERR) {
            // The bus has failed: every further address would wait for its time-out as well.
            Abgebrochen = 2;
            break;
        }
        Durchsucht++;
        if (gpib::ibcnt > 0)
            Gefunden++;
    }
    if (Fenster > 0)
        DiscardProgressPopup(Fenster);
    SetMouseCursor(VAL_DEFAULT_CURSOR);
    if (EndSignalReceived() != 0)
        return 0; // the program ends: nobody is to answer a report now
    Fmt(Meldung, "%s<Es wurden %i Geräte gefunden", Gefunden);
    if (Abgebrochen == 1)
        Fmt(Meldung, "%s[a]<\n(Suchlauf abgebrochen, %i von 30 Adressen durchsucht)", Durchsucht);
    if (Abgebrochen == 2)
        Fmt(Meldung, "%s[a]<\n(Fehler bei Adresse %i, Suchlauf beendet)", Durchsucht + 1);
    MessagePopup("Suchlauf beendet", Meldung);
    if (Gefunden == 0)
        return 0;
    gpib::ResetSys(GPIB, Ergebnis);
    Dekade = -1;
    ClearListCtrl(select_panel, SELECT_LISTE);
    for (int i = 0; i < Gefunden && i < 30; i++) { // the list holds 30 addresses at the most
        if (Ergebnis[i] == gpib::NOADDR)
            continue;
        Fmt(Meldung, "%s<IEC-Bus Teilnehmer an Adresse %i", static_cast<int>(Ergebnis[i]));
        InsertListItem(select_panel, SELECT_LISTE, -1, Meldung, Ergebnis[i]);
    }
    AdresseWaehlen();
    SetMouseCursor(VAL_DEFAULT_CURSOR);
    return 0;
}

int CB_Select(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    int Index = -1;
    GetCtrlIndex(select_panel, SELECT_LISTE, &Index);
    if (Index < 0)
        return 0; // nothing to choose from: the popup stays until it is cancelled
    GetValueFromIndex(select_panel, SELECT_LISTE, Index, &device);
    dmy1 = kv_init_gpib(device, &id);
    char Meldung[100];
    if (dmy1 != 0) {
        Fmt(Meldung, "%s< Gerät an Adresse %i \nkann nicht initialisiert werden !", static_cast<int>(device));
        MessagePopup("Inintialisierungsfehler", Meldung);
        StatFlag2 = -1;
    } else {
        Dekade = id;
        Fmt(Meldung, "%s< Adresse der Widerstands-Dekade = %i ", static_cast<int>(device));
        SetCtrlVal(boxtest, BOXTEST_ADRESSE, Meldung);
        AdresseMerken(device);
        SchnittstelleBus();
        StatFlag2 = 2;
    }
    RemovePopup(0);
    return 0;
}

int CB_CancelSelect(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    StatFlag2 = -1;
    RemovePopup(0);
    return 0;
}

int CB_OkSelect(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    GetCtrlVal(ident_panel, IDENT_STELLEN, &Stellen);
    // Every setting text is cut to Stellen characters in fixed buffers: 1 to 6, whatever the control says.
    if (Stellen < 1)
        Stellen = 1;
    if (Stellen > 6)
        Stellen = 6;
    StellenMerken(Stellen);
    StatFlag2 = 4;
    RemovePopup(0);
    return 0;
}

int CB_Cancel(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    RemovePopup(0);
    StatFlag2 = -1;
    return 0;
}

// A search or a new choice ends a running test first: its cycles would go on with the old decade.
void CB_Suchen(int, int, void*, int) {
    LaufBeenden(ABBRUCH_STILL);
    StartInit();
}

void CB_Liste(int, int, void*, int) {
    LaufBeenden(ABBRUCH_STILL);
    InstallPopup(select_panel);
}

void CB_Typ(int, int, void*, int) {
    LaufBeenden(ABBRUCH_STILL);
    InstallPopup(ident_panel);
    SetActiveCtrl(ident_panel, IDENT_STELLEN); // the last answer left the focus on a button
}

// A quit during a run ends the run first; the decade is closed once it has ended.
// SIGTERM, SIGHUP or SIGINT: the program ends as "Beenden" ends it, and the results file says why.
static void EndeDurchSignal(int signal) {
    ProtokollSignal(signal);
    StatFlag1 = 10; // during the start-up dialog: it ends
    CB_Quit(0, 0, nullptr, boxtest);
    // No run left to end: what there was to record is recorded (a waiting endurance test's summary).
    // A running one says so with its summary.
    if (Lauf == LAUF_KEINER)
        EndSignalRecorded();
}

void CB_Quit(int, int, void*, int) {
    LaufBeenden(ABBRUCH_BEENDEN);
    QuitUserInterface(0);
    if (Lauf == LAUF_KEINER)
        kv_close(Dekade);
}

int WinMain(void* hInstance, void*, char* lpszCmdLine, int) {
    if (int Status = Befehlszeile(lpszCmdLine); Status >= 0)
        return Status; // the usage, the version, or a refusal: no window
    Grundstellung();
    if (SeriellEinstellung() < 0)
        return 2; // before any window: the line has said what is wrong
    if (InitCVIRTE(hInstance, nullptr, nullptr) == 0)
        return -1;
    SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    SetEndSignalCallback(EndeDurchSignal);
    boxtest = LoadPanel(0, PanelFile, BOXTEST);
    if (boxtest < 0)
        return -1;
    ident_panel = LoadPanel(0, PanelFile, IDENT);
    select_panel = LoadPanel(0, PanelFile, SELECT);
    if (ident_panel < 0 || select_panel < 0)
        return -1; // the run-time named the fault; without its popups the dialog cannot end
    if (PanelPruefen() != 0)
        return -1; // a control that does not fit its buffer would be written past it
    PlanVorgaben();
    if (EinstellungenOeffnen() == 0)
        PlanEinsetzen();
    if (SeriellLaden() != 0)
        return -1;
    std::string Zusatz = BusTitel(gpib::bus_kind());
    if (!Zusatz.empty()) { // nobody is to take the simulator or an adapter for a board
        char Titel[200];
        snprintf(Titel, sizeof Titel, "Ohmstaffel – Prüfung der Widerstands-Dekade%s", Zusatz.c_str());
        SetPanelAttribute(boxtest, ATTR_TITLE, Titel);
    }
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    ProtokollEinstellung();
    StatFlag1 = 0;
    StatFlag2 = 0;
    Stellen = 0;
    int Status = Verbindung == VERBINDUNG_RS232 ? SeriellStart() : StartInit();
    if (Status != 0)
        return Status;
    while (StatFlag1 < 10) {
        ProcessSystemEventsWait(10); // sleeps while the popups wait for the operator

        switch (StatFlag2) {
        case 0:
            if (InstallPopup(select_panel) < 0)
                return -1; // a popup nobody can answer: the run-time has said why
            StatFlag2 = 1;
            break;
        case 2:
            if (InstallPopup(ident_panel) < 0)
                return -1;
            StatFlag2 = 3;
            break;
        case 4:
        case -1:
            StatFlag1 = 10;
            break;
        default:
            break;
        }
    }
    if (EndSignalReceived() == 0) {
        DisplayPanel(boxtest);
        TestDauer();
        RunUserInterface();
        PlanMerken();
    }
    ProtokollSchluss();
    FehlerbildSchluss();
    EinstellungenSchliessen();
    DiscardPanel(boxtest);
    kv_close(id);
    return 0;
}

const CallbackEntry ohmstaffel_callbacks[] = {
    {"CB_Boxtest", nullptr, CB_Boxtest, nullptr},
    {"CB_Select", CB_Select, nullptr, nullptr},
    {"CB_CancelSelect", CB_CancelSelect, nullptr, nullptr},
    {"CB_OkSelect", CB_OkSelect, nullptr, nullptr},
    {"CB_Cancel", CB_Cancel, nullptr, nullptr},
    {"CB_SetBox", CB_SetBox, nullptr, nullptr},
    {"CB_CancelBox", CB_CancelBox, nullptr, nullptr},
    {"CB_Senden", CB_Senden, nullptr, nullptr},
    {"CB_Lesen", CB_Lesen, nullptr, nullptr},
    {"CB_Testen", CB_Testen, nullptr, nullptr},
    {"CB_Dauertest", CB_Dauertest, nullptr, nullptr},
    {"CB_Timer", CB_Timer, nullptr, nullptr},
    {"CB_Wait", CB_Wait, nullptr, nullptr},
    {"CB_SetTime", CB_SetTime, nullptr, nullptr},
    {"CB_Suchen", nullptr, nullptr, CB_Suchen},
    {"CB_Liste", nullptr, nullptr, CB_Liste},
    {"CB_Typ", nullptr, nullptr, CB_Typ},
    {"CB_Quit", nullptr, nullptr, CB_Quit},
    {"CB_Aufzeichnen", nullptr, nullptr, CB_Aufzeichnen},
    {"CB_AufzeichnungEnde", nullptr, nullptr, CB_AufzeichnungEnde},
    {"CB_Fehlerbild", nullptr, nullptr, CB_Fehlerbild},
    {"CB_Zuruecksetzen", nullptr, nullptr, CB_Zuruecksetzen},
    {"CB_PlanSpeichern", nullptr, nullptr, CB_PlanSpeichern},
    {"CB_PlanLaden", nullptr, nullptr, CB_PlanLaden},
    {"CB_Schnittstelle", nullptr, nullptr, CB_Schnittstelle},
    {"CB_Ueber", nullptr, nullptr, CB_Ueber},
    {"CB_SchnittstelleArt", CB_SchnittstelleArt, nullptr, nullptr},
    {"CB_SchnittstelleOk", CB_SchnittstelleOk, nullptr, nullptr},
    {"CB_SchnittstellePort", CB_SchnittstellePort, nullptr, nullptr},
    {"CB_SchnittstelleGeraet", CB_SchnittstelleGeraet, nullptr, nullptr},
    {"CB_SchnittstelleAbbruch", CB_SchnittstelleAbbruch, nullptr, nullptr},
};
const int ohmstaffel_callback_count = sizeof ohmstaffel_callbacks / sizeof ohmstaffel_callbacks[0];
