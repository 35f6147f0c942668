// Run-time calls beyond the basic set: a wait for events that sleeps, the end by a signal, the window
// of a long activity, the focus of a control, and what a control is and may hold (read through
// GetCtrlAttribute).
#pragma once

#include "platform/ui/ui.h"

// Dispatches pending events; when none is pending, sleeps until one comes or `max_ms` have passed.
int ProcessSystemEventsWait(int max_ms);

// SIGTERM, SIGHUP and SIGINT call `callback` with the signal's number at the next event processing,
// after every open message box and file dialog is closed unanswered (and none opens from then on); a
// second signal ends the process at once. EndSignalReceived gives the signal's number, else 0;
// EndAsSignalled, after the program's own end, ends the process by that signal, so its parent sees
// the status the signal stands for. The end is bounded whatever still runs: EndSignalGrace seconds
// after EndSignalRecorded (the program has recorded its end, say its summary is on disk), at the
// latest EndSignalLatest seconds after the signal, the process is ended by the signal.
int SetEndSignalCallback(void (*callback)(int signal));
int EndSignalReceived(void);
void EndSignalRecorded(void);
void EndAsSignalled(void);
enum { EndSignalGrace = 2, EndSignalLatest = 12 };

// A window for an activity that takes a while: a text and one cancel button, modal for the panels
// below it. It returns at once; the caller processes events between its steps, sets the text as it
// goes and asks whether the operator has cancelled (the button, Esc, the window's close button, or
// an end signal's closing of every dialog). Return does not cancel. ProgressPopup gives a handle
// (above 0) or a failure; the others UIE_BAD_PANEL for a handle that is not up.
int ProgressPopup(const char* title, const char* text, const char* cancel_label);
int SetProgressPopupText(int handle, const char* text);
// 1 once cancelled, else 0.
int ProgressPopupCancelled(int handle);
int DiscardProgressPopup(int handle);

// Gives the control the keyboard focus.
int SetActiveCtrl(int panel, int control);

// Attributes that describe a control, read with GetCtrlAttribute: the kind and value type as int,
// the maximum length in bytes of a string input as int, the range of a numeric control or ring as
// double (int gives them rounded towards zero).
enum {
    ATTR_CTRL_KIND = 2100,
    ATTR_DATA_TYPE = 2101,
    ATTR_MAX_ENTRY_LENGTH = 2102,
    ATTR_MIN_VALUE = 2103,
    ATTR_MAX_VALUE = 2104
};

enum {
    CTRL_STRING = 1,
    CTRL_TEXT_DISPLAY = 2,
    CTRL_NUMERIC = 3,
    CTRL_NUM_DISPLAY = 4,
    CTRL_BUTTON = 5,
    CTRL_RING = 6,
    CTRL_LIST = 7,
    CTRL_TIMER = 8,
    CTRL_INDICATOR = 9,
    CTRL_LABEL = 10
};

enum { VAL_STRING = 1, VAL_INTEGER = 2, VAL_SHORT_INTEGER = 3, VAL_FLOAT = 4, VAL_DOUBLE = 5, VAL_INT64 = 6 };
