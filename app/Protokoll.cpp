// The results file and the verdict on the panel. The file is CSV as German spreadsheets read it:
// UTF-8 with a byte-order mark, ";" between fields, decimal comma, one header row when the file is
// new; rows are only ever appended. A failed open or write stops the recording with one popup; the
// run itself never waits for the record.
//
// Each row is handed to the file's writer thread as it is made and leaves the program within
// microseconds (tens of them at most), in one write with whatever else is pending: a crash loses at
// most the rows of the write in progress, at any real bus rate the one row being written. A summary on
// disk means the rows of its run are there: the summary, and the end of recording, wait for the
// writer and check that the file is still the one opened.
#include "app/Protokoll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "app/Einstellungen.h"
#include "app/Laufergebnis.h"
#include "app/Mithoerer.h"
#include "app/Ohmstaffel.h"
#include "platform/append_file.h"

enum {
    SP_ZEIT,
    SP_VERSATZ,
    SP_AKTIVITAET,
    SP_TESTART,
    SP_TESTART_NAME,
    SP_ZYKLUS,
    SP_SCHRITT,
    SP_GESENDET,
    SP_GELESEN,
    SP_STATUS_SENDEN,
    SP_STATUS_LESEN,
    SP_ERGEBNIS,
    SP_ANTWORT,
    SP_SCHRITTE,
    SP_ABWEICHUNGEN,
    SP_FEHLER,
    SP_DAUER,
    SP_ENDE,
    SPALTEN
};

static const char* const Kopf[SPALTEN] = {"Zeit",
                                          "UTC-Versatz",
                                          "Aktivität",
                                          "Testart",
                                          "Testart (Name)",
                                          "Zyklus",
                                          "Schritt",
                                          "Einstellung gesendet",
                                          "Einstellung gelesen",
                                          "Status Senden",
                                          "Status Lesen",
                                          "Ergebnis",
                                          "Antwort",
                                          "Schritte",
                                          "Abweichungen",
                                          "Fehlerhafte Übertragungen",
                                          "Dauer [s]",
                                          "Ende"};

// Verdicts of a step, also what the panel shows beside the read-back.
enum { URTEIL_KEINS, URTEIL_GLEICH, URTEIL_ABWEICHUNG, URTEIL_FEHLER };

static std::optional<platform::AppendFile> Datei;
static char DateiName[1024];
// The longest the run waits for the file: at the summary, at the end of recording, and when the
// writer is megabytes behind. A file that takes nothing for so long has failed.
static constexpr std::chrono::milliseconds Frist{5000};

// The row being made; it stays open while the operator may still be asked about it. Each field's
// length, and whether it needs quotes, is noted as it is set: the row is put together without
// looking at its characters again. A field is one cache line; the longest text is under 50 bytes.
alignas(64) static char Feld[SPALTEN][64];
static unsigned char Laenge[SPALTEN];
static bool Heikel[SPALTEN];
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

// Rows are made at the speed of the bus; their fields are formatted by hand, without printf.
static void Kopieren(char* target, std::size_t size, const char* text) {
    std::size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0)
        std::memcpy(target, text, n);
    target[n] = '\0';
}

static void Setzen(int spalte, const char* text) {
    char* target = Feld[spalte];
    std::size_t n = 0;
    int special = 0;
    for (; text != nullptr && text[n] != '\0' && n + 1 < sizeof Feld[spalte]; n++) {
        char c = text[n];
        special |= (c == ';') | (c == '"') | (c == '\r') | (c == '\n');
        target[n] = c;
    }
    target[n] = '\0';
    Laenge[spalte] = static_cast<unsigned char>(n);
    Heikel[spalte] = special != 0;
}

