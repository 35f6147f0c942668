// The user-interface run-time: panels loaded from a panel file, their controls and menu bars,
// popups, the timer control, the cursor and event dispatch, on Qt 6 Widgets. Callbacks are bound by
// name from a table the application hands over before it loads a panel.
#pragma once

#include <cstddef>

// Events.
// On a list, EVENT_VAL_CHANGED: the operator moved its selection; EVENT_LEFT_CLICK: clicked a row, the
// current one too (a commit is Enter or a double click).
enum {
    EVENT_NONE = 0,
    EVENT_COMMIT = 1,
    EVENT_VAL_CHANGED = 2,
    EVENT_LEFT_CLICK = 3,
    EVENT_KEYPRESS = 7,
    EVENT_CLOSE = 12,
    EVENT_TIMER_TICK = 15
};

// Attributes.
enum { ATTR_DIMMED = 500, ATTR_VISIBLE = 530, ATTR_INTERVAL = 1270, ATTR_ENABLED = 1271, ATTR_TITLE = 2000 };

// Cursors.
enum { VAL_DEFAULT_CURSOR = -1, VAL_HOUR_GLASS_CURSOR = 17 };

// Generic popup buttons.
enum {
    VAL_GENERIC_POPUP_NO_CTRL = 0,
    VAL_GENERIC_POPUP_BTN1 = 1,
    VAL_GENERIC_POPUP_BTN2 = 2,
    VAL_GENERIC_POPUP_BTN3 = 3
};

// Key codes in a key press's second event data word: a virtual key in bits 8 to 15 (0 for a plain
// character, whose code stands in bits 0 to 7), modifiers above.
enum {
    VAL_VKEY_MASK = 0xFF00,
    VAL_BACKSPACE_VKEY = 0x0100,
    VAL_TAB_VKEY = 0x0200,
    VAL_ENTER_VKEY = 0x0300,
    VAL_ESC_VKEY = 0x0400,
    VAL_INSERT_VKEY = 0x0500,
    VAL_DELETE_VKEY = 0x0600,
    VAL_HOME_VKEY = 0x0700,
    VAL_END_VKEY = 0x0800,
    VAL_PAGE_UP_VKEY = 0x0900,
    VAL_PAGE_DOWN_VKEY = 0x0A00,
    VAL_UP_ARROW_VKEY = 0x0B00,
    VAL_DOWN_ARROW_VKEY = 0x0C00,
    VAL_LEFT_ARROW_VKEY = 0x0D00,
    VAL_RIGHT_ARROW_VKEY = 0x0E00,
    VAL_F1_VKEY = 0x0F00, // F2 to F12 follow in steps of 0x0100
    VAL_SHIFT_MODIFIER = 0x10000,
    VAL_MENUKEY_MODIFIER = 0x20000,
    VAL_ALT_MODIFIER = 0x40000,
};

// Failures, all negative.
enum {
    UIE_NO_RUNTIME = -1,
    UIE_FILE = -2,
    UIE_BAD_PANEL = -4,
    UIE_BAD_CONTROL = -5,
    UIE_TYPE = -6,
    UIE_ATTRIBUTE = -7,
    UIE_POPUP = -8,
    UIE_BAD_INDEX = -9,
};

typedef int (*CtrlCallbackPtr)(int panel, int control, int event, void* callbackData, int eventData1,
                               int eventData2);
typedef int (*PanelCallbackPtr)(int panel, int event, void* callbackData, int eventData1, int eventData2);
typedef void (*MenuCallbackPtr)(int menuBar, int menuItem, void* callbackData, int panel);

struct CallbackEntry {
    const char* name;
    CtrlCallbackPtr control;
    PanelCallbackPtr panel;
    MenuCallbackPtr menu;
};

// The callbacks a panel file may name; the table must outlive every panel loaded.
void SetCallbackTable(const CallbackEntry* entries, int count);

int InitCVIRTE(void* instance, char** argv, void* reserved);
int LoadPanel(int parent, const char* file, int resource);
int DisplayPanel(int panel);
int DiscardPanel(int panel);
int InstallPopup(int panel);
int RemovePopup(int all);
int RunUserInterface(void);
int QuitUserInterface(int code);
int ProcessSystemEvents(void);
// Delivers the repaint requests pending now (Qt's UpdateRequest and UpdateLater events, of panels and
// of every other window) and no other event: no key, timer or callback. A panel painted less than 20 ms
// ago keeps its repaint held for the end of its turn, so during a held turn this may draw nothing; the
// held repaint goes at the turn's end from the event processing, or at once before a wait or a popup.
// Texts still waiting for the panel's turn are not put on their widgets.
int ProcessDrawEvents(void);

