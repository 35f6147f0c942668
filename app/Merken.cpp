// What the operator set up last time: the test plan, the decade and the results folder, put back at
// start where it still fits the panel file's controls.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "app/Einstellungen.h"
#include "app/Ohmstaffel.h"
#include "platform/ui/ui_extra.h"

static const struct {
    int* panel;
    int control;
    const char* key;
} Planfelder[] = {
    {&boxtest, BOXTEST_SELECT, "Plan/Testart"},        {&boxtest, BOXTEST_WARTEN, "Plan/Einschwingzeit"},
    {&boxtest, BOXTEST_WARTEZEIT, "Plan/Verweilzeit"}, {&boxtest, BOXTEST_INTERVALL, "Plan/Zykluspause"},
    {&boxtest, BOXTEST_ANZAHL, "Plan/Zyklen"},         {&boxtest, BOXTEST_POS1, "Plan/Einstellung1"},
    {&boxtest, BOXTEST_POS2, "Plan/Einstellung2"},     {&ident_panel, IDENT_STELLEN, "Dekade/Stellen"},
};
enum { FELDER = sizeof Planfelder / sizeof Planfelder[0] };

// The panel file's values, noted before anything remembered replaces them.
static double VorgabeZahl[FELDER];
static char VorgabeText[FELDER][64];

static int IstText(int i) {
    int kind = 0;
    GetCtrlAttribute(*Planfelder[i].panel, Planfelder[i].control, ATTR_CTRL_KIND, &kind);
    return kind == CTRL_STRING;
}

static void Zuruecksetzen(void) {
    for (int i = 0; i < FELDER; i++) {
        if (IstText(i))
            SetCtrlVal(*Planfelder[i].panel, Planfelder[i].control, VorgabeText[i]);
        else
            SetCtrlVal(*Planfelder[i].panel, Planfelder[i].control, VorgabeZahl[i]);
    }
    TestDauer();
}

void PlanVorgaben(void) {
    for (int i = 0; i < FELDER; i++) {
        if (IstText(i))
            GetCtrlVal(*Planfelder[i].panel, Planfelder[i].control, VorgabeText[i]);
        else
            GetCtrlVal(*Planfelder[i].panel, Planfelder[i].control, &VorgabeZahl[i]);
    }
    EinstellungenBeimZuruecksetzen(Zuruecksetzen);
}

