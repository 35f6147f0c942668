// The decade test program: globals, panel and control constants, shared declarations.
#pragma once

#include "platform/ui/ui.h"

// Panels (resource ids in Ohmstaffel.uir) and their controls.
enum { BOXTEST = 1, IDENT = 2, SELECT = 3 };

enum {
    BOXTEST_READSTRING = 3,
    BOXTEST_POS1 = 5,
    BOXTEST_POS2 = 6,
    BOXTEST_WARTEN = 7,
    BOXTEST_WARTEZEIT = 8,
    BOXTEST_INTERVALL = 9,
    BOXTEST_ANZAHL = 10,
    BOXTEST_COUNT = 11,
    BOXTEST_DAUER = 12,
    BOXTEST_REST = 13,
    BOXTEST_SENDEN = 14, // 14 to 19: locked while a run is active
    BOXTEST_SETBOX = 15,
    BOXTEST_LESEN = 16,
    BOXTEST_TESTEN = 17,
    BOXTEST_DAUERTEST = 18,
    BOXTEST_ENDE = 19,
    BOXTEST_SENDSTRING = 20,
    BOXTEST_ADRESSE = 21,
    BOXTEST_TIMER = 22,
    BOXTEST_SELECT = 23,
    BOXTEST_HINWEIS = 24,
};

enum { IDENT_STELLEN = 3, IDENT_OK = 4, IDENT_CANCEL = 5 };
enum { SELECT_LISTE = 2, SELECT_OK = 3, SELECT_CANCEL = 4 };
enum { MENUBAR = 1, MENUBAR_SUCHEN = 2, MENUBAR_LISTE = 3, MENUBAR_TYP = 4, MENUBAR_QUIT = 5 };

// Application state.
extern char ReadString[12];
extern char DispString[12];
extern char Pos1[12];
extern char Pos2[12];
extern char Dauer[20];
extern short Anzahl;
extern char Rest[20];
extern float Wartezeit;
extern float Warten;
extern float Intervall;
extern float GesZeit;
extern float RestZeit;
extern float DivRest;
extern int Stunden;
extern int Minuten;
extern short id;
extern int Dekade;
extern int Stellen;
extern short Taste;
extern short StatFlag1;
extern short StatFlag2;
extern short count;
extern int loop;
extern int dmy1;
extern int dmy2;
// The virtual-key code of the last key the main panel saw: its own variable, so a key pressed while
// an exchange waits between write and read-back never stands for that exchange's status.
extern int Tastencode;
extern int Select;
extern int boxtest;
extern int ident_panel;
extern int select_panel;
extern char SendString[10];
extern short device;
extern int GPIB;

// Which run has its loop active (the endurance test only during a cycle); none may start inside it.
enum { LAUF_KEINER = 0, LAUF_TEST = 1, LAUF_DAUER = 2, LAUF_LESEN = 3 };
extern short Lauf;
// Set when the active run is to end at its next check without a question or a report; on a quit
// the decade is closed once the run has ended.
enum { ABBRUCH_KEINER = 0, ABBRUCH_STILL = 1, ABBRUCH_BEENDEN = 2 };
extern short Abbrechen;
// The bus status word of the transfer that failed, for the bus error report.
extern int FehlerWort;
// What the decade's last exchange left (the bus status word, the port's error, the retries), as the
// driver keeps it; with no decade, what the link's last call left.
struct kv_status LetzterStatus(void);

// Answers of the two-button and three-button popups.
enum { ANTWORT_NEIN = 1, ANTWORT_JA = 2, ANTWORT_FEHLER_ANZEIGEN = 3 };

// Shared routines.
// Puts every module variable back to its value at program start.
void Grundstellung(void);
void TestDauer(void);
// Steps counted per cycle of a mode: 11 for 1 and 2, 21 for 3, 2 for every other value.
int Schritte(int mode);
// The cycle time of the plan's mode: steps x (dwell + settle) + cycle pause, in seconds.
double ZyklusZeit(void);
// The endurance timer off and the hint hidden, as every manual activity and the end begin.
void TimerUndHinweisAus(void);
void ZeitText(float seconds, char (&text)[20]);
// Shows the first Stellen characters of a setting text in a display, through DispString.
void Anzeigen(int control, const char* text);
void SetDefault(void);
// The run state of the main panel: wait cursor, controls 14 to 19 dimmed, the hint for the runs that
// show it.
void Sperren(void);
// Stops a waiting endurance test and asks the active run, if any, to end; the panel goes idle.
void LaufBeenden(short wie);
// A run's loop has returned: a quit asked for during it closes the decade now.
void LaufEnde(void);
void Pause(float seconds);
int FehlerMeldung(int status);
int StartInit(void);
// Checks that every control the program reads or sets has the kind and the limits its buffers and
// variables take; names the first that does not on standard error and gives -1.
int PanelPruefen(void);
void TestLauf(void);
int TestUp(void);
int TestDown(void);
int SetSelect(char* first, char* second);
int WinMain(void* hInstance, void* hPrevInstance, char* lpszCmdLine, int nCmdShow);

// Callbacks, bound by name from the panel file.
int CB_Boxtest(int panel, int event, void* callbackData, int eventData1, int eventData2);
int CB_Select(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_CancelSelect(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_OkSelect(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_Cancel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_SetBox(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_CancelBox(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_Senden(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_Lesen(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_Testen(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_Dauertest(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_Timer(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_Wait(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_SetTime(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
void CB_Suchen(int menuBar, int menuItem, void* callbackData, int panel);
void CB_Liste(int menuBar, int menuItem, void* callbackData, int panel);
void CB_Typ(int menuBar, int menuItem, void* callbackData, int panel);
void CB_Quit(int menuBar, int menuItem, void* callbackData, int panel);

// The callback table the run-time binds the panel file's names from.
extern const CallbackEntry ohmstaffel_callbacks[];
extern const int ohmstaffel_callback_count;
