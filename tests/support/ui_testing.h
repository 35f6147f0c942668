// What tests of the run-time and the application look at: the widgets behind handles and ids.
#pragma once

#include <string>
#include <vector>

class QWidget;
class QAction;

namespace ui_testing {

QWidget* panel_window(int panel);
QWidget* control_widget(int panel, int control);
// The menu item's action, by its id.
QAction* menu_action(int panel, int item);
bool wait_cursor_shown();
int popups_up();
// The window of a long activity (ProgressPopup) that is up, if any.
QWidget* progress_popup();

struct ControlInfo {
    int id;
    std::string name, kind, callback;
    int max_length;
    double min, max;
};
std::vector<ControlInfo> controls(int panel);
std::string panel_callback(int panel);
std::vector<std::string> menu_callbacks(int panel);

} // namespace ui_testing
