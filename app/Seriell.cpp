// The link to the decade: KV_SERIELL, the popup "Schnittstelle", the serial start-up, the title and
// the error report over RS-232.
#include "app/Seriell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/Einstellungen.h"
#include "app/Ohmstaffel.h"
#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "platform/printable.h"
#include "platform/rs232/device_list.h"
#include "platform/rs232/rs232.h"
#include "platform/ui/ui_extra.h"

short Verbindung;
int SerPort;
int SerBaud;
int SerGruppe;
int SerEinheit;
int SerBcc;
char SerGeraet[256];
int schnittstelle_panel;

static const char PanelFile[] = "Ohmstaffel.uir";
static const char Grundtitel[] = "Ohmstaffel – Prüfung der Widerstands-Dekade";
static const int Baudraten[] = {1200, 2400, 4800, 9600, 19200};

// The port layer's error and the retries of the write, and of the failed transfer, for the report;
// and whether the line was lost (far end closed, device gone), which the next exchange opens again.
static int SchreibFehler, SchreibVersuche, LetzterFehler, LetzteVersuche;
static int SchreibVerloren, LetztVerloren;
// A change of link asked for while a run was active: -1 none, else the link, with its settings.
static int Wechsel = -1;
// KV_SERIELL chose the line at start: it wins over the remembered link.
static int AusUmgebung;
static int NeuPort, NeuBaud, NeuGruppe, NeuEinheit, NeuBcc;
static char NeuGeraet[sizeof SerGeraet];
// The devices the popup lists, by row.
enum { GERAETE = 32 };
static char Geraete[GERAETE][sizeof SerGeraet];
static int GeraeteAnzahl;

void SeriellGrundstellung(void) {
    Verbindung = VERBINDUNG_IEC;
    SerPort = 1;
    SerBaud = 9600;
    SerGruppe = 1;
    SerEinheit = 2;
    SerBcc = 1;
    SerGeraet[0] = '\0';
    for (int port = 1; port <= 4; port++)
        rs232::set_device_path(port, "");
    GeraeteAnzahl = 0;
    schnittstelle_panel = 0;
    SchreibFehler = SchreibVersuche = LetzterFehler = LetzteVersuche = 0;
    SchreibVerloren = LetztVerloren = 0;
    Wechsel = -1;
    AusUmgebung = 0;
}

// A text from outside as it can be shown on one line: control characters escaped as every setting's
// message shows them, cut after 60 bytes (at a character's start).
static void Sichtbar(const char* text, std::size_t n, char* out, std::size_t size) {
    std::size_t keep = n;
    if (keep > 60) {
        keep = 60;
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
            keep--;
    }
    std::string shown = platform::printable(std::string_view(text, keep)) + (keep < n ? "…" : "");
    std::snprintf(out, size, "%s", shown.c_str());
}