// A remembered text the input takes: no longer than it may hold, no control characters.
static int PasstText(int panel, int control, const char* text) {
    int most = 0;
    GetCtrlAttribute(panel, control, ATTR_MAX_ENTRY_LENGTH, &most);
    if (static_cast<int>(std::strlen(text)) > most)
        return 0;
    for (const char* p = text; *p != '\0'; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return 0;
    return 1;
}

// A number control's rule: its range, whole where it is.
static void Bereich(int panel, int control, double* lo, double* hi, int* whole) {
    int type = 0;
    GetCtrlAttribute(panel, control, ATTR_MIN_VALUE, lo);
    GetCtrlAttribute(panel, control, ATTR_MAX_VALUE, hi);
    GetCtrlAttribute(panel, control, ATTR_DATA_TYPE, &type);
    *whole = type == VAL_INTEGER || type == VAL_SHORT_INTEGER;
}

int PlanWertPruefen(const char* key, const char* value, char* why, int size) {
    if (key == nullptr || value == nullptr)
        return -1;
    if (std::strcmp(key, ADRESSE_SCHLUESSEL) == 0) {
        double v = 0;
        if (EinstellungZahlPruefen(value, 0, 30, 1, &v) == 0)
            return 0;
        std::snprintf(why, static_cast<std::size_t>(size), "keine ganze Zahl von 0 bis 30");
        return -2;
    }
    for (int i = 0; i < FELDER; i++) {
        if (std::strcmp(key, Planfelder[i].key) != 0)
            continue;
        int panel = *Planfelder[i].panel, control = Planfelder[i].control;
        if (IstText(i)) {
            if (PasstText(panel, control, value))
                return 0;
            int most = 0;
            GetCtrlAttribute(panel, control, ATTR_MAX_ENTRY_LENGTH, &most);
            std::snprintf(why, static_cast<std::size_t>(size), "kein Text von höchstens %d Zeichen", most);
            return -2;
        }
        double lo = 0, hi = 0, v = 0;
        int whole = 0;
        Bereich(panel, control, &lo, &hi, &whole);
        if (EinstellungZahlPruefen(value, lo, hi, whole, &v) != 0) {
            std::snprintf(why, static_cast<std::size_t>(size), "keine %s von %.15g bis %.15g",
                          whole ? "ganze Zahl" : "Zahl", lo, hi);
            return -2;
        }
        // A ring takes only its items: tried, as PlanEinsetzen finds it out, and put back.
        int kind = 0;
        double was = 0;
        GetCtrlAttribute(panel, control, ATTR_CTRL_KIND, &kind);
        if (kind != CTRL_RING || GetCtrlVal(panel, control, &was) != 0)
            return 0;
        int found = SetCtrlVal(panel, control, v) == 0;
        SetCtrlVal(panel, control, was);
        if (found)
            return 0;
        std::snprintf(why, static_cast<std::size_t>(size), "kein Eintrag der Liste");
        return -2;
    }
    return -1;
}

void PlanEinsetzen(void) {
    for (int i = 0; i < FELDER; i++) {
        int panel = *Planfelder[i].panel, control = Planfelder[i].control;
        if (IstText(i)) {
            char text[64];
            if (EinstellungText(Planfelder[i].key, text, sizeof text) != 0)
                continue;
            if (PasstText(panel, control, text)) {
                SetCtrlVal(panel, control, text);
            } else {
                int most = 0;
                GetCtrlAttribute(panel, control, ATTR_MAX_ENTRY_LENGTH, &most);
                char allowed[80];
                std::snprintf(allowed, sizeof allowed, "a text of at most %d characters", most);
                EinstellungVerworfen(Planfelder[i].key, allowed, VorgabeText[i]);
            }
            continue;
        }
        // Within the control's range, whole where the control is: checked before anything converts it.
        double lo = 0, hi = 0, v = 0;
        int whole = 0;
        Bereich(panel, control, &lo, &hi, &whole);
        if (EinstellungZahlIn(Planfelder[i].key, lo, hi, whole, VorgabeZahl[i], &v) != 0)
            continue;
        if (SetCtrlVal(panel, control, v) != 0) { // a ring that has no such item
            SetCtrlVal(panel, control, VorgabeZahl[i]);
            char usual[40];
            std::snprintf(usual, sizeof usual, "%.15g", VorgabeZahl[i]);
            EinstellungVerworfen(Planfelder[i].key, "an item of the list", usual);
        }
    }
}

void PlanMerken(void) {
    for (int i = 0; i < FELDER; i++) {
        if (Planfelder[i].panel != &boxtest)
            continue; // the number of decades is remembered when it is confirmed
        if (IstText(i)) {
            char text[64];
            if (GetCtrlVal(boxtest, Planfelder[i].control, text) == 0)
                EinstellungMerkenText(Planfelder[i].key, text);
        } else {
            double v = 0;
            if (GetCtrlVal(boxtest, Planfelder[i].control, &v) == 0)
                EinstellungMerkenZahl(Planfelder[i].key, v);
        }
    }
}

void AdresseMerken(int address) {
    EinstellungMerkenZahl(ADRESSE_SCHLUESSEL, address);
}

void AdresseWaehlen(void) {
    int n = 0, first = 0;
    GetNumListItems(select_panel, SELECT_LISTE, &n);
    if (n <= 0 || GetCtrlVal(select_panel, SELECT_LISTE, &first) != 0)
        return; // nothing to choose from
    double remembered = 0;
    if (EinstellungZahlIn(ADRESSE_SCHLUESSEL, 0, 30, 1, first, &remembered) != 0)
        return; // a bus address is 0 to 30
    for (int i = 0; i < n; i++) {
        int address = 0;
        if (GetValueFromIndex(select_panel, SELECT_LISTE, i, &address) == 0 && address == remembered) {
            SetCtrlVal(select_panel, SELECT_LISTE, address);
            return;
        }
    }
}

void StellenMerken(int decades) {
    EinstellungMerkenZahl("Dekade/Stellen", decades);
}

void OrdnerMerken(const char* file) {
    char folder[PATH_MAX];
    if (file == nullptr ||
        std::snprintf(folder, sizeof folder, "%s", file) >= static_cast<int>(sizeof folder))
        return;
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr)
        std::snprintf(folder, sizeof folder, ".");
    else if (slash == folder)
        slash[1] = '\0';
    else
        *slash = '\0';
    char absolute[PATH_MAX];
    if (realpath(folder, absolute) != nullptr) // a relative name means nothing at the next start
        EinstellungMerkenText("Protokoll/Ordner", absolute);
}

int Ordner(char* folder, int size) {
    char text[1024];
    struct stat st;
    if (EinstellungText("Protokoll/Ordner", text, sizeof text) != 0 || text[0] != '/' ||
        stat(text, &st) != 0 || !S_ISDIR(st.st_mode) || static_cast<int>(std::strlen(text)) >= size)
        return -1;
    std::memcpy(folder, text, std::strlen(text) + 1);
    return 0;
}

// One mis-click must not cost the plan: asked first (Return and Esc keep everything), told after.
void CB_Zuruecksetzen(int, int, void*, int) {
    SetMouseCursor(VAL_DEFAULT_CURSOR);
    int Antwort =
        GenericMessagePopup("Einstellungen zurücksetzen",
                            "Einstellungen zurücksetzen ?\n\nAlle gemerkten Einstellungen (Testplan, "
                            "Dekade, Ordner der Aufzeichnung, Schnittstelle)\nwerden vergessen, und der "
                            "Testplan erhält wieder seine Grundwerte.",
                            "Nein", "Ja", nullptr, nullptr, 0, 0, VAL_GENERIC_POPUP_BTN1,
                            VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN1);
    if (Antwort == ANTWORT_JA) {
        EinstellungenVergessen();
        MessagePopup(
            "Einstellungen zurücksetzen",
            "Die gemerkten Einstellungen sind vergessen;\nder Testplan hat wieder seine Grundwerte.");
    }
    if (Lauf != LAUF_KEINER)
        SetMouseCursor(VAL_HOUR_GLASS_CURSOR); // the run goes on
}
