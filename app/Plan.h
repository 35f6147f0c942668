// A test plan as a file (.ohmplan): the plan, the number of decades and the link, in the INI form of
// the remembered settings, so that the same plan runs on every box.
#pragma once

// The menu items (Ohmstaffel.uir).
enum { MENUBAR_PLAN_SPEICHERN = 32, MENUBAR_PLAN_LADEN = 33 };

// Writes the plan on the panel into `path`, only into a regular file (or a link to one) or a new
// file: 0, else -1 with the reason, in German, in `why`.
int PlanSchreiben(const char* path, char* why, int size);
// Reads the plan at `path`; every value is checked as the remembered settings are. 0 when it is
// taken (`later` set when its link differs from the one in use: it is remembered, and taken at the
// next start or bus search), else -1 with the first bad line, in German, in `why`, and nothing
// taken.
int PlanLesen(const char* path, char* why, int size, int* later);

void CB_PlanSpeichern(int menuBar, int menuItem, void* callbackData, int panel);
void CB_PlanLaden(int menuBar, int menuItem, void* callbackData, int panel);
