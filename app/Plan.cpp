// Plan files: written and read here, line by line, so that a refusal can name its line. The values
// pass the rules of the remembered settings (PlanWertPruefen, SchnittstelleWertPruefen).
#include "app/Plan.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/Einstellungen.h"
#include "app/Ohmstaffel.h"
#include "app/Seriell.h"
#include "platform/printable.h"
#include "platform/regular_file.h"
#include "platform/ui/ui_extra.h"

// Upper limit in bytes, 65536, handed to read_regular; the refusal of a larger file divides it by
// 1024 and so names 64 KiB.
enum { GROESSTER_PLAN = 64 * 1024 };

// The order carries meaning: the first seven keys run parallel to Felder, the six from ART on run
// parallel to the link values in PlanSchreiben and PlanLesen, and the last one is the only text
// value and the only optional key. Each key needs its slash, because the code splits group and
// name there. A key inserted elsewhere must shift the constants below too.
static const char* const Schluessel[] = {
    "Plan/Testart",         "Plan/Einschwingzeit",   "Plan/Verweilzeit",   "Plan/Zykluspause",
    "Plan/Zyklen",          "Plan/Einstellung1",     "Plan/Einstellung2",  "Dekade/Stellen",
    ADRESSE_SCHLUESSEL,     "Schnittstelle/Art",     "Schnittstelle/Port", "Schnittstelle/Baud",
    "Schnittstelle/Gruppe", "Schnittstelle/Einheit", "Schnittstelle/BCC",  "Schnittstelle/Geraet",
};
// GERAET is derived as the last index, 15 of 16 keys, so loops that stop before it cover exactly
// the mandatory keys.
enum { SCHLUESSEL = sizeof Schluessel / sizeof Schluessel[0], GERAET = SCHLUESSEL - 1 };
enum { PLANFELDER = 7, STELLEN = 7, ADRESSE = 8, ART = 9 };

static const struct {
    int control;
} Felder[PLANFELDER] = {{BOXTEST_SELECT}, {BOXTEST_WARTEN}, {BOXTEST_WARTEZEIT}, {BOXTEST_INTERVALL},
                        {BOXTEST_ANZAHL}, {BOXTEST_POS1},   {BOXTEST_POS2}};

// Writes the name after the slash only; the caller has already put the group header into the text.
// With 15 significant digits 0.1 comes out as 0.1 and 9600 as 9600, without binary rounding tails.
static void Zahl(std::string& out, const char* key, double v) {
    char line[120];
    std::snprintf(line, sizeof line, "%s=%.15g\n", std::strchr(key, '/') + 1, v);
    out += line;
}

