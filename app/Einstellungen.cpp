// The settings file: INI form through QSettings, read at start, written as things change.
// QSettings works on a private copy, never on the file itself: it would open whatever stands at the
// path (a FIFO hangs it) and save by renaming over the end of a link, a device node too. The file
// is read and replaced here, only while it is a regular file or a link to one.
#include "app/Einstellungen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/printable.h"
#include "platform/regular_file.h"

static std::optional<QSettings> Speicher;
static std::optional<QTemporaryDir> Arbeitsordner; // the private copies
static int KopieNummer;
static QByteArray Zuletzt; // the file as last read or written here
static char Datei[1024];
// Refused, broken or unreadable: neither read nor overwritten, so nothing in it is lost unasked.
static int Gesperrt;
static int SchreibfehlerGemeldet;
static void (*Zurueck[8])(void);
static int ZurueckAnzahl;

enum { GROESSTE_DATEI = 1 << 20 }; // far more than the program ever writes

static QString Pfad(void) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/ohmstaffel/ohmstaffel.conf";
}

// What QSettings writes: lines of UTF-8 text, each a [group], a key=value, a comment or blank (or
// the rest of a value continued with a backslash). Anything else is a file of something else, or a
// torn one, that QSettings would read in part and write over.
int EinstellungenSyntax(const char* bytes, long size, int* line) {
    long i = 0;
    if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    bool continued = false;
    int number = 0;
    while (i <= size) {
        long end = i;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
            end++;
        number++;
        if (line != nullptr)
            *line = number;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString raw = utf8(QByteArrayView(bytes + i, end - i));
        if (utf8.hasError())
            return 1;
        for (QChar c : raw)
            if ((c.unicode() < 0x20 && c != '\t') || c.unicode() == 0x7F)
                return 2;
        QString text = raw.trimmed();
        bool was_continued = continued;
        continued = text.endsWith('\\');
        if (!was_continued && !text.isEmpty() && !text.startsWith(';') && !text.startsWith('#')) {
            if (text.startsWith('[') ? !text.endsWith(']') : text.indexOf('=') <= 0)
                return 2;
        }
        if (end < size && bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n')
            end++;
        i = end + 1;
    }
    return 0;
}

static int Zerlegbar(const QByteArray& bytes) {
    return EinstellungenSyntax(bytes.constData(), bytes.size(), nullptr) == 0;
}

// The file's name for a message: a control character in it never breaks the line.
static std::string Name(void) {
    return platform::printable(Datei);
}

static void Sagen(const char* what, const char* then) {
    std::fprintf(stderr, "Ohmstaffel: settings file %s %s; %s\n", Name().c_str(), what, then);
}

// A new private copy with these bytes, and QSettings on it: 0, else -1 after a line.
static int Kopie(const QByteArray& bytes) {
    Speicher.reset();
    if (!Arbeitsordner || !Arbeitsordner->isValid()) {
        Arbeitsordner.emplace(QDir::tempPath() + "/ohmstaffel-einstellungen-XXXXXX");
        if (!Arbeitsordner->isValid()) {
            std::string why =
                "has no room to be worked on (" + Arbeitsordner->errorString().toStdString() + ")";
            Arbeitsordner.reset();
            Sagen(why.c_str(), "starting with the panel file's values, and nothing is remembered");
            return -1;
        }
    }
    // A new name each time: QSettings keeps what it read of a file it knows.
    QString old = Arbeitsordner->filePath(QString("kopie%1.conf").arg(KopieNummer));
    QFile::remove(old);
    QFile::remove(old + ".lock");
    QString name = Arbeitsordner->filePath(QString("kopie%1.conf").arg(++KopieNummer));
    QFile copy(name);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.flush()) {
        Sagen(("cannot be worked on (" + copy.errorString().toStdString() + ")").c_str(),
              "starting with the panel file's values, and nothing is remembered");
        return -1;
    }
    copy.close();
    Speicher.emplace(name, QSettings::IniFormat);
    if (Speicher->status() != QSettings::NoError) {
        Speicher.reset();
        return -2;
    }
    return 0;
}

