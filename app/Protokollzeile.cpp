// Rows are made at the speed of the bus: straight into the line, in column order, without printf, and
// each text looked at once.
#include "app/Protokollzeile.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace rf = results_format;

// The separators up to column `spalte`; gives where its field begins.
static char* Bis(Protokollzeile* zeile, int spalte) {
    char* p = zeile->text + zeile->laenge;
    for (; zeile->spalte < spalte; zeile->spalte++)
        *p++ = rf::kSeparator;
    return p;
}

static void Ende(Protokollzeile* zeile, const char* p) {
    zeile->laenge = static_cast<std::size_t>(p - zeile->text);
}

// At most `limit` bytes of `text` at `p`, in quotes when they need them (";", a quote, CR or LF);
// gives the end. One pass: the texts are short.
static char* Feld(char* p, const char* text, std::size_t limit) {
    if (text == nullptr)
        return p;
    std::size_t n = 0;
    bool quote = false;
    for (; n < limit && text[n] != '\0'; n++) {
        char c = text[n];
        quote |= rf::needs_quotes(c);
        p[n] = c;
    }
    if (!quote)
        return p + n;
    *p++ = rf::kQuote;
    for (std::size_t i = 0; i < n; i++) {
        if (text[i] == rf::kQuote)
            *p++ = rf::kQuote;
        *p++ = text[i];
    }
    *p++ = rf::kQuote;
    return p;
}

static char* Zeilenende(char* p) {
    std::memcpy(p, rf::kLineEnd.data(), rf::kLineEnd.size());
    return p + rf::kLineEnd.size();
}

// The digits of `value` at `p`, not terminated; gives the end.
static char* Ziffern(char* p, long long value) {
    if (value >= 0 && value < 10) { // status, mode and most steps
        *p = static_cast<char>('0' + value);
        return p + 1;
    }
    return std::to_chars(p, p + 20, value).ptr;
}

// Date, time and offset change once a second; a fast run makes thousands of rows in it.
static time_t Sekunde = -1;
static char Datum[32];
static std::size_t DatumLaenge;
static char Versatz[16];
static std::size_t VersatzLaenge;

static void Sekundenwechsel(time_t now) {
    Sekunde = now;
    struct tm local;
    localtime_r(&now, &local);
    DatumLaenge = strftime(Datum, sizeof Datum, "%Y-%m-%d %H:%M:%S", &local);
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    // Text, not a time: "UTC+01:00" is read as it stands.
    std::snprintf(Versatz, sizeof Versatz, "UTC%c%02ld:%02ld", sign, offset / 60 % 100, offset % 60);
    VersatzLaenge = std::strlen(Versatz);
}

void ZeileBeginnenUm(Protokollzeile* zeile, const char* activity, const struct timespec* now) {
    if (now->tv_sec != Sekunde)
        Sekundenwechsel(now->tv_sec);
    long ms = now->tv_nsec / 1000000L;
    char* p = zeile->text;
    std::memcpy(p, Datum, DatumLaenge);
    p += DatumLaenge;
    *p++ = ',';
    *p++ = static_cast<char>('0' + ms / 100);
    *p++ = static_cast<char>('0' + ms / 10 % 10);
    *p++ = static_cast<char>('0' + ms % 10);
    *p++ = rf::kSeparator;
    std::memcpy(p, Versatz, VersatzLaenge);
    p += VersatzLaenge;
    *p++ = rf::kSeparator;
    zeile->spalte = SP_AKTIVITAET;
    Ende(zeile, Feld(p, activity, FELD_MAX));
}

void ZeileBeginnen(Protokollzeile* zeile, const char* activity) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    ZeileBeginnenUm(zeile, activity, &now);
}

void ZeileText(Protokollzeile* zeile, int spalte, const char* text) {
    Ende(zeile, Feld(Bis(zeile, spalte), text, FELD_MAX));
}

void ZeileZahl(Protokollzeile* zeile, int spalte, long long value) {
    Ende(zeile, Ziffern(Bis(zeile, spalte), value));
}

void ZeileKomma(Protokollzeile* zeile, int spalte, double value) {
    char text[FELD_MAX + 1];
    std::snprintf(text, sizeof text, "%.3f", value);
    if (char* dot = std::strchr(text, '.'))
        *dot = ',';
    ZeileText(zeile, spalte, text);
}

std::size_t ZeileSchliessen(Protokollzeile* zeile) {
    char* p = Bis(zeile, SPALTEN - 1);
    p = Zeilenende(p);
    Ende(zeile, p);
    return zeile->laenge;
}

std::size_t Kopfzeile(char* target, std::size_t size) {
    char line[SPALTEN * 40];
    char* p = line;
    std::memcpy(p, rf::kByteOrderMark.data(), rf::kByteOrderMark.size());
    p += rf::kByteOrderMark.size();
    for (int i = 0; i < SPALTEN; i++) {
        if (i > 0)
            *p++ = rf::kSeparator;
        p = Feld(p, rf::kHeader[i], FELD_MAX);
    }
    p = Zeilenende(p);
    std::size_t length = static_cast<std::size_t>(p - line);
    if (size == 0)
        return 0;
    if (length >= size)
        length = size - 1;
    std::memcpy(target, line, length);
    target[length] = '\0';
    return length;
}