// The digits of `value` at `p`, not terminated; gives the end.
static char* Ziffern(char* p, long long value) {
    char digits[20];
    int n = 0;
    unsigned long long rest =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        *p++ = '-';
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

static void Zahl(int spalte, long long value) {
    char* end = Ziffern(Feld[spalte], value);
    *end = '\0';
    Laenge[spalte] = static_cast<unsigned char>(end - Feld[spalte]);
    Heikel[spalte] = false;
}

// Date, time and offset change once a second; a fast run makes thousands of rows in it.
static char Versatz[16];
static std::size_t VersatzLaenge;

// Local time with milliseconds as German spreadsheets read a date and time, e.g.
// 2026-12-18 14:05:03,123; its offset from UTC goes in a column of its own (UtcVersatz).
static std::size_t Zeitstempel(char* target) {
    static time_t Sekunde = -1;
    static char Datum[32];
    static std::size_t DatumLaenge;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != Sekunde) {
        Sekunde = now.tv_sec;
        struct tm local;
        localtime_r(&now.tv_sec, &local);
        DatumLaenge = strftime(Datum, sizeof Datum, "%Y-%m-%d %H:%M:%S", &local);
        long offset = local.tm_gmtoff / 60;
        char sign = offset < 0 ? '-' : '+';
        if (offset < 0)
            offset = -offset;
        // Text, not a time: "UTC+01:00" is read as it stands.
        std::snprintf(Versatz, sizeof Versatz, "UTC%c%02ld:%02ld", sign, offset / 60 % 100, offset % 60);
        VersatzLaenge = std::strlen(Versatz);
    }
    static_assert(sizeof Datum + 5 <= sizeof Feld[0] && sizeof Versatz <= sizeof Feld[0]);
    long ms = now.tv_nsec / 1000000L;
    char* p = target;
    std::memcpy(p, Datum, DatumLaenge);
    p += DatumLaenge;
    *p++ = ',';
    *p++ = static_cast<char>('0' + ms / 100);
    *p++ = static_cast<char>('0' + ms / 10 % 10);
    *p++ = static_cast<char>('0' + ms % 10);
    *p = '\0';
    return DatumLaenge + 4;
}