int GetCtrlVal(int panel, int control, char* value);
int GetCtrlVal(int panel, int control, int* value);
int GetCtrlVal(int panel, int control, short* value);
int GetCtrlVal(int panel, int control, long long* value);
int GetCtrlVal(int panel, int control, float* value);
int GetCtrlVal(int panel, int control, double* value);
int SetCtrlVal(int panel, int control, const char* value);
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, short value);
int SetCtrlVal(int panel, int control, long long value);
int SetCtrlVal(int panel, int control, float value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, double value);
int GetCtrlAttribute(int panel, int control, int attribute, int* value);
int GetCtrlAttribute(int panel, int control, int attribute, double* value);
int SetPanelAttribute(int panel, int attribute, const char* value);
// A panel's menu bar: its handle (the one its menu callbacks receive), 0 when the panel has none.
int GetPanelMenuBar(int panel);
// ATTR_DIMMED of a menu item, by the item's id; an unknown item gives UIE_BAD_CONTROL.
int SetMenuBarAttribute(int menuBar, int menuItem, int attribute, int value);
int GetMenuBarAttribute(int menuBar, int menuItem, int attribute, int* value);

int ClearListCtrl(int panel, int control);
int InsertListItem(int panel, int control, int index, const char* label, int value);
int GetNumListItems(int panel, int control, int* count);
int GetCtrlIndex(int panel, int control, int* index);
int GetValueFromIndex(int panel, int control, int index, short* value);
int GetValueFromIndex(int panel, int control, int index, int* value);
int GetLabelFromIndex(int panel, int control, int index, char* label, int size);

int MessagePopup(const char* title, const char* message);
int GenericMessagePopup(const char* title, const char* message, const char* button1, const char* button2,
                        const char* button3, char* response, int max_response, int vertical, int active,
                        int enter, int escape);
int SetMouseCursor(int cursor);
int GetKeyPressEventVirtualKey(int eventData2);
void Delay(double seconds);
// Seconds on a steady clock; with DelayFrom, a wait that counts the work done since `start` into it.
double Timer(void);
void DelayFrom(double start, double seconds);

// Formatted text: "%s<" writes the target, "%s[a]<" appends to it; then "%s" a text, "%i" (or "%d")
// an int, "%c" a character, "%x" hexadecimal; other characters are copied. Never writes past the
// target's size.
int FmtBounded(char* target, std::size_t size, const char* format, ...);
template <std::size_t N, typename... Args> int Fmt(char (&target)[N], const char* format, Args... args) {
    return FmtBounded(target, N, format, args...);
}

// Text and background colour of a text or numeric display: ints 0xRRGGBB.
enum { ATTR_TEXT_COLOR = 2001, ATTR_TEXT_BGCOLOR = 2002 };
enum {
    VAL_BLACK = 0x000000,
    VAL_WHITE = 0xFFFFFF,
    VAL_RED = 0xFF0000,
    VAL_DK_GREEN = 0x008000,
    VAL_YELLOW = 0xFFFF00,
    VAL_LT_RED = 0xFFC0C0,
    VAL_LT_GREEN = 0xC8F0C8,
    VAL_LT_YELLOW = 0xFFF0A0,
};

// File dialog: results of FileSelectPopup.
enum { VAL_NO_FILE_SELECTED = 0, VAL_EXISTING_FILE_SELECTED = 1, VAL_NEW_FILE_SELECTED = 2 };
// Asks for a file to write to, in German, starting at `directory` with `file_name` proposed and
// `pattern` (e.g. "*.csv") as the file type; an existing file is not questioned (it is appended to).
// The chosen path goes into `path` (at most `size` bytes, terminated); a path that does not fit is
// refused (UIE_FILE). Returns one of the values above, negative on failure.
int FileSelectPopup(const char* directory, const char* file_name, const char* pattern, const char* title,
                    char* path, int size);

// A message that does not wait for the operator: shown beside whatever runs, closed with its OK button.
int NoticePopup(const char* title, const char* message);
