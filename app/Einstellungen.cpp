// The settings file: one QSettings in INI form, read at start, written as things change.
#include "app/Einstellungen.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/Ohmstaffel.h"

static std::optional<QSettings> Speicher;
static char Datei[1024];
// Broken or unreadable at start: neither read nor overwritten, so nothing in it is lost unasked.
static int Gesperrt;
static int SchreibfehlerGemeldet;
static void (*Zurueck[8])(void);
static int ZurueckAnzahl;

static QString Pfad(void) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/ohmstaffel/ohmstaffel.conf";
}

int EinstellungenOeffnen(void) {
    Speicher.reset();
    Gesperrt = 0;
    SchreibfehlerGemeldet = 0;
    QString path = Pfad();
    std::snprintf(Datei, sizeof Datei, "%s", path.toUtf8().constData());
    Speicher.emplace(path, QSettings::IniFormat);
    if (Speicher->status() == QSettings::NoError)
        return 0;
    Gesperrt = 1;
    std::fprintf(stderr,
                 "Ohmstaffel: settings file %s %s; starting with the panel file's values, and nothing is "
                 "saved until \"Einstellungen zurücksetzen\"\n",
                 Datei, Speicher->status() == QSettings::AccessError ? "cannot be read" : "is broken");
    return -1;
}

void EinstellungenSchliessen(void) {
    Speicher.reset();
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

static void Schreiben(const char* key, const QVariant& value) {
    if (!Speicher || Gesperrt || key == nullptr)
        return;
    QString name = QString::fromUtf8(key);
    if (Speicher->contains(name) && Speicher->value(name).toString() == value.toString())
        return; // unchanged: no write
    Speicher->setValue(name, value);
    Speicher->sync();
    if (Speicher->status() != QSettings::NoError && !SchreibfehlerGemeldet) {
        SchreibfehlerGemeldet = 1;
        std::fprintf(stderr, "Ohmstaffel: settings file %s cannot be written; nothing is remembered\n",
                     Datei);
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
    if (Datei[0] != '\0')
        std::remove(Datei);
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