// The offset of the last Zeitstempel, terminated; gives its length.
static std::size_t UtcVersatz(char* target) {
    std::memcpy(target, Versatz, VersatzLaenge + 1);
    return VersatzLaenge;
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

static void Beginnen(const char* activity) {
    // The fields are read by their lengths only: clearing those leaves the fields' memory alone.
    std::memset(Laenge, 0, sizeof Laenge);
    std::memset(Heikel, 0, sizeof Heikel);
    Laenge[SP_ZEIT] = static_cast<unsigned char>(Zeitstempel(Feld[SP_ZEIT]));
    Laenge[SP_VERSATZ] = static_cast<unsigned char>(UtcVersatz(Feld[SP_VERSATZ]));
    Setzen(SP_AKTIVITAET, activity);
}

// A field as CSV: quoted when it holds the separator, a quote or a line end; quotes doubled.
static std::size_t Anhaengen(char* line, std::size_t used, std::size_t size, const char* text) {
    bool quote = std::strpbrk(text, ";\"\r\n") != nullptr;
    if (quote && used + 1 < size)
        line[used++] = '"';
    for (const char* p = text; *p != '\0' && used + 2 < size; p++) {
        if (*p == '"')
            line[used++] = '"';
        line[used++] = *p;
    }
    if (quote && used + 1 < size)
        line[used++] = '"';
    line[used] = '\0';
    return used;
}

static const char* Ursache(int error) {
    switch (error) {
    case ENOENT:
        return "Datei oder Verzeichnis nicht vorhanden";
    case EACCES:
    case EPERM:
        return "keine Berechtigung";
    case ENOSPC:
        return "Datenträger voll";
    case EDQUOT:
        return "Speicherkontingent erschöpft";
    case EROFS:
        return "Datenträger ist schreibgeschützt";
    case ENOTDIR:
        return "ein Teil des Pfades ist kein Verzeichnis";
    case EISDIR:
        return "das ist ein Verzeichnis";
    case EIO:
        return "Ein-/Ausgabefehler";
    case ENAMETOOLONG:
        return "der Dateiname ist zu lang";
    case ENXIO:
        return "niemand liest aus dieser Leitung";
    case EPIPE:
        return "niemand liest mehr aus dieser Leitung";
    case EFBIG:
        return "die Datei ist zu groß";
    case ESTALE:
        return "ein anderes Programm hat sie während der Aufzeichnung gekürzt";
    case EBADMSG:
        return "sie hat andere Spalten, als dieses Programm schreibt; bitte eine neue Datei wählen";
    case ETIMEDOUT:
        return "die Datei nimmt nichts mehr an (Zeitüberschreitung)";
    default:
        return std::strerror(error);
    }
}

static void Anzeige(int on) {
    if (boxtest <= 0)
        return;
    char text[1100];
    std::snprintf(text, sizeof text, " %s", DateiName);
    SetCtrlVal(boxtest, BOXTEST_PROTOKOLL, on ? text : "");
    SetCtrlAttribute(boxtest, BOXTEST_PROTOKOLL, ATTR_VISIBLE, on);
}

static void Schliessen(void) {
    Datei.reset();
    ZeileOffen = 0;
    Anzeige(0);
}

// At start-up nothing runs yet: a failure is told in a popup that is answered before the bus search.
static int Anlauf;

// One popup, then no more recording; whatever runs goes on.
static void Aufgeben(const char* what, int error) {
    char text[1400];
    std::snprintf(text, sizeof text,
                  Anlauf ? "%s\n%s\n(%s).\nEs wird nicht aufgezeichnet."
                         : "%s\n%s\n(%s).\nEs wird nicht mehr aufgezeichnet; der laufende Test geht weiter.",
                  what, DateiName, Ursache(error));
    Schliessen();
    if (Anlauf && boxtest > 0) { // the notice at start-up is long gone when the panel comes
        SetCtrlVal(boxtest, BOXTEST_PROTOKOLL, "Keine Aufzeichnung (Fehler, siehe Meldung)");
        SetCtrlAttribute(boxtest, BOXTEST_PROTOKOLL, ATTR_VISIBLE, 1);
    }
    if (Anlauf)
        MessagePopup("Aufzeichnung", text);
    else
        NoticePopup("Aufzeichnung", text);
}

// A failure the writer found: a write, or the file removed or replaced (writes to a removed file
// succeed unseen, so the writer looks at the path now and then, and whenever it is asked to wait).
static int Melden(void) {
    if (!Datei || Datei->error() == 0)
        return 0;
    if (Datei->loss() == platform::AppendFile::Loss::truncated)
        Aufgeben("Die Datei wurde gekürzt:", Datei->error());
    else if (Datei->lost())
        Aufgeben("Die Datei wurde entfernt oder ersetzt:", Datei->error());
    else
        Aufgeben("In die Datei kann nicht geschrieben werden:", Datei->error());
    return -1;
}

// The row goes to the writer thread; the run does not wait for the disk.
static void Ausgeben(const char* line, std::size_t length) {
    if (!Datei)
        return;
    Datei->append({line, length});
    Melden();
}

// Every row so far written and the file still there, or the popup.
static void Sichern(void) {
    if (Datei) {
        Datei->flush(Frist);
        Melden();
    }
}

static void Zeile(void) {
    ZeileOffen = 0;
    if (!Datei)
        return;
    char line[SPALTEN * 200];
    // Room for every field quoted with every character doubled, and for a whole field copied at the end.
    static_assert(SPALTEN * (2 * sizeof Feld[0] + 1) + sizeof Feld[0] + 3 <= sizeof line);
    std::size_t used = 0;
    for (int i = 0; i < SPALTEN; i++) {
        if (i > 0)
            line[used++] = ';';
        // Fixed sizes: a move or two instead of a loop; empty fields are not touched.
        if (Heikel[i]) {
            used = Anhaengen(line, used, sizeof line, Feld[i]);
        } else if (Laenge[i] != 0) {
            if (Laenge[i] <= 32)
                std::memcpy(line + used, Feld[i], 32);
            else
                std::memcpy(line + used, Feld[i], sizeof Feld[i]);
            used += Laenge[i];
        }
    }
    if (used + 2 < sizeof line) {
        line[used++] = '\r';
        line[used++] = '\n';
    }
    line[used] = '\0';
    Ausgeben(line, used);
}

// A row kept open for an answer that did not come is written as it is.
static void Nachholen(void) {
    if (ZeileOffen)
        Zeile();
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
    static const char* const Texte[] = {"", "gleich", "Abweichung", "Übertragungsfehler"};
    return Texte[urteil];
}

static double Sekunden(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - Beginn.tv_sec) +
           static_cast<double>(now.tv_nsec - Beginn.tv_nsec) / 1e9;
}

