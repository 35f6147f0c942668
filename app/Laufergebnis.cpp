// The end-of-run line on the main panel.
#include "app/Laufergebnis.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/Ohmstaffel.h"

// A count as German writes it: "6.652.574".
static void Zahl(long long n, char* text, std::size_t size) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", n);
    const char* d = digits;
    std::size_t out = 0;
    if (*d == '-' && out + 1 < size)
        text[out++] = *d++;
    std::size_t left = std::strlen(d);
    for (; *d != '\0' && out + 1 < size; d++, left--) {
        text[out++] = *d;
        if (left > 1 && left % 3 == 1 && out + 1 < size)
            text[out++] = '.';
    }
    text[out] = '\0';
}

// "2,2 s" for a short run, "1 Std 2 Min 5 s" for a long one.
static void DauerText(double seconds, char* text, std::size_t size) {
    if (!(seconds >= 0))
        seconds = 0;
    if (seconds < 59.95) {
        std::snprintf(text, size, "%.1f s", seconds);
        if (char* dot = std::strchr(text, '.'))
            *dot = ',';
        return;
    }
    long long whole = std::llround(seconds);
    char stunden[32];
    Zahl(whole / 3600, stunden, sizeof stunden);
    std::snprintf(text, size, "%s Std %lld Min %lld s", stunden, whole / 60 % 60, whole % 60);
}

static const char* Mehrzahl(long long n, const char* one, const char* many) {
    return n == 1 ? one : many;
}

void LaufergebnisText(const LaufBilanz* b, char* text, int size) {
    if (size <= 0)
        return;
    char dauer[96];
    DauerText(b->sekunden, dauer, sizeof dauer);
    const char* ende = b->ende != nullptr ? b->ende : "";
    char schritte[32], abweichungen[32], fehler[32];
    Zahl(b->schritte, schritte, sizeof schritte);
    Zahl(b->abweichungen, abweichungen, sizeof abweichungen);
    Zahl(b->fehler, fehler, sizeof fehler);
    if (b->lesend)
        std::snprintf(text, static_cast<std::size_t>(size),
                      "%s beendet: %s %s, %s Übertragungsfehler, %s, %s", b->aktivitaet, schritte,
                      Mehrzahl(b->schritte, "Lesung", "Lesungen"), fehler, dauer, ende);
    else
        std::snprintf(text, static_cast<std::size_t>(size),
                      "%s beendet: %s %s, %s %s, %s Übertragungsfehler, %s, %s", b->aktivitaet, schritte,
                      Mehrzahl(b->schritte, "Schritt", "Schritte"), abweichungen,
                      Mehrzahl(b->abweichungen, "Abweichung", "Abweichungen"), fehler, dauer, ende);
}

void LaufergebnisZeigen(const LaufBilanz* b) {
    if (boxtest <= 0)
        return;
    char text[256];
    LaufergebnisText(b, text, sizeof text);
    SetCtrlVal(boxtest, BOXTEST_LAUFERGEBNIS, text);
}

void LaufergebnisLoeschen(void) {
    if (boxtest > 0)
        SetCtrlVal(boxtest, BOXTEST_LAUFERGEBNIS, "");
}
