// Texts and repaints gathered per panel, so a fast loop pays for the screen at most every 20 ms:
// a value is kept at once and put on its widget at the panel's next flush; a repaint of a panel
// painted less than 20 ms ago waits for its turn, its dirty region still growing. What waits is kept
// in the panel's own Screen.
#pragma once

namespace ui {

struct Control;

// SetCtrlVal for text inputs and displays of the panel: the value is kept at once, its widget follows.
int put_text(int panel, Control& control, const char* value);
// SetCtrlVal for numeric displays, in the same way.
int put_number_text(int panel, Control& control, double value);
// Pending texts of the panel onto their widgets (before anything reads a control).
void flush_texts(int panel);
// Every pending text, and the repaints held back, carried out now: before a popup or a blocking wait.
void flush_screen();
// From the panel window's own event handling: true when its repaint is held back for its turn.
bool hold_repaint(int panel);

} // namespace ui
