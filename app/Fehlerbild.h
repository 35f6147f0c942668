// The window "Fehlerbild" (menu "Ansicht"): which decade failed at which position, fed by every run.
#pragma once

enum { MENUBAR_FEHLERBILD = 30 };

void CB_Fehlerbild(int menuBar, int menuItem, void* callbackData, int panel);
// The program ends: the window goes.
void FehlerbildSchluss(void);
