// The run-time's one home for its state: the panels and their controls, the callback table, the
// popups and loops. Every other part looks panels, controls and callbacks up here, and every event
// for the program's callbacks is delivered from here.
#pragma once

#include <QAction>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/panel_file.h"
#include "platform/ui/panel_screen.h"
#include "platform/ui/ui.h"

namespace ui {

struct Control {
    ControlSpec def;
    QPointer<QWidget> widget; // none for a timer
    QPointer<QLabel> caption;
    std::unique_ptr<QTimer> timer;
    CtrlCallbackPtr callback = nullptr;
    std::string text;    // text displays
    double number = 0;   // numeric displays
    bool edited = false; // string input changed since its last commit
};

// A panel's window: it closes only when the program says so, and its repaints wait for the panel's turn.
class PanelWindow : public QWidget {
  public:
    explicit PanelWindow(int handle) : handle_(handle) {}
    int handle() const { return handle_; }

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    int handle_;
};

struct Panel {
    int handle = 0;
    std::string file; // the panel file it came from
    PanelSpec def;
    QPointer<PanelWindow> window;
    QPointer<QMenuBar> menubar;
    std::map<int, QPointer<QAction>> menu_items; // by item id
    PanelCallbackPtr callback = nullptr;
    std::map<int, Control> controls;
    Screen screen; // texts and repaints waiting for the panel's turn
};

struct State {
    const CallbackEntry* callbacks = nullptr;
    int callback_count = 0;
    std::map<int, std::unique_ptr<Panel>> panels;
    int next_handle = 1;
    std::vector<int> popups;
    std::vector<QEventLoop*> loops;
    bool quit_pending = false;
    int quit_code = 0;
    bool wait_cursor = false;
};

State& state();
Panel* find_panel(int handle);
// The panel whose window this is, if any.
Panel* panel_of_window(const QWidget* window);
Control* find_control(int panel, int control, int& error);
// Looked up afresh, for a signal or a timer: the panel may have been discarded since.
Control* find_control(int panel, int control);

// Runs f on the control and gives its result, or the error of a wrong panel or control.
template <typename F> int with_control(int panel, int control, F f) {
    int error = 0;
    Control* c = find_control(panel, control, error);
    return c == nullptr ? error : f(*c);
}

const CallbackEntry* find_callback(const std::string& name);
// Whether the callback table has the name, for that form of callback.
bool known_callback(const std::string& name, CallbackForm form);

// The event to the control's callback, if the control still exists and has one.
void deliver(int panel, int control, int event);

} // namespace ui