// The file as it stands now. 0 and its bytes (none when there is no file); -1 after a line with
// `then` when it is refused or cannot be read; -2 when it does not parse (no line: the caller's).
static int Lesen(QByteArray& bytes, const char* then) {
    bytes.clear();
    platform::RegularFile file = platform::look_at(Datei);
    if (file.state == platform::RegularFile::State::absent)
        return 0;
    std::string text;
    int error = file.state == platform::RegularFile::State::unusable ? file.error : 0;
    if (file.state == platform::RegularFile::State::regular)
        error = platform::read_regular(file, text, GROESSTE_DATEI);
    if (file.state == platform::RegularFile::State::refused) {
        Sagen(("is " + file.what).c_str(), then);
        return -1;
    }
    if (error == EFBIG)
        return -2;
    if (error != 0) {
        Sagen((std::string("cannot be read (") + std::strerror(error) + ")").c_str(), then);
        return -1;
    }
    bytes = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    return Zerlegbar(bytes) ? 0 : -2;
}

int EinstellungenOeffnen(void) {
    Speicher.reset();
    Gesperrt = 0;
    SchreibfehlerGemeldet = 0;
    Zuletzt.clear();
    QByteArray path = Pfad().toUtf8();
    std::snprintf(Datei, sizeof Datei, "%s", path.constData());
    if (path.size() >= static_cast<qsizetype>(sizeof Datei)) { // cut short, it would name another file
        Gesperrt = 1;
        Sagen("has a name too long to be used",
              "starting with the panel file's values, and nothing is remembered");
        Datei[0] = '\0'; // nothing of that name is ever removed
        return -1;
    }
    QByteArray bytes;
    int status = Lesen(bytes, "starting with the panel file's values, and nothing is remembered");
    if (status == 0)
        status = Kopie(bytes);
    if (status == 0) {
        Zuletzt = bytes;
        return 0;
    }
    Speicher.reset();
    Gesperrt = 1;
    if (status == -2)
        Sagen("is broken",
              "starting with the panel file's values, and it is left as it is (nothing is saved) "
              "until \"Einstellungen zurücksetzen\"");
    return -1;
}

void EinstellungenSchliessen(void) {
    Speicher.reset();
    Arbeitsordner.reset();
    Gesperrt = 0;
}

const char* EinstellungenDatei(void) {
    return Datei;
}

static int Lesbar(const char* key) {
    return Speicher && !Gesperrt && key != nullptr && Speicher->contains(QString::fromUtf8(key));
}

int EinstellungText(const char* key, char* text, int size) {
    if (!Lesbar(key) || text == nullptr || size <= 0)
        return -1;
    QByteArray value = Speicher->value(QString::fromUtf8(key)).toString().toUtf8();
    if (value.size() >= size)
        return -1;
    std::memcpy(text, value.constData(), static_cast<std::size_t>(value.size()));
    text[value.size()] = '\0';
    return 0;
}

int EinstellungZahl(const char* key, double* value) {
    if (!Lesbar(key) || value == nullptr)
        return -1;
    bool ok = false;
    double v = Speicher->value(QString::fromUtf8(key)).toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return -1;
    *value = v;
    return 0;
}

void EinstellungVerworfen(const char* key, const char* allowed, const char* usual) {
    if (!Lesbar(key))
        return;
    std::string name = key, group;
    std::string::size_type slash = name.find('/');
    if (slash != std::string::npos) {
        group = "[" + name.substr(0, slash) + "] ";
        name = name.substr(slash + 1);
    }
    std::string value = Speicher->value(QString::fromUtf8(key)).toString().toStdString();
    if (value.size() > 40)
        value = value.substr(0, 40) + "…";
    std::fprintf(stderr, "Ohmstaffel: settings file %s: %s%s=%s is not %s; using %s\n", Name().c_str(),
                 group.c_str(), name.c_str(), platform::printable(value).c_str(), allowed, usual);
}

int EinstellungZahlPruefen(const char* text, double lo, double hi, int whole, double* value) {
    if (text == nullptr || value == nullptr)
        return -1;
    bool ok = false;
    double v = QString::fromUtf8(text).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < lo || v > hi || (whole && v != std::floor(v)))
        return -1;
    *value = v;
    return 0;
}

