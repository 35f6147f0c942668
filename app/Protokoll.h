// The results file (one row per step, manual write and read-back, and a summary per run) and the
// verdict on the main panel: a read-back that differs from the setting written is marked and counted.
#pragma once

// The main panel's controls and menu items for the record and the verdict (Ohmstaffel.uir).
enum { BOXTEST_PRUEFUNG = 25, BOXTEST_ABWEICHUNGEN = 26, BOXTEST_PROTOKOLL = 27 };
enum { MENUBAR_AUFZEICHNEN = 6, MENUBAR_AUFZEICHNUNG_ENDE = 7 };

// Recording on and off. ProtokollStart gives 0, or -1 after a popup that names the file and the cause.
int ProtokollStart(const char* path);
void ProtokollStop(void);
int ProtokollAktiv(void);
const char* ProtokollDatei(void);
// KV_PROTOKOLL=PATH switches recording on at start.
void ProtokollEinstellung(void);
// The program ends: an activity still open gets its summary, then the file is closed.
void ProtokollSchluss(void);

// Where the activities make their rows; each is one call at that place.
void ProtokollLauf(const char* activity); // "Testlauf", "Dauertest" or "Dauernd lesen" begins
void ProtokollZyklus(void);
void ProtokollSchritt(const char* written, const char* read, int write_status, int read_status);
void ProtokollLesen(const char* read, int status); // one read of the continuous reading
void ProtokollSenden(const char* written, int status);
void ProtokollSendenLesen(const char* written, const char* read, int write_status, int read_status);
int ProtokollAntwort(int answer); // the bus error report's answer, handed back unchanged
int ProtokollFrage(int answer);   // the answer to "Testlauf beenden ?", handed back unchanged
void ProtokollTaste(void);        // the abort key, before it stops the endurance timer
void ProtokollAbbruch(int quit);  // a quit (1), search or new choice (0) ends whatever runs
void ProtokollEnde(void);         // the running activity ends: its summary row
void ProtokollSignal(int signal); // the program is ended by SIGTERM, SIGHUP or SIGINT: the summary says so

// For tests: the running activity's counts from here on, to show that none of them wraps.
void ProtokollZaehlerVorstellen(long long steps, long long mismatches, long long failures);

// Menu "Protokoll".
void CB_Aufzeichnen(int menuBar, int menuItem, void* callbackData, int panel);
void CB_AufzeichnungEnde(int menuBar, int menuItem, void* callbackData, int panel);