// A field of decimal digits, at most five; -1 when it is anything else.
static int Zahl(const char* text, std::size_t n) {
    if (n == 0 || n > 5)
        return -1;
    int v = 0;
    for (std::size_t i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

int SeriellLesen(const char* text, char* why, int size) {
    const std::size_t wsize = static_cast<std::size_t>(size);
    const char* feld[5];
    std::size_t laenge[5];
    int felder = 0;
    for (const char* p = text;; p++) {
        const char* ende = std::strchr(p, ':');
        if (felder == 5) {
            std::snprintf(why, wsize, "has more than five fields");
            return -1;
        }
        feld[felder] = p;
        laenge[felder] = ende != nullptr ? static_cast<std::size_t>(ende - p) : std::strlen(p);
        felder++;
        if (ende == nullptr)
            break;
        p = ende;
    }
    char zeigen[200];
    if (text[0] == '\0') {
        std::snprintf(why, wsize, "is set but empty: name a port such as COM1, or unset it");
        return -1;
    }
    const bool com = laenge[0] >= 3 && (feld[0][0] == 'C' || feld[0][0] == 'c') &&
                     (feld[0][1] == 'O' || feld[0][1] == 'o') && (feld[0][2] == 'M' || feld[0][2] == 'm');
    int port = com ? Zahl(feld[0] + 3, laenge[0] - 3) : -1;
    if (port < 1 || port > 4) {
        Sichtbar(feld[0], laenge[0], zeigen, sizeof zeigen);
        std::snprintf(why, wsize, "\"%s\" is not a port COM1 to COM4", zeigen);
        return -1;
    }
    int wert[5] = {port, 9600, 1, 2, 1};
    if (felder == 3) {
        std::snprintf(why, wsize, "a group needs its unit (COMn:BAUD:GROUP:UNIT)");
        return -1;
    }
    static const char* const Namen[] = {"", "baud rate", "group", "unit", "block check"};
    for (int i = 1; i < felder; i++) {
        int v = Zahl(feld[i], laenge[i]);
        bool gut = false;
        if (i == 1) {
            for (int b : Baudraten)
                gut = gut || v == b;
        } else {
            gut = v >= 0 && v <= (i == 4 ? 1 : 15);
        }
        if (!gut) {
            Sichtbar(feld[i], laenge[i], zeigen, sizeof zeigen);
            static const char* const Erlaubt[] = {"", "1200, 2400, 4800, 9600 or 19200", "0 to 15", "0 to 15",
                                                  "0 (off) or 1 (on)"};
            std::snprintf(why, wsize, "%s \"%s\" is not %s", Namen[i], zeigen, Erlaubt[i]);
            return -1;
        }
        wert[i] = v;
    }
    SerPort = wert[0];
    SerBaud = wert[1];
    SerGruppe = wert[2];
    SerEinheit = wert[3];
    SerBcc = wert[4];
    return 0;
}

int SeriellEinstellung(void) {
    const char* text = std::getenv("KV_SERIELL");
    if (text == nullptr)
        return 0;
    char why[300];
    if (SeriellLesen(text, why, sizeof why) != 0) {
        char zeigen[200];
        Sichtbar(text, std::strlen(text), zeigen, sizeof zeigen);
        std::fprintf(stderr,
                     "Ohmstaffel: KV_SERIELL=\"%s\": %s; allowed: COMn[:BAUD[:GROUP:UNIT[:BCC]]], n 1 to 4, "
                     "BAUD 1200, 2400, 4800, 9600 or 19200 (9600), GROUP and UNIT 0 to 15 (1, 2), BCC 1 on "
                     "or 0 off (1)\n",
                     zeigen, why);
        return -1;
    }
    Verbindung = VERBINDUNG_RS232;
    AusUmgebung = 1;
    return 1;
}

// A device path as the operator is shown it: whole (it is at most 255 bytes), control characters
// escaped.
static std::string Pfadtext(const char* path) {
    return platform::printable(path);
}

// The device behind a port, for the operator: the path, or what is wrong with the setting.
static std::string Geraet(int port) {
    std::string path = rs232::device_path(port);
    if (path.empty())
        return "KV_COM" + std::to_string(port) + " leer";
    char zeigen[200];
    Sichtbar(path.c_str(), path.size(), zeigen, sizeof zeigen);
    return zeigen;
}

// The link is remembered with the other settings when it is chosen; at start the remembered one is
// used unless KV_SERIELL names one. A remembered value out of range is named and left out; the others
// are still taken.
static const struct {
    const char* key;
    int lo, hi;
} Merkfelder[] = {{"Schnittstelle/Art", 0, 1},         {"Schnittstelle/Port", 1, 4},
                  {"Schnittstelle/Baud", 1200, 19200}, {"Schnittstelle/Gruppe", 0, 15},
                  {"Schnittstelle/Einheit", 0, 15},    {"Schnittstelle/BCC", 0, 1}};
enum { MERKBAUD = 2 };

static const char GeraetSchluessel[] = "Schnittstelle/Geraet";

int SchnittstelleWertPruefen(const char* key, const char* value, char* why, int size) {
    if (key == nullptr || value == nullptr)
        return -1;
    if (std::strcmp(key, GeraetSchluessel) == 0) {
        rs232::PathFault f = rs232::check_device_path(value);
        if (f != rs232::PathFault::empty && f != rs232::PathFault::relative &&
            f != rs232::PathFault::control_character && f != rs232::PathFault::too_long)
            return 0; // whether it is there: when the line is opened
        std::snprintf(why, static_cast<std::size_t>(size),
                      "kein absoluter Pfad von höchstens %zu Bytes ohne Steuerzeichen",
                      rs232::kMaxDevicePath);
        return -2;
    }
    for (int i = 0; i < 6; i++) {
        if (std::strcmp(key, Merkfelder[i].key) != 0)
            continue;
        double v = 0;
        bool gut = EinstellungZahlPruefen(value, Merkfelder[i].lo, Merkfelder[i].hi, 1, &v) == 0;
        if (gut && i == MERKBAUD) {
            gut = false;
            for (int b : Baudraten)
                gut = gut || v == b;
            if (!gut) {
                std::snprintf(why, static_cast<std::size_t>(size),
                              "keine der Baudraten 1200, 2400, 4800, 9600, 19200");
                return -2;
            }
        }
        if (gut)
            return 0;
        std::snprintf(why, static_cast<std::size_t>(size), "keine ganze Zahl von %d bis %d", Merkfelder[i].lo,
                      Merkfelder[i].hi);
        return -2;
    }
    return -1;
}

static void SchnittstelleMerken(void) {
    const int Werte[] = {Verbindung, SerPort, SerBaud, SerGruppe, SerEinheit, SerBcc};
    for (int i = 0; i < 6; i++)
        EinstellungMerkenZahl(Merkfelder[i].key, Werte[i]);
    if (SerGeraet[0] != '\0') // a start on KV_COMn leaves the remembered device as it was
        EinstellungMerkenText(GeraetSchluessel, SerGeraet);
}

// The remembered device of the remembered port, where KV_COMn does not name that port's own. Its
// form is checked here; whether it is there, at the start over the line.
static void GeraetEinsetzen(void) {
    char Pfad[1024];
    if (EinstellungText(GeraetSchluessel, Pfad, sizeof Pfad) != 0 || Pfad[0] == '\0')
        return;
    rs232::PathFault f = rs232::check_device_path(Pfad);
    if (f == rs232::PathFault::empty || f == rs232::PathFault::relative ||
        f == rs232::PathFault::control_character || f == rs232::PathFault::too_long) {
        char allowed[120];
        std::snprintf(allowed, sizeof allowed,
                      "an absolute path of at most %zu bytes without control characters",
                      rs232::kMaxDevicePath);
        EinstellungVerworfen(GeraetSchluessel, allowed, Geraet(SerPort).c_str());
        return;
    }
    char Name[16];
    std::snprintf(Name, sizeof Name, "KV_COM%d", SerPort);
    if (std::getenv(Name) != nullptr)
        return;
    std::snprintf(SerGeraet, sizeof SerGeraet, "%s", Pfad);
    rs232::set_device_path(SerPort, SerGeraet);
}

static void SchnittstelleEinsetzen(void) {
    int Werte[6] = {Verbindung, SerPort, SerBaud, SerGruppe, SerEinheit, SerBcc};
    for (int i = 0; i < 6; i++) {
        double v = 0;
        // The range first: a number no int holds is never converted.
        if (EinstellungZahlIn(Merkfelder[i].key, Merkfelder[i].lo, Merkfelder[i].hi, 1, Werte[i], &v) != 0)
            continue;
        int w = static_cast<int>(v);
        bool gut = i != MERKBAUD;
        for (int b : Baudraten)
            gut = gut || w == b;
        if (!gut) {
            char usual[16];
            std::snprintf(usual, sizeof usual, "%d", Werte[i]);
            EinstellungVerworfen(Merkfelder[i].key, "1200, 2400, 4800, 9600 or 19200", usual);
            continue;
        }
        Werte[i] = w;
    }
    // A link named at start wins: KV_SERIELL with its line, or a GPIB library or adapter for the bus.
    if (AusUmgebung)
        return;
    if (std::getenv("KV_GPIB") == nullptr && std::getenv("KV_GPIB_ADAPTER") == nullptr)
        Verbindung = static_cast<short>(Werte[0]);
    SerPort = Werte[1];
    SerBaud = Werte[2];
    SerGruppe = Werte[3];
    SerEinheit = Werte[4];
    SerBcc = Werte[5];
    GeraetEinsetzen();
}

int SeriellLaden(void) {
    schnittstelle_panel = LoadPanel(0, PanelFile, SCHNITTSTELLE);
    if (schnittstelle_panel < 0)
        return -1;
    SchnittstelleEinsetzen();
    // The popup's values go to kv_init_serial, which refuses what is out of range; its kinds must fit.
    static const struct {
        int control;
        const char* name;
        int kind;
    } Bedarf[] = {
        {SCHNITTSTELLE_ART, "SCHNITTSTELLE_ART", CTRL_RING},
        {SCHNITTSTELLE_PORT, "SCHNITTSTELLE_PORT", CTRL_LIST},
        {SCHNITTSTELLE_BAUD, "SCHNITTSTELLE_BAUD", CTRL_RING},
        {SCHNITTSTELLE_GRUPPE, "SCHNITTSTELLE_GRUPPE", CTRL_NUMERIC},
        {SCHNITTSTELLE_EINHEIT, "SCHNITTSTELLE_EINHEIT", CTRL_NUMERIC},
        {SCHNITTSTELLE_BCC, "SCHNITTSTELLE_BCC", CTRL_RING},
        {SCHNITTSTELLE_GERAET, "SCHNITTSTELLE_GERAET", CTRL_LIST},
        {SCHNITTSTELLE_PFAD, "SCHNITTSTELLE_PFAD", CTRL_STRING},
    };
    for (const auto& b : Bedarf) {
        int kind = 0;
        if (GetCtrlAttribute(schnittstelle_panel, b.control, ATTR_CTRL_KIND, &kind) != 0 || kind != b.kind) {
            std::fprintf(stderr, "Ohmstaffel: %s: panel SCHNITTSTELLE needs control %d (%s) of its kind\n",
                         PanelFile, b.control, b.name);
            return -1;
        }
    }
    // The typed path goes into SerGeraet: the input may hold no more than it, nor than a device path.
    int most = 0;
    GetCtrlAttribute(schnittstelle_panel, SCHNITTSTELLE_PFAD, ATTR_MAX_ENTRY_LENGTH, &most);
    if (most < 1 || most > static_cast<int>(rs232::kMaxDevicePath)) {
        std::fprintf(stderr,
                     "Ohmstaffel: %s: panel SCHNITTSTELLE: SCHNITTSTELLE_PFAD must take 1 to %zu "
                     "characters\n",
                     PanelFile, rs232::kMaxDevicePath);
        return -1;
    }
    return 0;
}

std::string BusTitel(const gpib::BusKind& Bus) {
    switch (Bus.kind) {
    case gpib::BusKind::simulator:
        return " [SIMULIERTER IEC-BUS]";
    case gpib::BusKind::adapter:
        return " [IEC-BUS über Adapter " + Bus.where + "]";
    case gpib::BusKind::lan:
        return " [IEC-BUS über LAN " + Bus.where + "]";
    case gpib::BusKind::board:
        break;
    }
    return "";
}

void SeriellTitel(void) {
    char Titel[300];
    if (Verbindung == VERBINDUNG_RS232)
        std::snprintf(Titel, sizeof Titel, "%s [RS-232 COM%d, %d Baud, Gruppe %d, Einheit %d%s]", Grundtitel,
                      SerPort, SerBaud, SerGruppe, SerEinheit, SerBcc ? "" : ", ohne Blockprüfung");
    else
        std::snprintf(Titel, sizeof Titel, "%s%s", Grundtitel, BusTitel(gpib::bus_kind()).c_str());
    SetPanelAttribute(boxtest, ATTR_TITLE, Titel);
}

int SeriellOeffnen(void) {
    char Meldung[400];
    int slot = 0;
    SeriellTitel();
    dmy1 = kv_init_serial(SerPort, SerBaud, SerZeit, SerBcc, SerGruppe, SerEinheit, &slot);
    if (dmy1 != 0) {
        Dekade = -1;
        SetCtrlVal(boxtest, BOXTEST_ADRESSE, " Keine Dekade gewählt");
        Fmt(Meldung,
            "%s< Dekade an COM%i (%s), Gruppe %i, Einheit %i\nkann nicht initialisiert werden !\n"
            "Status %i: %s",
            SerPort, Geraet(SerPort).c_str(), SerGruppe, SerEinheit, dmy1, SeriellStatusText(dmy1));
        SetMouseCursor(VAL_DEFAULT_CURSOR);
        MessagePopup("Inintialisierungsfehler", Meldung);
        return dmy1;
    }
    id = static_cast<short>(slot);
    Dekade = id;
    Fmt(Meldung, "%s< RS-232 COM%i, Gruppe %i, Einheit %i ", SerPort, SerGruppe, SerEinheit);
    SetCtrlVal(boxtest, BOXTEST_ADRESSE, Meldung);
    return 0;
}

int SeriellStart(void) {
    // An adapter unplugged since the last run: said, and the bus is searched as without a line.
    if (SerGeraet[0] != '\0' && rs232::check_device_path(SerGeraet) == rs232::PathFault::absent) {
        char Meldung[1200];
        Fmt(Meldung, "%s<Das gemerkte Gerät %s ist nicht vorhanden.\nWeiter mit dem IEC-Bus.",
            Pfadtext(SerGeraet).c_str());
        SetMouseCursor(VAL_DEFAULT_CURSOR);
        MessagePopup("Schnittstelle", Meldung);
        Verbindung = VERBINDUNG_IEC;
        SeriellTitel();
        return StartInit();
    }
    StatFlag2 = SeriellOeffnen() == 0 ? 2 : -1;
    return 0;
}

void SeriellNachSenden(void) {
    struct kv_status s = LetzterStatus();
    SchreibFehler = s.port_error;
    SchreibVersuche = s.retries;
    SchreibVerloren = rs232::line_lost(SerPort);
}

void SeriellNachLesen(int write_failed) {
    struct kv_status s = LetzterStatus();
    LetzterFehler = write_failed ? SchreibFehler : s.port_error;
    LetzteVersuche = write_failed ? SchreibVersuche : s.retries;
    LetztVerloren = write_failed ? SchreibVerloren : rs232::line_lost(SerPort);
}

const char* SeriellStatusText(int status) {
    switch (status) {
    case 0:
        return "kein Fehler";
    case -1:
        return "Keine Dekade geöffnet (Kennung außerhalb 1 bis 10)";
    case -3:
        return "Länge der Einstellung außerhalb des Bereichs";
    case KV_ERR_NO_SLOT:
        return "Kein freier Platz im Treiber für die Dekade";
    case KV_ERR_WRITE:
        return "Senden fehlgeschlagen";
    case KV_ERR_READ:
        return "Lesen fehlgeschlagen";
    case KV_ERR_NOT_OPEN:
        return "Die Dekade ist nicht geöffnet";
    case KV_ERR_RETRIES:
        return "Die Dekade hat den Block zu oft abgelehnt (Wiederholgrenze)";
    case KV_ERR_EOT:
        return "Die Dekade hat mit EOT geantwortet";
    case rs232::kBadPort:
        return "Portnummer außerhalb 1 bis 4";
    case rs232::kNotOpen:
        return "Der Port ist nicht geöffnet";
    case rs232::kNoSuchPort:
        return "Das Gerät gibt es nicht (KV_COMn prüfen)";
    case rs232::kPortBusy:
        return "Der Port ist von einem anderen Programm belegt";
    case rs232::kNoPermission:
        return "Keine Berechtigung für das Gerät (Gruppe dialout?)";
    case rs232::kNotSerial:
        return "Das Gerät ist keine serielle Schnittstelle";
    case rs232::kBadSettings:
        return "Die Schnittstelle nimmt die Einstellungen nicht an";
    case rs232::kWriteFailed:
        return "Schreiben auf die Schnittstelle fehlgeschlagen";
    case rs232::kReadFailed:
        return "Lesen von der Schnittstelle fehlgeschlagen";
    case rs232::kLineClosed:
        return "Die Gegenstelle hat die Leitung geschlossen";
    case rs232::kBadArgument:
        return "Ungültiges Argument";
    case rs232::kEmptySetting:
        return "KV_COMn ist gesetzt, aber leer";
    case rs232::kTimeout:
        return "Zeitüberschreitung";
    default:
        return "Unbekannter Fehler";
    }
}

int SeriellFehlerMeldung(int status) {
    char Meldung[600];
    SetMouseCursor(VAL_DEFAULT_CURSOR);
    Fmt(Meldung,
        "%s<Fehlermeldungen:\nStatus %i: %s\nSchnittstelle: COM%i (%s), %i Baud, Gruppe %i, Einheit %i\n"
        "Wiederholungen: %i\n",
        status, SeriellStatusText(status), SerPort, Geraet(SerPort).c_str(), SerBaud, SerGruppe, SerEinheit,
        LetzteVersuche);
    // Behind a failed frame or block stands the port's own error (a time-out, a closed line).
    if ((status == KV_ERR_WRITE || status == KV_ERR_READ) && LetzterFehler != 0)
        Fmt(Meldung, "%s[a]<Port: %s (%i)\n", SeriellStatusText(LetzterFehler), LetzterFehler);
    // A lost line is opened again before the next exchange; the read-back may have done so already.
    if (LetztVerloren && rs232::line_lost(SerPort))
        Fmt(Meldung, "%s[a]<Die Leitung ist verloren (Gerät getrennt oder geschlossen); sie wird vor dem "
                     "nächsten Austausch wieder geöffnet.\n");
    else if (LetztVerloren)
        Fmt(Meldung, "%s[a]<Die Leitung war verloren (Gerät getrennt oder geschlossen) und ist wieder "
                     "geöffnet.\n");
    dmy1 =
        GenericMessagePopup("RS-232 Fehler", "Programm beenden ?", "Nein", "Ja", "Fehler anzeigen", nullptr,
                            0, 0, VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN1);
    if (dmy1 == ANTWORT_FEHLER_ANZEIGEN) {
        MessagePopup("RS-232 Fehler", Meldung);
        dmy1 = GenericMessagePopup("RS-232 Fehler", "Programm beenden ?", "Nein", "Ja", nullptr, nullptr, 0,
                                   0, VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN1);
    }
    return dmy1;
}

// The IEC bus as at start-up: the search, then the list and the number of decades.
static void BusWahl(void) {
    Dekade = -1;
    SetCtrlVal(boxtest, BOXTEST_ADRESSE, " Keine Dekade gewählt");
    // Before the search, as at start-up: an end signal during it sets StatFlag1 to 10, and the list
    // and the number of decades then never come up for nobody to answer.
    StatFlag1 = 0;
    StatFlag2 = 0;
    if (StartInit() != 0)
        return;
    while (StatFlag1 < 10) {
        ProcessSystemEventsWait(10);
        switch (StatFlag2) {
        case 0:
            StatFlag2 = InstallPopup(select_panel) < 0 ? -1 : 1;
            break;
        case 2:
            StatFlag2 = InstallPopup(ident_panel) < 0 ? -1 : 3;
            break;
        case 4:
        case -1:
            StatFlag1 = 10;
            break;
        default:
            break;
        }
    }
}

static void Wechseln(int art) {
    kv_close(Dekade);
    Verbindung = static_cast<short>(art);
    if (art == VERBINDUNG_RS232) {
        // A port left open on another device would keep talking to that one.
        if (rs232::device_path(NeuPort) != NeuGeraet)
            rs232::CloseCom(NeuPort);
        rs232::set_device_path(NeuPort, NeuGeraet);
        std::snprintf(SerGeraet, sizeof SerGeraet, "%s", NeuGeraet);
        SerPort = NeuPort;
        SerBaud = NeuBaud;
        SerGruppe = NeuGruppe;
        SerEinheit = NeuEinheit;
        SerBcc = NeuBcc;
    }
    SchnittstelleMerken();
    if (art == VERBINDUNG_RS232) {
        if (SeriellOeffnen() == 0) {
            InstallPopup(ident_panel);
            SetActiveCtrl(ident_panel, IDENT_STELLEN);
        }
    } else {
        SeriellTitel();
        BusWahl();
    }
}

void SchnittstelleNachLauf(int drop) {
    int art = Wechsel;
    Wechsel = -1;
    if (art >= 0 && !drop)
        Wechseln(art);
}

void SchnittstelleBus(void) {
    if (Verbindung == VERBINDUNG_IEC)
        return;
    Verbindung = VERBINDUNG_IEC;
    SchnittstelleMerken();
    SeriellTitel();
}

// The serial settings only count for RS-232.
static void SerielleDimmen(int dimmed) {
    for (int c = SCHNITTSTELLE_PORT; c <= SCHNITTSTELLE_BCC; c++)
        SetCtrlAttribute(schnittstelle_panel, c, ATTR_DIMMED, dimmed);
    SetCtrlAttribute(schnittstelle_panel, SCHNITTSTELLE_GERAET, ATTR_DIMMED, dimmed);
    SetCtrlAttribute(schnittstelle_panel, SCHNITTSTELLE_PFAD, ATTR_DIMMED, dimmed);
}

// The path input shows the device of a port, and the device list marks it where it lists it.
static void PfadZeigen(const std::string& path) {
    SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_PFAD, path.c_str());
    for (int i = 0; i < GeraeteAnzahl; i++)
        if (path == Geraete[i])
            SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_GERAET, i);
}

