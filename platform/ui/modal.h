// Every modal the run-time opens passes through here: message and confirm popups, the file dialog,
// and panels installed as popups. While a modal is up, the program below it sets nothing, so what it
// set last (texts still waiting for their turn, repaints held back) goes onto the screen first.
#pragma once

class QDialog;

namespace ui {

// Before a modal shows: every pending text and held repaint carried out.
void before_modal();
// Runs the dialog's own loop after before_modal; gives the dialog's result.
int exec_modal(QDialog& dialog);

} // namespace ui
