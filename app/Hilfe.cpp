// The menu "Hilfe".
#include "app/Hilfe.h"

#include <cstdio>

#include "app/Ohmstaffel.h"
#include "app/Seriell.h"
#include "platform/gpib/gpib.h"

#ifndef KV_VERSION
// Used when the build defines no KV_VERSION: the text then opens with "Ohmstaffel ?". A definition
// must be a string, since UeberText appends it to one.
#define KV_VERSION "?"
#endif

static const char Lizenz[] = "Lizenz: proprietär. Alle Rechte vorbehalten; kopieren und weitergeben\n"
                             "nur mit schriftlicher Erlaubnis des Eigentümers.";

// What is behind the bus, as the window's title names it, without its brackets; a board by its library.
static std::string BusText(const gpib::BusKind& Bus, const char* Bibliothek) {
    std::string Text = BusTitel(Bus);
    // Strips the leading blank and both brackets: " [abc]" has 6 characters, so 3 are taken from
    // index 2, "abc". The size test comes first so that size() - 3 cannot wrap.
    if (Text.size() >= 3 && Text.compare(0, 2, " [") == 0 && Text.back() == ']')
        return Text.substr(2, Text.size() - 3);
    // Reached for an empty title or one of another form; a null library name becomes "?".
    return std::string("IEC-Bus-Karte (Bibliothek ") + (Bibliothek != nullptr ? Bibliothek : "?") + ")";
}

std::string UeberText(const gpib::BusKind& Bus, const char* Bibliothek) {
    char Verbindungstext[200];
    // The serial values appear only for RS-232, and the block check only when SerBcc is 0.
    if (Verbindung == VERBINDUNG_RS232)
        std::snprintf(Verbindungstext, sizeof Verbindungstext,
                      "RS-232 COM%d, %d Baud, Gruppe %d, Einheit %d%s", SerPort, SerBaud, SerGruppe,
                      SerEinheit, SerBcc ? "" : ", ohne Blockprüfung");
    else
        std::snprintf(Verbindungstext, sizeof Verbindungstext, "IEC-Bus");
    return std::string("Ohmstaffel ") + KV_VERSION +
           "\nPrüfprogramm für programmierbare Widerstands-Dekaden\n\n" + Lizenz +
           "\n\nVerbindung zur Dekade: " + Verbindungstext + "\nIEC-Bus: " + BusText(Bus, Bibliothek);
}

void CB_Ueber(int, int, void*, int) {
    std::string Text = UeberText(gpib::bus_kind(), gpib::library_path().c_str());
    SetMouseCursor(VAL_DEFAULT_CURSOR);
    MessagePopup("Über Ohmstaffel", Text.c_str());
    // Lauf is read after the popup returns, so the hourglass comes back only if a run is active
    // then.
    if (Lauf != LAUF_KEINER)
        SetMouseCursor(VAL_HOUR_GLASS_CURSOR); // the run goes on
}