void CB_Schnittstelle(int, int, void*, int) {
    ClearListCtrl(schnittstelle_panel, SCHNITTSTELLE_PORT);
    for (int port = 1; port <= 4; port++) {
        char Eintrag[1100];
        std::string path = rs232::device_path(port);
        std::snprintf(Eintrag, sizeof Eintrag, "COM%d: %s", port,
                      path.empty() ? Geraet(port).c_str() : Pfadtext(path.c_str()).c_str());
        InsertListItem(schnittstelle_panel, SCHNITTSTELLE_PORT, -1, Eintrag, port);
    }
    // What is plugged in now: an adapter may have come or gone since the popup was last open.
    ClearListCtrl(schnittstelle_panel, SCHNITTSTELLE_GERAET);
    GeraeteAnzahl = 0;
    for (const rs232::SerialDevice& d : rs232::serial_devices()) {
        if (GeraeteAnzahl == GERAETE || d.path.size() >= sizeof Geraete[0])
            continue;
        std::snprintf(Geraete[GeraeteAnzahl], sizeof Geraete[0], "%s", d.path.c_str());
        char Eintrag[600];
        std::snprintf(Eintrag, sizeof Eintrag, "%s%s%s", platform::printable(d.path).c_str(),
                      d.target.empty() ? "" : " → ", platform::printable(d.target).c_str());
        InsertListItem(schnittstelle_panel, SCHNITTSTELLE_GERAET, -1, Eintrag, GeraeteAnzahl);
        GeraeteAnzahl++;
    }
    if (GeraeteAnzahl == 0)
        InsertListItem(schnittstelle_panel, SCHNITTSTELLE_GERAET, -1, "(keine seriellen Geräte gefunden)",
                       -1);
    SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_ART, static_cast<int>(Verbindung));
    SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_PORT, SerPort);
    SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_BAUD, SerBaud);
    SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_GRUPPE, SerGruppe);
    SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_EINHEIT, SerEinheit);
    SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_BCC, SerBcc);
    PfadZeigen(rs232::device_path(SerPort));
    SerielleDimmen(Verbindung != VERBINDUNG_RS232);
    InstallPopup(schnittstelle_panel);
    SetActiveCtrl(schnittstelle_panel, SCHNITTSTELLE_ART);
}