// A number with a decimal comma.
static void Komma(int spalte, double value) {
    char text[sizeof Feld[0]];
    std::snprintf(text, sizeof text, "%.3f", value);
    if (char* dot = std::strchr(text, '.'))
        *dot = ',';
    Setzen(spalte, text);
}

// What a step read: nothing when its read failed (the read-back buffer still holds an older reading).
static const char* Gelesen(const char* read, int status) {
    return status != 0 ? "" : read;
}

// What the step rows repeat of the running activity, looked at once when it begins.
static int LesendJetzt;
static std::size_t AktivitaetLaenge;
static bool AktivitaetHeikel;

static int Lesend(void) {
    return LesendJetzt;
}

static void Lage(void) {
    if (!Lesend()) {
        Zahl(SP_TESTART, Select);
        Setzen(SP_TESTART_NAME, TestartName(Select));
        Zahl(SP_ZYKLUS, Zyklusnr);
    }
    Zahl(SP_SCHRITT, Schrittnr);
}

int ProtokollAktiv(void) {
    return Datei.has_value();
}

const char* ProtokollDatei(void) {
    return Datei ? DateiName : "";
}

// A results file of this program whose header is not ours (made by another version, with other
// columns): rows appended to it would not fit its columns.
static int AndereSpalten(const char* path, const char* header) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0; // missing: it is made new; unreadable: the open for appending names the cause
    struct stat st;
    char head[SPALTEN * 40];
    ssize_t n = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        n = pread(fd, head, sizeof head - 1, 0);
    close(fd);
    if (n <= 0)
        return 0;
    head[n] = '\0';
    const char mark[] = "\xEF\xBB\xBFZeit;";
    if (std::strncmp(head, mark, sizeof mark - 1) != 0)
        return 0; // another program's file keeps what it holds, and the rows follow it
    char* end = std::strstr(head, "\r\n");
    std::size_t length =
        end != nullptr ? static_cast<std::size_t>(end - head) + 2 : static_cast<std::size_t>(n);
    return length != std::strlen(header) || std::strncmp(head, header, length) != 0;
}

int ProtokollStart(const char* path) {
    ProtokollStop();
    Kopieren(DateiName, sizeof DateiName, path);
    if (path == nullptr || *path == '\0') {
        NoticePopup("Aufzeichnung", "Es ist keine Datei für die Aufzeichnung angegeben.");
        return -1;
    }
    if (std::strlen(path) >= sizeof DateiName) {
        Aufgeben("Die Datei kann nicht geöffnet werden:", ENAMETOOLONG);
        return -1;
    }
    // Appended to, never truncated; a pipe without a reader fails at once. The header goes in with
    // the write that finds the file empty, so two programs starting on one new file write it once.
    char header[SPALTEN * 40] = "\xEF\xBB\xBF";
    std::size_t used = 3;
    for (int i = 0; i < SPALTEN; i++) {
        if (i > 0 && used + 1 < sizeof header)
            header[used++] = ';';
        used = Anhaengen(header, used, sizeof header, Kopf[i]);
    }
    Kopieren(header + used, sizeof header - used, "\r\n");
    if (AndereSpalten(path, header)) {
        Aufgeben("In diese Datei wird nicht aufgezeichnet:", EBADMSG);
        return -1;
    }
    Datei.emplace(path, Frist, header);
    if (int error = Datei->error(); error != 0) {
        Aufgeben("Die Datei kann nicht geöffnet werden:", error);
        return -1;
    }
    Sichern(); // the header, if the file is empty, and whether it takes bytes are told at once
    if (!Datei)
        return -1;
    Anzeige(1);
    OrdnerMerken(path);
    return 0;
}

void ProtokollStop(void) {
    Nachholen();
    Sichern();
    Schliessen();
}