// Collects the whole text from the panel and the link variables first and hands it over in one
// piece, so a refusal is decided with nothing half written by this function. `why` is filled only
// when the result is -1.
int PlanSchreiben(const char* path, char* why, int size) {
    std::string shown = platform::printable(path != nullptr ? path : "");
    std::string text = "; Ohmstaffel: Testplan\n[Ohmplan]\nVersion=1\n\n[Plan]\n";
    for (int i = 0; i < PLANFELDER; i++) {
        int kind = 0;
        // The kind of the control decides the buffer: a string control fills a char array, the
        // others a double. PlanLesen asks in the same way before it sets them.
        GetCtrlAttribute(boxtest, Felder[i].control, ATTR_CTRL_KIND, &kind);
        if (kind == CTRL_STRING) {
            char value[64] = "";
            GetCtrlVal(boxtest, Felder[i].control, value);
            text += std::string(std::strchr(Schluessel[i], '/') + 1) + "=" + value + "\n";
        } else {
            double v = 0;
            GetCtrlVal(boxtest, Felder[i].control, &v);
            Zahl(text, Schluessel[i], v);
        }
    }
    text += "\n[Dekade]\n";
    // Before any decade is chosen: the number proposed and the address remembered.
    int stellen = Stellen;
    if (stellen < 1 || stellen > 6)
        GetCtrlVal(ident_panel, IDENT_STELLEN, &stellen);
    double adresse = device;
    if (device < 1 || device > 30)
        EinstellungZahlIn(ADRESSE_SCHLUESSEL, 0, 30, 1, device, &adresse);
    Zahl(text, Schluessel[STELLEN], stellen);
    Zahl(text, Schluessel[ADRESSE], adresse);
    text += "\n[Schnittstelle]\n";
    // Same order as Schluessel from ART on: i = 2 pairs SerBaud with index 11, Schnittstelle/Baud.
    const int Werte[] = {Verbindung, SerPort, SerBaud, SerGruppe, SerEinheit, SerBcc};
    for (int i = 0; i < 6; i++)
        Zahl(text, Schluessel[ART + i], Werte[i]);
    // An empty device name gets no line at all; PlanLesen accepts that and then leaves the
    // remembered name as it is.
    if (SerGeraet[0] != '\0')
        text += std::string("Geraet=") + SerGeraet + "\n";
    if (path == nullptr || path[0] == '\0') {
        std::snprintf(why, static_cast<std::size_t>(size), "Keine Datei angegeben.");
        return -1;
    }
    platform::Replaced saved = platform::replace_regular(path, text);
    // A non-empty `what` describes something other than a regular file at the path; it is asked
    // before `ok`, because only the other failures are explained by an error number.
    if (!saved.what.empty()) {
        std::snprintf(why, static_cast<std::size_t>(size),
                      "Der Plan wird nicht in %s gespeichert: dort steht keine gewöhnliche Datei (%s).",
                      shown.c_str(), platform::printable(saved.what).c_str());
        return -1;
    }
    if (!saved.ok) {
        std::snprintf(why, static_cast<std::size_t>(size),
                      "Der Plan kann nicht in %s gespeichert werden (%s).", shown.c_str(),
                      std::strerror(saved.error));
        return -1;
    }
    return 0;
}

// Refuses the file: its name and what is wrong.
static int Ungueltig(char* why, int size, const std::string& shown, const std::string& what) {
    std::snprintf(why, static_cast<std::size_t>(size), "Die Datei %s ist kein gültiger Plan: %s.",
                  shown.c_str(), what.c_str());
    // Handed back so that each check can refuse and leave in a single return statement.
    return -1;
}

// Gives the start of a refusal, such as "Zeile 12, Zyklen=5". A value of more than 40 bytes is cut
// to its first 40 plus an ellipsis, so that the reason after it keeps its room in the message.
static std::string Zeile(int number, const std::string& key, const std::string& value) {
    std::string v = value.size() > 40 ? value.substr(0, 40) + "…" : value;
    return "Zeile " + std::to_string(number) + ", " + key + "=" + platform::printable(v);
}

