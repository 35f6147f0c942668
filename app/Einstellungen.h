// What the program remembers from one start to the next: a QSettings file in the user's
// configuration folder, $XDG_CONFIG_HOME/ohmstaffel/ohmstaffel.conf (~/.config/... when unset).
// Each module keeps its own keys in it ("Gruppe/Name"); the panel file's values are the defaults.
// Only a regular file there, or a link to one, is read or saved into; it is looked at again before
// each save.
#pragma once

// The menu item "Einstellungen zurücksetzen" (Ohmstaffel.uir).
enum { MENUBAR_ZURUECKSETZEN = 31 };

// At start: 0, or -1 after one line on standard error that names the file. A file that cannot be read
// or is broken gives nothing, and nothing is written to it until "Einstellungen zurücksetzen"; a
// path that is no regular file (a device, a FIFO, a folder, a link to one or to nothing) is never
// opened, written or removed.
int EinstellungenOeffnen(void);
const char* EinstellungenDatei(void);
// At the end: nothing more is read or written.
void EinstellungenSchliessen(void);

// A remembered text that fits `size` bytes with its terminator, or a remembered number: 0, else -1
// and the target unchanged.
int EinstellungText(const char* key, char* text, int size);
int EinstellungZahl(const char* key, double* value);
// A remembered number from `lo` to `hi`, whole when `whole` is set: 0. Not remembered: -1. Not a
// number or outside the range: -1 after one line on standard error with the key, the value in the
// file and `usual`, the value that stays. The target is changed only on 0.
int EinstellungZahlIn(const char* key, double lo, double hi, int whole, double usual, double* value);
// The rule of EinstellungZahlIn for any text: 0 and the number, else -1 and `value` unchanged.
int EinstellungZahlPruefen(const char* text, double lo, double hi, int whole, double* value);
// The INI syntax the settings file must keep (UTF-8; [group], key=value, comment or blank lines):
// 0, else 1 (not UTF-8) or 2 (a line of something else) with the first such line's number in `line`.
int EinstellungenSyntax(const char* bytes, long size, int* line);
// The same line for a remembered value that a module's own rule refuses: what is `allowed`, and the
// value that stays.
void EinstellungVerworfen(const char* key, const char* allowed, const char* usual);
// Remembered at once; a file that cannot be written is named once on standard error.
void EinstellungMerkenText(const char* key, const char* text);
void EinstellungMerkenZahl(const char* key, double value);

// Forgets everything, then calls what the modules registered to put their part back to the panel
// file's values (at most 8).
void EinstellungenVergessen(void);
void EinstellungenBeimZuruecksetzen(void (*zurueck)(void));

// The program's own: the test plan, the decade's address and number of decades, the results folder.
// PlanVorgaben notes the panel file's values (after the panels are loaded); PlanEinsetzen puts the
// remembered ones in their place where they lie within the control's range.
void PlanVorgaben(void);
void PlanEinsetzen(void);
void PlanMerken(void);
void AdresseMerken(int address);
#define ADRESSE_SCHLUESSEL "Dekade/Adresse"
// A value of the plan, the number of decades or the bus address as a file gives it (`key` as
// remembered): 0 when it passes the rule PlanEinsetzen uses; -1 for a key not of these; -2 with what
// is allowed, in German, in `why`.
int PlanWertPruefen(const char* key, const char* value, char* why, int size);
// After a bus search: the remembered address chosen in the select list when it was found.
void AdresseWaehlen(void);
void StellenMerken(int decades);
void OrdnerMerken(const char* file);
// The folder of the last results file when it still is one: 0, else -1.
int Ordner(char* folder, int size);

void CB_Zuruecksetzen(int menuBar, int menuItem, void* callbackData, int panel);
