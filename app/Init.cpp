// Start-up: the process entry's WinMain, the bus search, device selection and the menu commands.
#include "app/Ohmstaffel.h"

#include "driver/kv.h"
#include "platform/gpib/gpib.h"

static const char PanelFile[] = "Ohmstaffel.uir";

int StartInit(void) {
    gpib::Addr4882_t Adressen[31];
    gpib::Addr4882_t Ergebnis[31];
    char Meldung[100];

    SetMouseCursor(VAL_HOUR_GLASS_CURSOR);
    for (int i = 0; i < 30; i++)
        Adressen[i] = static_cast<gpib::Addr4882_t>(i + 1);
    Adressen[30] = gpib::NOADDR;
    for (auto& e : Ergebnis)
        e = gpib::NOADDR;

    gpib::SendIFC(GPIB);
    if (gpib::ibsta & (gpib::ERR | gpib::TIMO)) {
        SetMouseCursor(VAL_DEFAULT_CURSOR);
        MessagePopup("IEC-Bus Status", "Fehler bei Kommunikation\nmit der IEC-Buskarte !");
        return -1;
    }
    gpib::FindLstn(GPIB, Adressen, Ergebnis, 30);
    int Gefunden = gpib::ibcnt;
    SetMouseCursor(VAL_DEFAULT_CURSOR);
    Fmt(Meldung, "%s<Es wurden %i Geräte gefunden", Gefunden);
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

void CB_Suchen(int, int, void*, int) {
    StartInit();
}

void CB_Liste(int, int, void*, int) {
    InstallPopup(select_panel);
}

void CB_Typ(int, int, void*, int) {
    InstallPopup(ident_panel);
}

void CB_Quit(int, int, void*, int) {
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    SetCtrlAttribute(boxtest, BOXTEST_HINWEIS, ATTR_VISIBLE, 0);
    QuitUserInterface(0);
    kv_close(Dekade);
}

int WinMain(void* hInstance, void*, char*, int) {
    if (InitCVIRTE(hInstance, nullptr, nullptr) == 0)
        return -1;
    SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    boxtest = LoadPanel(0, PanelFile, BOXTEST);
    if (boxtest < 0)
        return -1;
    ident_panel = LoadPanel(0, PanelFile, IDENT);
    select_panel = LoadPanel(0, PanelFile, SELECT);
    if (*gpib::bus_title_suffix() != '\0') { // nobody is to take the simulator or an adapter for a board
        char Titel[200];
        snprintf(Titel, sizeof Titel, "Ohmstaffel – Prüfung der Widerstands-Dekade%s",
                 gpib::bus_title_suffix());
        SetPanelAttribute(boxtest, ATTR_TITLE, Titel);
    }
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    StatFlag1 = 0;
    StatFlag2 = 0;
    Stellen = 0;
    int Status = StartInit();
    if (Status != 0)
        return Status;
    while (StatFlag1 < 10) {
        ProcessSystemEvents();
        switch (StatFlag2) {
        case 0:
            InstallPopup(select_panel);
            StatFlag2 = 1;
            break;
        case 2:
            InstallPopup(ident_panel);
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
    DisplayPanel(boxtest);
    TestDauer();
    RunUserInterface();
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
};
const int ohmstaffel_callback_count = sizeof ohmstaffel_callbacks / sizeof ohmstaffel_callbacks[0];