// Works in two passes: every line is checked and its text kept in Werte, and only when all
// mandatory keys are there are the controls and settings touched. A new check therefore belongs
// before the first SetCtrlVal, or a refused file would leave half a plan on the panel.
int PlanLesen(const char* path, char* why, int size, int* later) {
    std::string shown = platform::printable(path != nullptr ? path : "");
    if (path == nullptr || path[0] == '\0')
        return Ungueltig(why, size, shown, "kein Dateiname");
    platform::RegularFile file = platform::look_at(path);
    std::string bytes;
    // The file states are folded into one error number: unusable brings its own, absent becomes
    // ENOENT, regular takes the result of reading. A refused file has a description instead and is
    // reported separately.
    int error = file.state == platform::RegularFile::State::unusable ? file.error : 0;
    if (file.state == platform::RegularFile::State::absent)
        error = ENOENT;
    if (file.state == platform::RegularFile::State::regular)
        error = platform::read_regular(file, bytes, GROESSTER_PLAN);
    if (file.state == platform::RegularFile::State::refused)
        return Ungueltig(why, size, shown,
                         "keine gewöhnliche Datei (" + platform::printable(file.what) + ")");
    if (error == EFBIG)
        return Ungueltig(why, size, shown, "größer als " + std::to_string(GROESSTER_PLAN / 1024) + " KiB");
    if (error != 0)
        return Ungueltig(why, size, shown, std::string("nicht lesbar (") + std::strerror(error) + ")");
    int bad = 0;
    // Runs over the whole file before the loop, which relies on it: there a line that is neither
    // blank, comment nor group is split at its equals sign without asking whether there is one.
    int syntax = EinstellungenSyntax(bytes.data(), static_cast<long>(bytes.size()), &bad);
    if (syntax == 1)
        return Ungueltig(why, size, shown, "Zeile " + std::to_string(bad) + ": kein UTF-8-Text");
    if (syntax != 0)
        return Ungueltig(why, size, shown,
                         "Zeile " + std::to_string(bad) + ": keine Zeile der Form Name=Wert");

    std::string Werte[SCHLUESSEL];
    // Line number at which each key was accepted, 0 while it has not been seen. Lines count from
    // 1, so the number also serves as the flag.
    int Gesehen[SCHLUESSEL] = {};
    std::string group;
    int number = 0, version = 0;
    // Skips a UTF-8 byte order mark; otherwise a first line [Ohmplan] would not begin with its
    // bracket.
    std::size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // Equality is let in so that an empty file or the end after a last line break counts as one
    // empty line; `at` then moves past the size and the loop ends.
    while (at <= bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        number++;
        // CR LF is one line break, a lone CR or LF is one too. In "a\r\nb" the break is found at 1
        // and the next line begins at 3, so line numbers agree for all three forms.
        at = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        auto trim = [](std::string s) {
            std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            group = trim(line.substr(1, line.size() - 2));
            continue;
        }
        std::size_t eq = line.find('=');
        // The first equals sign splits the line; further ones stay in the value.
        std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        std::string key = group + "/" + name;
        std::string here = Zeile(number, name, value);
        if (!value.empty() && value.back() == '\\')
            return Ungueltig(why, size, shown, here + ": ein Wert geht über eine Zeile hinaus");
        // The first entry must be the version, compared as text, so "01" is refused. A second
        // Version line gets past this block and is refused below, since Schluessel does not
        // contain it.
        if (!version) {
            if (key != "Ohmplan/Version")
                return Ungueltig(why, size, shown, here + ": vor [Ohmplan] Version=1");
            if (value != "1")
                return Ungueltig(why, size, shown, here + ": keine bekannte Version (1)");
            version = number;
            continue;
        }
        int k = 0;
        // Group and name must match exactly: Stellen under [Plan] becomes Plan/Stellen and is not
        // found.
        while (k < SCHLUESSEL && key != Schluessel[k])
            k++;
        if (k == SCHLUESSEL)
            return Ungueltig(why, size, shown, here + ": kein Schlüssel eines Plans in [" + group + "]");
        if (Gesehen[k])
            return Ungueltig(why, size, shown,
                             here + ": schon in Zeile " + std::to_string(Gesehen[k]) + " angegeben");
        char rule[200] = "";
        int status = PlanWertPruefen(Schluessel[k], value.c_str(), rule, sizeof rule);
        // -1 passes the key on to the second check; whatever is not 0 after that refuses the file.
        if (status == -1)
            status = SchnittstelleWertPruefen(Schluessel[k], value.c_str(), rule, sizeof rule);
        if (status != 0)
            return Ungueltig(why, size, shown, here + ": " + rule);
        Gesehen[k] = number;
        Werte[k] = value;
    }
    if (!version)
        return Ungueltig(why, size, shown, "[Ohmplan] Version=1 fehlt");
    // Stops before GERAET, the one key that may be absent.
    for (int k = 0; k < GERAET; k++)
        if (!Gesehen[k])
            return Ungueltig(why, size, shown,
                             std::string("[") + std::string(Schluessel[k], std::strchr(Schluessel[k], '/')) +
                                 "] " + (std::strchr(Schluessel[k], '/') + 1) + " fehlt");

    // All of it passed: taken as if typed.
    for (int i = 0; i < PLANFELDER; i++) {
        int kind = 0;
        GetCtrlAttribute(boxtest, Felder[i].control, ATTR_CTRL_KIND, &kind);
        if (kind == CTRL_STRING) {
            SetCtrlVal(boxtest, Felder[i].control, Werte[i].c_str());
        } else {
            double v = 0;
            // Only converts here: the limits are wide open because the value passed its own rule
            // in the loop above.
            EinstellungZahlPruefen(Werte[i].c_str(), -1e300, 1e300, 0, &v);
            SetCtrlVal(boxtest, Felder[i].control, v);
        }
    }
    double v[SCHLUESSEL] = {};
    for (int k = STELLEN; k < GERAET; k++)
        EinstellungZahlPruefen(Werte[k].c_str(), -1e300, 1e300, 0, &v[k]);
    // Set before the calls below, so that they run with the controls and the number of decades
    // already those of the plan.
    Stellen = static_cast<int>(v[STELLEN]);
    SetCtrlVal(ident_panel, IDENT_STELLEN, Stellen);
    TestDauer();
    PlanMerken();
    StellenMerken(Stellen);
    // The link: remembered, never opened here.
    int art = static_cast<int>(v[ART]);
    // Compared before anything is remembered, against the link in use. With the bus only the
    // address counts, and no chosen decade counts as a difference; with a serial line the address
    // is ignored. A plan with 9600 baud against 19200 in use gives 1.
    int anders = art != Verbindung;
    if (art == VERBINDUNG_IEC) {
        anders = anders || Dekade < 0 || v[ADRESSE] != device;
    } else {
        const int Jetzt[] = {SerPort, SerBaud, SerGruppe, SerEinheit, SerBcc};
        for (int i = 0; i < 5; i++)
            anders = anders || v[ART + 1 + i] != Jetzt[i];
        anders = anders || (Gesehen[GERAET] && Werte[GERAET] != SerGeraet);
    }
    // Stores the address and all serial numbers whichever link the plan names; the number of
    // decades was already handled by StellenMerken.
    for (int k = ADRESSE; k < GERAET; k++)
        EinstellungMerkenZahl(Schluessel[k], v[k]);
    if (Gesehen[GERAET])
        EinstellungMerkenText(Schluessel[GERAET], Werte[GERAET].c_str());
    if (later != nullptr)
        *later = anders;
    return 0;
}

