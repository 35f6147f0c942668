// Internal state of the Qt run-time, shared by its source files.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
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

class PanelWindow;

struct Panel {
    int handle = 0;
    std::string file; // the panel file it came from
    PanelSpec def;
    QPointer<PanelWindow> window;
    QPointer<QMenuBar> menubar;
    PanelCallbackPtr callback = nullptr;
    std::map<int, Control> controls;
};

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

class Runtime : public QApplication {
  public:
    Runtime(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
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
Control* find_control(int panel, int control, int& error);

// Runs f on the control and gives its result, or the error of a wrong panel or control.
template <typename F> int with_control(int panel, int control, F f) {
    int error = 0;
    Control* c = find_control(panel, control, error);
    return c == nullptr ? error : f(*c);
}
const CallbackEntry* find_callback(const std::string& name);

// A label shown as written: no '&' may turn into a mnemonic (keys go to the panel callback).
inline QString no_mnemonic(QString text) {
    return text.replace("&", "&&");
}

// Control characters as their visible symbols (CR as U+240D), so that a reply's line end cannot push the
// text out of its display. The control's value keeps the bytes as set.
QString visible_text(const std::string& text);

// Builds the widgets of a control on its panel and wires its commit.
void build_control(Panel& panel, Control& control, QWidget* parent);
void deliver_commit(int panel, int control);
int key_event_data(int key, int modifiers, const QString& text, int& data1);
// Return or Enter on a panel with an enter button, after the panel callback: true when it was used.
bool press_enter(Panel& panel, QWidget* receiver, QKeyEvent* key);

} // namespace ui