int CB_SchnittstelleArt(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    int art = VERBINDUNG_IEC;
    GetCtrlVal(panel, SCHNITTSTELLE_ART, &art);
    SerielleDimmen(art != VERBINDUNG_RS232);
    return 0;
}

// Choosing a port shows its device; choosing a device puts it into the path input, which counts.
int CB_SchnittstellePort(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED && event != EVENT_LEFT_CLICK)
        return 0;
    int port = 0;
    if (GetCtrlVal(panel, SCHNITTSTELLE_PORT, &port) == 0 && port >= 1 && port <= 4)
        PfadZeigen(rs232::device_path(port));
    return 0;
}

int CB_SchnittstelleGeraet(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED && event != EVENT_LEFT_CLICK)
        return 0;
    int i = -1;
    if (GetCtrlVal(panel, SCHNITTSTELLE_GERAET, &i) == 0 && i >= 0 && i < GeraeteAnzahl)
        SetCtrlVal(panel, SCHNITTSTELLE_PFAD, Geraete[i]);
    return 0;
}

// What is wrong with a typed device path, for the operator: 0 when it names a device, else -1 and the
// reason in `out`.
static int PfadPruefen(const char* path, char* out, std::size_t size) {
    std::string shown = Pfadtext(path);
    const char* p = shown.c_str();
    switch (rs232::check_device_path(path)) {
    case rs232::PathFault::none:
        return 0;
    case rs232::PathFault::empty:
        std::snprintf(out, size,
                      "Kein Gerät angegeben: bitte eines aus der Liste wählen oder seinen Pfad "
                      "eingeben.");
        break;
    case rs232::PathFault::relative:
        std::snprintf(out, size,
                      "Der Pfad „%s“ ist nicht absolut: er muss mit / beginnen (etwa /dev/ttyUSB0).", p);
        break;
    case rs232::PathFault::control_character:
        std::snprintf(out, size, "Der Pfad „%s“ enthält Steuerzeichen.", p);
        break;
    case rs232::PathFault::too_long:
        std::snprintf(out, size, "Der Pfad „%s“ ist länger als %zu Bytes.", p, rs232::kMaxDevicePath);
        break;
    case rs232::PathFault::absent:
        std::snprintf(out, size, "Das Gerät %s gibt es nicht.", p);
        break;
    case rs232::PathFault::directory:
        std::snprintf(out, size, "%s ist ein Ordner, kein Gerät.", p);
        break;
    case rs232::PathFault::not_a_device:
        std::snprintf(out, size, "%s ist kein Gerät (keine serielle Schnittstelle).", p);
        break;
    }
    return -1;
}

