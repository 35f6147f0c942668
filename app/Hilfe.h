// The menu "Hilfe": what the program is, its version and licence, and what it reaches the decade
// through.
#pragma once

#include <string>

namespace gpib {
struct BusKind;
}

// The menu item "Über Ohmstaffel" (Ohmstaffel.uir).
enum { MENUBAR_UEBER = 40 };

// The text of "Über Ohmstaffel" for the bus `Bus` (its library `Bibliothek`, named for a board) and
// the link chosen (Verbindung).
std::string UeberText(const gpib::BusKind& Bus, const char* Bibliothek);

void CB_Ueber(int menuBar, int menuItem, void* callbackData, int panel);
