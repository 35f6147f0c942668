// The link to the decade: the IEC bus or an RS-232 line (ANSI X3.28). KV_SERIELL chooses the serial
// line at start, the popup "Schnittstelle" at any time; every activity then goes over it.
#pragma once

#include <string>

namespace gpib {
struct BusKind;
}

// The popup (Ohmstaffel.uir) and its menu item.
enum { SCHNITTSTELLE = 4 };
enum {
    SCHNITTSTELLE_ART = 3,
    SCHNITTSTELLE_PORT = 4,
    SCHNITTSTELLE_BAUD = 5,
    SCHNITTSTELLE_GRUPPE = 6,
    SCHNITTSTELLE_EINHEIT = 7,
    SCHNITTSTELLE_BCC = 8,
    SCHNITTSTELLE_OK = 9,
    SCHNITTSTELLE_CANCEL = 10,
    SCHNITTSTELLE_GERAET = 11,
    SCHNITTSTELLE_PFAD = 12,
};
enum { MENUBAR_SCHNITTSTELLE = 20 };

enum { VERBINDUNG_IEC = 0, VERBINDUNG_RS232 = 1 };
extern short Verbindung;
// The serial link chosen: COM port 1 to 4, baud rate, group and unit address, block check 1 or 0.
extern int SerPort;
extern int SerBaud;
extern int SerGruppe;
extern int SerEinheit;
extern int SerBcc;
// The device behind SerPort as chosen in the popup or remembered; empty: KV_COMn or the default.
extern char SerGeraet[256];
extern int schnittstelle_panel;

// Every read and write on the line gives up after this many seconds.
constexpr double SerZeit = 2.0;

void SeriellGrundstellung(void);
// Reads "COMn[:BAUD[:GROUP:UNIT[:BCC]]]" into the serial settings; 0, or -1 with the reason in `why`.
int SeriellLesen(const char* text, char* why, int size);
// KV_SERIELL: 0 unset, 1 the serial link chosen, -1 malformed (one line on standard error).
int SeriellEinstellung(void);
// Loads the popup; -1 when the panel file lacks it (the run-time has said why).
int SeriellLaden(void);
// Start-up over the serial link in place of the bus search: opens the decade and sets StatFlag2
// for the start-up dialog (2: ask the number of decades, -1: go on without a decade). Gives 0; a
// remembered device that is gone is told, and the bus search runs instead (its status).
int SeriellStart(void);
// Opens the decade on the chosen line; 0, or the driver's status after a popup that names it.
int SeriellOeffnen(void);
// The main panel's title names the link.
void SeriellTitel(void);
// What the title adds to name the bus: the simulator, the adapter or the LAN gateway; empty for a
// board.
std::string BusTitel(const gpib::BusKind& Bus);
// What the line left after a write and after the read that follows it, kept for the error report.
void SeriellNachSenden(void);
void SeriellNachLesen(int write_failed);
// The error report over RS-232: the same choice as the bus report; 1 "Nein", 2 "Ja".
int SeriellFehlerMeldung(int status);
// The German meaning of a status of the serial link or of its port layer.
const char* SeriellStatusText(int status);
// A run has ended: a change of link asked for during it is made now (dropped when the program quits).
void SchnittstelleNachLauf(int drop);
// A decade chosen from the bus list: the link is the IEC bus again.
void SchnittstelleBus(void);

// A remembered value of the link ("Schnittstelle/..." as a file gives it): 0 when it passes the rule
// the remembered settings use; -1 for another key; -2 with what is allowed, in German, in `why`.
int SchnittstelleWertPruefen(const char* key, const char* value, char* why, int size);

void CB_Schnittstelle(int menuBar, int menuItem, void* callbackData, int panel);
int CB_SchnittstelleArt(int panel, int control, int event, void* callbackData, int eventData1,
                        int eventData2);
int CB_SchnittstellePort(int panel, int control, int event, void* callbackData, int eventData1,
                         int eventData2);
int CB_SchnittstelleGeraet(int panel, int control, int event, void* callbackData, int eventData1,
                           int eventData2);
int CB_SchnittstelleOk(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CB_SchnittstelleAbbruch(int panel, int control, int event, void* callbackData, int eventData1,
                            int eventData2);