int CB_SchnittstelleOk(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    int art = VERBINDUNG_IEC;
    GetCtrlVal(panel, SCHNITTSTELLE_ART, &art);
    if (art == VERBINDUNG_RS232) {
        GetCtrlVal(panel, SCHNITTSTELLE_PFAD, NeuGeraet);
        char Meldung[1200];
        if (PfadPruefen(NeuGeraet, Meldung, sizeof Meldung) != 0) {
            // The popup stays as it is, for the path to be put right; nothing is changed.
            SetMouseCursor(VAL_DEFAULT_CURSOR);
            MessagePopup("Schnittstelle", Meldung);
            return 0;
        }
    }
    GetCtrlVal(panel, SCHNITTSTELLE_PORT, &NeuPort);
    GetCtrlVal(panel, SCHNITTSTELLE_BAUD, &NeuBaud);
    GetCtrlVal(panel, SCHNITTSTELLE_GRUPPE, &NeuGruppe);
    GetCtrlVal(panel, SCHNITTSTELLE_EINHEIT, &NeuEinheit);
    GetCtrlVal(panel, SCHNITTSTELLE_BCC, &NeuBcc);
    RemovePopup(0);
    // A running activity ends first; the change is made once its loop has returned, so none of its
    // transfers reaches the new decade.
    LaufBeenden(ABBRUCH_STILL);
    if (Lauf != LAUF_KEINER) {
        Wechsel = art == VERBINDUNG_RS232 ? VERBINDUNG_RS232 : VERBINDUNG_IEC;
        return 0;
    }
    Wechseln(art == VERBINDUNG_RS232 ? VERBINDUNG_RS232 : VERBINDUNG_IEC);
    return 0;
}

int CB_SchnittstelleAbbruch(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT)
        RemovePopup(0);
    return 0;
}