// Start folder for the file dialogs: Ordner first, the working directory if that fails, and an
// empty string if both do.
static void Ausgangsordner(char* directory, int size) {
    if (Ordner(directory, size) != 0 && getcwd(directory, static_cast<std::size_t>(size)) == nullptr)
        directory[0] = '\0';
}

// As the other menu items: a running activity ends first.
void CB_PlanSpeichern(int, int, void*, int) {
    LaufBeenden(ABBRUCH_STILL);
    char directory[1024], path[1024], why[1400];
    Ausgangsordner(directory, sizeof directory);
    // Negative means the path did not fit, 0 that nothing was chosen, which ends without a
    // message; only a positive result leads to writing.
    int chosen =
        FileSelectPopup(directory, "Testplan.ohmplan", "*.ohmplan", "Plan speichern", path, sizeof path);
    if (chosen < 0)
        MessagePopup("Plan speichern",
                     "Die gewählte Datei kann nicht verwendet werden: der Pfad ist zu lang.");
    else if (chosen > 0 && PlanSchreiben(path, why, sizeof why) != 0)
        MessagePopup("Plan speichern", why);
}

void CB_PlanLaden(int, int, void*, int) {
    LaufBeenden(ABBRUCH_STILL);
    char directory[1024], path[1024], why[1400];
    Ausgangsordner(directory, sizeof directory);
    int chosen = FileSelectPopup(directory, "", "*.ohmplan", "Plan laden", path, sizeof path);
    // Stays 0 unless PlanLesen takes the plan, so the notice about the link cannot follow a
    // refusal.
    int later = 0;
    if (chosen < 0)
        MessagePopup("Plan laden", "Die gewählte Datei kann nicht verwendet werden: der Pfad ist zu lang.");
    else if (chosen > 0 && PlanLesen(path, why, sizeof why, &later) != 0)
        MessagePopup("Plan laden", why);
    else if (chosen > 0 && later)
        MessagePopup(
            "Plan laden",
            "Der Plan ist geladen. Seine Verbindung zur Dekade (Busadresse bzw. serielle Leitung) ist "
            "gemerkt:\nsie gilt ab dem nächsten Start; die Busadresse ist auch bei der nächsten "
            "Bus-Suche vorgewählt.");
}