void ProtokollEinstellung(void) {
    const char* path = std::getenv("KV_PROTOKOLL");
    Anlauf = 1;
    if (path != nullptr)
        ProtokollStart(path);
    Anlauf = 0;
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
    AktivitaetLaenge = std::strlen(Aktivitaet);
    AktivitaetHeikel = std::strpbrk(Aktivitaet, ";\"\r\n") != nullptr;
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

// A text as Setzen keeps it (at most 63 bytes), copied to `p` unless it would need quotes.
static char* Schlicht(char* p, const char* text) {
    std::size_t n = 0;
    int special = 0;
    for (; text != nullptr && text[n] != '\0' && n + 1 < sizeof Feld[0]; n++) {
        char c = text[n];
        special |= (c == ';') | (c == '"') | (c == '\r') | (c == '\n');
        p[n] = c;
    }
    return special ? nullptr : p + n;
}

// The row of a step that needs no answer, the one a run without waits makes every microsecond or two:
// written straight into the line in column order, the same bytes Beginnen, Lage, Setzen and Zeile
// make through the fields. 0 when a text needs quotes; then the fields make it.
static int SchrittZeile(const char* written, const char* read, int write_status, int read_status,
                        int urteil) {
    // Time, offset and mode name, activity, three texts as long as a field, five numbers of up to 20
    // digits, the separators and the line end.
    char line[3 * sizeof Feld[0] + sizeof Aktivitaet + 3 * sizeof Feld[0] + 5 * 20 + SPALTEN + 2];
    if (AktivitaetHeikel)
        return 0;
    char* p = line + Zeitstempel(line);
    *p++ = ';';
    p += UtcVersatz(p);
    *p++ = ';';
    std::memcpy(p, Aktivitaet, AktivitaetLaenge);
    p += AktivitaetLaenge;
    *p++ = ';';
    if (!Lesend())
        p = Ziffern(p, Select);
    *p++ = ';';
    if (!Lesend())
        p = Schlicht(p, TestartName(Select)); // no name needs quotes
    *p++ = ';';
    if (!Lesend())
        p = Ziffern(p, Zyklusnr);
    *p++ = ';';
    p = Ziffern(p, Schrittnr);
    *p++ = ';';
    if ((p = Schlicht(p, written)) == nullptr)
        return 0;
    *p++ = ';';
    if ((p = Schlicht(p, read)) == nullptr)
        return 0;
    *p++ = ';';
    p = Ziffern(p, write_status);
    *p++ = ';';
    p = Ziffern(p, read_status);
    *p++ = ';';
    const char* verdict = UrteilText(urteil); // none needs quotes
    std::size_t verdict_length = std::strlen(verdict);
    std::memcpy(p, verdict, verdict_length);
    p += verdict_length;
    std::memcpy(p, ";;;;;;\r\n", 8); // answer, counts, duration and end stay empty
    p += 8;
    Ausgeben(line, static_cast<std::size_t>(p - line));
    return 1;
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
    if (!Datei || (urteil != URTEIL_FEHLER && SchrittZeile(written, read, write_status, read_status, urteil)))
        return;
    Beginnen(Aktivitaet);
    Lage();
    Setzen(SP_GESENDET, written);
    Setzen(SP_GELESEN, Gelesen(read, read_status));
    Zahl(SP_STATUS_SENDEN, write_status);
    Zahl(SP_STATUS_LESEN, read_status);
    Setzen(SP_ERGEBNIS, UrteilText(urteil));
    // A failed transfer brings the bus error report; its answer belongs to this row.
    if (urteil == URTEIL_FEHLER)
        ZeileOffen = 1;
    else
        Zeile();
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
    if (!Datei)
        return;
    Beginnen(Aktivitaet);
    Lage();
    Setzen(SP_GELESEN, Gelesen(read, status));
    Zahl(SP_STATUS_LESEN, status);
    if (status != 0) {
        Setzen(SP_ERGEBNIS, UrteilText(URTEIL_FEHLER));
        ZeileOffen = 1;
    } else {
        Zeile();
    }
}

// Manual rows stand on their own; a run that is still open (a key and "Nein" unlock the controls) goes on.
void ProtokollSenden(const char* written, int status) {
    Nachholen();
    LaufergebnisLoeschen();
    Markieren(URTEIL_KEINS);
    if (!Datei)
        return;
    Beginnen("Senden");
    Setzen(SP_GESENDET, written);
    Zahl(SP_STATUS_SENDEN, status);
    Setzen(SP_ERGEBNIS, status != 0 ? UrteilText(URTEIL_FEHLER) : "");
    Zeile();
}

void ProtokollSendenLesen(const char* written, const char* read, int write_status, int read_status) {
    Nachholen();
    LaufergebnisLoeschen();
    int urteil = Urteil(written, read, write_status, read_status);
    Markieren(urteil);
    if (!Datei)
        return;
    Beginnen("Senden und lesen");
    Setzen(SP_GESENDET, written);
    Setzen(SP_GELESEN, Gelesen(read, read_status));
    Zahl(SP_STATUS_SENDEN, write_status);
    Zahl(SP_STATUS_LESEN, read_status);
    Setzen(SP_ERGEBNIS, UrteilText(urteil));
    Zeile();
}

static void AntwortText(int answer) {
    if (answer == 1) {
        Setzen(SP_ANTWORT, "Nein");
    } else if (answer == 2) {
        Setzen(SP_ANTWORT, "Ja");
    } else {
        char text[sizeof Feld[0]];
        std::snprintf(text, sizeof text, "keine (%d)", answer);
        Setzen(SP_ANTWORT, text);
    }
}

int ProtokollAntwort(int answer) {
    if (answer == 2 && Aktivitaet[0] != '\0')
        EndeText = "Ja im Fehlerbericht";
    if (ZeileOffen) {
        AntwortText(answer);
        Zeile();
    }
    return answer;
}

int ProtokollFrage(int answer) {
    Nachholen();
    if (answer == 2)
        EndeText = "vom Bediener beendet";
    if (!Datei)
        return answer;
    Beginnen(Aktivitaet);
    Lage();
    Zahl(SP_SCHRITT, Schrittnr + 1);
    Setzen(SP_ERGEBNIS, "Testlauf beenden ?");
    AntwortText(answer);
    Zeile();
    return answer;
}

void ProtokollTaste(void) {
    if (std::strcmp(Aktivitaet, "Dauertest") != 0)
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
    if (std::strcmp(Aktivitaet, "Dauertest") == 0 && waiting)
        ProtokollEnde(); // between two cycles no loop is left to end it
}

void ProtokollEnde(void) {
    Nachholen();
    if (Aktivitaet[0] == '\0')
        return;
    // The summary row and the line on the panel tell the same counts.
    const LaufBilanz Bilanz{Aktivitaet, Schrittzahl, Abweichungen, Fehler, Sekunden(), EndeText, Lesend()};
    if (Datei) {
        Beginnen(Aktivitaet);
        if (!Lesend()) {
            Zahl(SP_TESTART, Select);
            Setzen(SP_TESTART_NAME, TestartName(Select));
            Zahl(SP_ZYKLUS, Zyklusnr);
            Zahl(SP_ABWEICHUNGEN, Abweichungen);
        }
        Setzen(SP_ERGEBNIS, "Zusammenfassung");
        Zahl(SP_SCHRITTE, Schrittzahl);
        Zahl(SP_FEHLER, Fehler);
        Komma(SP_DAUER, Bilanz.sekunden);
        Setzen(SP_ENDE, EndeText);
        Zeile();
        Sichern(); // the summary makes sure the run's rows are where they should be
    }
    Mitteilen(SATZ_ENDE, nullptr, nullptr, 0, 0, 0);
    LaufergebnisZeigen(&Bilanz);
    Aktivitaet[0] = '\0';
    LesendJetzt = 0;
    AktivitaetLaenge = 0;
}

void CB_Aufzeichnen(int, int, void*, int) {
    char directory[1024] = "";
    if (Datei) {
        Kopieren(directory, sizeof directory, DateiName);
        if (char* slash = std::strrchr(directory, '/'))
            *slash = '\0';
    } else if (Ordner(directory, sizeof directory) != 0 && getcwd(directory, sizeof directory) == nullptr) {
        directory[0] = '\0';
    }
    char name[64];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(name, sizeof name, "Ohmstaffel_%Y-%m-%d_%H-%M-%S.csv", &local);
    char path[1024];
    int chosen = FileSelectPopup(directory, name, "*.csv", "Aufzeichnen in Datei", path, sizeof path);
    if (chosen > 0)
        ProtokollStart(path);
    else if (chosen < 0)
        NoticePopup("Aufzeichnung", "Die gewählte Datei kann nicht verwendet werden: der Pfad ist zu lang.");
}

void CB_AufzeichnungEnde(int, int, void*, int) {
    ProtokollStop();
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
