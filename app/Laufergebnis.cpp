// The end-of-run line on the main panel.
#include "app/Laufergebnis.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/Ohmstaffel.h"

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
    std::snprintf(text, size, "%lld Std %lld Min %lld s", whole / 3600, whole / 60 % 60, whole % 60);
}

static const char* Mehrzahl(long long n, const char* one, const char* many) {
    return n == 1 ? one : many;
}

void LaufergebnisText(const LaufBilanz* b, char* text, int size) {
    if (size <= 0)
        return;
    char dauer[48];
    DauerText(b->sekunden, dauer, sizeof dauer);
    const char* ende = b->ende != nullptr ? b->ende : "";
    if (b->lesend)
        std::snprintf(text, static_cast<std::size_t>(size),
                      "%s beendet: %lld %s, %lld Übertragungsfehler, %s, %s", b->aktivitaet, b->schritte,
                      Mehrzahl(b->schritte, "Lesung", "Lesungen"), b->fehler, dauer, ende);
    else
        std::snprintf(text, static_cast<std::size_t>(size),
                      "%s beendet: %lld %s, %lld %s, %lld Übertragungsfehler, %s, %s", b->aktivitaet,
                      b->schritte, Mehrzahl(b->schritte, "Schritt", "Schritte"), b->abweichungen,
                      Mehrzahl(b->abweichungen, "Abweichung", "Abweichungen"), b->fehler, dauer, ende);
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