int EinstellungZahlIn(const char* key, double lo, double hi, int whole, double usual, double* value) {
    if (!Lesbar(key) || value == nullptr)
        return -1;
    QByteArray text = Speicher->value(QString::fromUtf8(key)).toString().toUtf8();
    if (EinstellungZahlPruefen(text.constData(), lo, hi, whole, value) == 0)
        return 0;
    char allowed[100], used[40];
    std::snprintf(allowed, sizeof allowed, "%s from %.15g to %.15g", whole ? "a whole number" : "a number",
                  lo, hi);
    std::snprintf(used, sizeof used, "%.15g", usual);
    EinstellungVerworfen(key, allowed, used);
    return -1;
}

static const char* const Unangetastet = "it is left as it is, and nothing more is remembered";

// Found while the program runs: the file is no longer one to save into.
static void Sperren(const char* what) {
    Gesperrt = 1;
    Speicher.reset();
    if (what != nullptr)
        Sagen(what, Unangetastet);
}

static void Schreibfehler(const char* why) {
    if (SchreibfehlerGemeldet)
        return;
    SchreibfehlerGemeldet = 1;
    std::fprintf(stderr, "Ohmstaffel: settings file %s cannot be written (%s); nothing is remembered\n",
                 Name().c_str(), why);
}

// Before a save: what another start of the program saved meanwhile is taken in, so that it is kept.
static int Auffrischen(void) {
    QByteArray bytes;
    int status = Lesen(bytes, Unangetastet);
    if (status == 0 && bytes == Zuletzt)
        return 0;
    if (status == 0)
        status = Kopie(bytes);
    if (status == 0) {
        Zuletzt = bytes;
        return 0;
    }
    Sperren(status == -2 ? "is broken now" : nullptr); // else the line is said
    return -1;
}

static void Schreiben(const char* key, const QVariant& value) {
    if (!Speicher || Gesperrt || key == nullptr)
        return;
    QString name = QString::fromUtf8(key);
    if (Speicher->contains(name) && Speicher->value(name).toString() == value.toString())
        return; // unchanged: no write
    if (Auffrischen() != 0)
        return;
    Speicher->setValue(name, value);
    Speicher->sync();
    QFile copy(Speicher->fileName());
    QByteArray bytes;
    if (Speicher->status() != QSettings::NoError || !copy.open(QIODevice::ReadOnly)) {
        Schreibfehler("its working copy failed");
        return;
    }
    bytes = copy.readAll();
    QDir().mkpath(QFileInfo(QString::fromUtf8(Datei)).path());
    platform::Replaced saved =
        platform::replace_regular(Datei, std::string_view(bytes.constData(), bytes.size()));
    if (!saved.what.empty()) {
        Sperren(("is now " + saved.what).c_str());
    } else if (!saved.ok) {
        Schreibfehler(std::strerror(saved.error));
    } else {
        Zuletzt = bytes;
    }
}

void EinstellungMerkenText(const char* key, const char* text) {
    Schreiben(key, QString::fromUtf8(text != nullptr ? text : ""));
}

void EinstellungMerkenZahl(const char* key, double value) {
    if (std::isfinite(value))
        Schreiben(key, QString::number(value, 'g', 15));
}

void EinstellungenVergessen(void) {
    Speicher.reset();
    if (Datei[0] != '\0') {
        platform::RegularFile file = platform::look_at(Datei);
        if (file.state == platform::RegularFile::State::regular && file.path == Datei)
            std::remove(Datei);
        else if (file.state == platform::RegularFile::State::regular)
            platform::replace_regular(Datei, ""); // a link stays, the file it leads to is emptied
        // anything else is left alone, and named again
    }
    EinstellungenOeffnen(); // a file that cannot be removed is named again
    for (int i = 0; i < ZurueckAnzahl; i++)
        Zurueck[i]();
}

void EinstellungenBeimZuruecksetzen(void (*zurueck)(void)) {
    for (int i = 0; i < ZurueckAnzahl; i++)
        if (Zurueck[i] == zurueck)
            return;
    if (zurueck != nullptr && ZurueckAnzahl < static_cast<int>(sizeof Zurueck / sizeof Zurueck[0]))
        Zurueck[ZurueckAnzahl++] = zurueck;
}
