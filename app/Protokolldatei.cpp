// The results file as a file: opened for appending (never truncated), rows handed to its writer
// thread, flushed and checked at the summary and at the end of recording. The writer finds a failed
// write and a file removed, replaced or cut from outside; each is told here once.
#include "app/Protokolldatei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "app/Einstellungen.h"
#include "app/Ohmstaffel.h"
#include "app/Protokoll.h"
#include "app/Protokollzeile.h"
#include "platform/append_file.h"
#include "platform/results_format.h"

static std::optional<platform::AppendFile> Datei;
static char DateiName[1024];
// The longest the run waits for the file: at the summary, at the end of recording, and when the
// writer is megabytes behind. A file that takes nothing for so long has failed.
static constexpr std::chrono::milliseconds Frist{5000};
// At start-up nothing runs yet: a failure is told in a popup that is answered before the bus search.
static int Anlauf;

void Kopieren(char* target, std::size_t size, const char* text) {
    std::size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0)
        std::memcpy(target, text, n);
    target[n] = '\0';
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
    // Nothing to end while nothing is recorded.
    SetMenuBarAttribute(GetPanelMenuBar(boxtest), MENUBAR_AUFZEICHNUNG_ENDE, ATTR_DIMMED, !on);
}

static void Schliessen(void) {
    Datei.reset();
    Anzeige(0);
}

// One popup, then no more recording.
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

void DateiZeile(const char* line, std::size_t length) {
    if (!Datei)
        return;
    Datei->append({line, length});
    Melden();
}

void DateiSichern(void) {
    if (Datei) {
        Datei->flush(Frist);
        Melden();
    }
}

int DateiOffen(void) {
    return Datei.has_value();
}

void DateiSchliessen(void) {
    DateiSichern();
    Schliessen();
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
    // Ours begin with the byte-order mark and the first column.
    char mark[32];
    std::snprintf(mark, sizeof mark, "%s%s%c", results_format::kByteOrderMark.data(),
                  results_format::kHeader[0], results_format::kSeparator);
    if (std::strncmp(head, mark, std::strlen(mark)) != 0)
        return 0; // another program's file keeps what it holds, and the rows follow it
    char* end = std::strstr(head, results_format::kLineEnd.data());
    std::size_t length = end != nullptr
                             ? static_cast<std::size_t>(end - head) + results_format::kLineEnd.size()
                             : static_cast<std::size_t>(n);
    return length != std::strlen(header) || std::strncmp(head, header, length) != 0;
}

int DateiOeffnen(const char* path) {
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
    char header[SPALTEN * 40];
    Kopfzeile(header, sizeof header);
    if (AndereSpalten(path, header)) {
        Aufgeben("In diese Datei wird nicht aufgezeichnet:", EBADMSG);
        return -1;
    }
    Datei.emplace(path, Frist, header);
    if (int error = Datei->error(); error != 0) {
        Aufgeben("Die Datei kann nicht geöffnet werden:", error);
        return -1;
    }
    DateiSichern(); // the header, if the file is empty, and whether it takes bytes are told at once
    if (!Datei)
        return -1;
    Anzeige(1);
    OrdnerMerken(path);
    return 0;
}

const char* ProtokollDatei(void) {
    return Datei ? DateiName : "";
}

void ProtokollEinstellung(void) {
    const char* path = std::getenv("KV_PROTOKOLL");
    Anlauf = 1;
    if (path != nullptr)
        ProtokollStart(path);
    Anlauf = 0;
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
