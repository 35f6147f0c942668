// The run-time's core: start, panels, popups, the event loop, keys and message popups.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/delay.h"
#include "platform/install_paths.h"
#include "platform/printable.h"
#include "platform/ui/coalesce.h"
#include "platform/ui/lean.h"
#include "platform/ui/runtime_internal.h"

namespace ui {

State& state() {
    static State s;
    return s;
}

Panel* find_panel(int handle) {
    auto& panels = state().panels;
    auto it = panels.find(handle);
    return it == panels.end() ? nullptr : it->second.get();
}

const CallbackEntry* find_callback(const std::string& name) {
    const State& s = state();
    for (int i = 0; i < s.callback_count; ++i)
        if (name == s.callbacks[i].name)
            return &s.callbacks[i];
    return nullptr;
}

namespace {

bool known_callback(const std::string& name, CallbackForm form) {
    const CallbackEntry* e = find_callback(name);
    if (e == nullptr)
        return false;
    switch (form) {
    case CallbackForm::Control:
        return e->control != nullptr;
    case CallbackForm::Panel:
        return e->panel != nullptr;
    case CallbackForm::Menu:
        return e->menu != nullptr;
    }
    return false;
}

Panel* panel_of_window(QWidget* window) {
    for (auto& [handle, panel] : state().panels)
        if (panel->window == window)
            return panel.get();
    return nullptr;
}

std::string resolve(const char* file) {
    // A bare name is the program's own file, never one in the current folder.
    if (std::filesystem::path(file).is_absolute())
        return file;
    return platform::install::bundled_data(file).string();
}

// Whether the operator can answer the panel: a visible, enabled control on the panel that commits and
// has a callback.
bool has_way_out(const Panel& p) {
    QRect body(0, 0, p.def.width, p.def.height);
    for (const auto& [id, c] : p.controls) {
        bool commits = c.def.kind == Kind::Button || c.def.kind == Kind::String ||
                       c.def.kind == Kind::Numeric || c.def.kind == Kind::Ring || c.def.kind == Kind::List;
        if (commits && c.callback != nullptr && c.widget && c.widget->isVisibleTo(p.window) &&
            c.widget->isEnabled() && body.intersects(c.widget->geometry()))
            return true;
    }
    return false;
}

// Shows a panel in front; the first time, in the middle of the screen.
void bring_up(Panel& p) {
    if (!p.window->property("placed").toBool()) {
        p.window->setProperty("placed", true);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            p.window->move(screen->availableGeometry().center() - p.window->rect().center());
    }
    p.window->show();
    p.window->raise();
    p.window->activateWindow();
}

// Qt keeps the arguments for the life of the application: the program's own name and nothing else.
int static_argc = 1;
std::string static_name;
char* static_argv[] = {nullptr, nullptr};

} // namespace

void PanelWindow::closeEvent(QCloseEvent* event) {
    // Panels close only when the program says so; the panel callback hears of the wish.
    event->ignore();
    if (Panel* p = find_panel(handle_); p != nullptr && p->callback)
        p->callback(handle_, EVENT_CLOSE, nullptr, 0, 0);
}

// A repaint of the panel within 20 ms of the last waits for its turn; whether or not Qt asks again
// meanwhile, every request of the turn is answered by the one the turn ends with.
bool PanelWindow::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest && hold_repaint(handle_))
        return true;
    return QWidget::event(event);
}

bool Runtime::notify(QObject* receiver, QEvent* event) {
    // One delivery per key: only the press that reaches a widget of a panel, before the widget sees it.
    if (event->type() == QEvent::KeyPress && receiver->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(receiver);
        auto* key = static_cast<QKeyEvent*>(event);
        Panel* panel = panel_of_window(widget->window());
        if (panel != nullptr && panel->callback != nullptr && !key->isAutoRepeat()) {
            int data1 = 0;
            int data2 = key_event_data(key->key(), static_cast<int>(key->modifiers()), key->text(), data1);
            if (data2 >= 0 && panel->callback(panel->handle, EVENT_KEYPRESS, nullptr, data1, data2) != 0)
                return true; // the panel swallowed the key
        }
        // Looked up again: the panel callback may have discarded the panel.
        if (panel = panel_of_window(widget->window()); panel != nullptr && press_enter(*panel, widget, key))
            return true;
    }
    return QApplication::notify(receiver, event);
}

void deliver_commit(int panel, int control) {
    int error = 0;
    Control* c = find_control(panel, control, error);
    if (c != nullptr && c->callback != nullptr)
        c->callback(panel, control, EVENT_COMMIT, nullptr, 0, 0);
}

} // namespace ui

using ui::Panel;
using ui::state;

void SetCallbackTable(const CallbackEntry* entries, int count) {
    state().callbacks = entries;
    state().callback_count = count;
}

int InitCVIRTE(void*, char** argv, void*) {
    if (QCoreApplication::instance() != nullptr)
        return dynamic_cast<ui::Runtime*>(QCoreApplication::instance()) ? 1 : 0;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((platform == nullptr || *platform == '\0') && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fprintf(stderr,
                     "ui: no display: set DISPLAY (or QT_QPA_PLATFORM=offscreen) to start the program\n");
        return 0;
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ui::static_name =
        argv != nullptr && argv[0] != nullptr && *argv[0] != '\0' ? argv[0] : program_invocation_short_name;
    ui::static_argv[0] = ui::static_name.data();
    ui::lean_start();
    new ui::Runtime(ui::static_argc, ui::static_argv); // lives as long as the process; named after it
    return 1;
}

int LoadPanel(int parent, const char* file, int resource) {
    if (dynamic_cast<ui::Runtime*>(QCoreApplication::instance()) == nullptr)
        return UIE_NO_RUNTIME;
    if (parent != 0)
        return UIE_BAD_PANEL; // only top-level panels
    std::string path = ui::resolve(file);
    std::string error;
    auto def = ui::read_panel(path, resource, ui::known_callback, error);
    if (!def) {
        std::fprintf(stderr, "ui: %s\n", error.c_str());
        return UIE_FILE;
    }
    auto& s = state();
    // A file that leaves one of the program's callbacks unbound leaves the program without a way to it.
    for (int i = 0; i < s.callback_count; ++i)
        if (!def->file_callbacks.contains(s.callbacks[i].name)) {
            std::fprintf(stderr, "ui: %s: the program's callback \"%s\" is bound to nothing in the file\n",
                         platform::printable(path).c_str(), platform::printable(s.callbacks[i].name).c_str());
            return UIE_FILE;
        }
    auto panel = std::make_unique<Panel>();
    panel->handle = s.next_handle++;
    panel->file = path;
    panel->def = *def;
    if (!def->callback.empty())
        panel->callback = ui::find_callback(def->callback)->panel;

    auto* window = new ui::PanelWindow(panel->handle);
    window->setObjectName(QString::fromStdString(def->name));
    window->setWindowTitle(QString::fromStdString(def->title));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!def->menus.empty()) {
        auto* bar = new QMenuBar(window);
        for (const auto& m : def->menus) {
            QMenu* menu = bar->addMenu(ui::no_mnemonic(QString::fromStdString(m.label)));
            for (const auto& item : m.items) {
                QAction* action = menu->addAction(ui::no_mnemonic(QString::fromStdString(item.label)));
                action->setObjectName(QString::fromStdString(item.name));
                MenuCallbackPtr cb = item.callback.empty() ? nullptr : ui::find_callback(item.callback)->menu;
                int handle = panel->handle, bar_id = def->menubar_id, item_id = item.id;
                QObject::connect(action, &QAction::triggered, action, [cb, handle, bar_id, item_id] {
                    if (cb)
                        cb(bar_id, item_id, nullptr, handle);
                });
            }
        }
        layout->setMenuBar(bar);
        panel->menubar = bar;
    }
    auto* body = new QWidget(window);
    body->setFixedSize(def->width, def->height);
    layout->addWidget(body);
    for (const auto& cs : def->controls) {
        ui::Control& c = panel->controls[cs.id];
        c.def = cs;
        if (!cs.callback.empty())
            c.callback = ui::find_callback(cs.callback)->control;
        ui::build_control(*panel, c, body);
    }
    window->setFixedSize(window->sizeHint());
    panel->window = window;
    int handle = panel->handle;
    s.panels.emplace(handle, std::move(panel));
    return handle;
}

int DisplayPanel(int panel) {
    Panel* p = ui::find_panel(panel);
    if (p == nullptr)
        return UIE_BAD_PANEL;
    ui::bring_up(*p);
    return 0;
}

int DiscardPanel(int panel) {
    auto& s = state();
    auto it = s.panels.find(panel);
    if (it == s.panels.end())
        return UIE_BAD_PANEL;
    std::erase(s.popups, panel);
    for (auto& [id, c] : it->second->controls)
        if (c.timer)
            c.timer->stop();
    if (it->second->window) {
        it->second->window->hide();
        it->second->window->deleteLater(); // a callback of this panel may still be running
    }
    s.panels.erase(it);
    return 0;
}

int InstallPopup(int panel) {
    Panel* p = ui::find_panel(panel);
    if (p == nullptr)
        return UIE_BAD_PANEL;
    if (!ui::has_way_out(*p)) { // a modal popup that nothing can answer would hold the program for good
        std::fprintf(stderr,
                     "ui: %s: panel \"%s\" has no usable button or input with a callback: it cannot be a "
                     "popup\n",
                     platform::printable(p->file).c_str(), platform::printable(p->def.name).c_str());
        return UIE_POPUP;
    }
    auto& popups = state().popups;
    std::erase(popups, panel);
    popups.push_back(panel);
    ui::flush_screen();
    p->window->hide(); // modality changes only take effect on a hidden window
    p->window->setWindowModality(Qt::ApplicationModal);
    ui::bring_up(*p);
    return 0;
}

int RemovePopup(int all) {
    auto& popups = state().popups;
    if (popups.empty())
        return UIE_POPUP;
    do {
        Panel* p = ui::find_panel(popups.back());
        popups.pop_back();
        if (p != nullptr) {
            p->window->hide();
            p->window->setWindowModality(Qt::NonModal);
        }
    } while (all != 0 && !popups.empty());
    return 0;
}

int RunUserInterface(void) {
    auto& s = state();
    if (s.quit_pending) {
        s.quit_pending = false;
        return s.quit_code;
    }
    QEventLoop loop;
    s.loops.push_back(&loop);
    loop.exec();
    s.loops.pop_back();
    s.quit_pending = false;
    return s.quit_code;
}

int QuitUserInterface(int code) {
    auto& s = state();
    s.quit_code = code;
    if (s.loops.empty())
        s.quit_pending = true;
    else
        s.loops.back()->exit(code); // ends once the running callback has returned
    return 0;
}

namespace {
// Asking the dispatcher costs a system call (its poll) even when nothing is pending, as much as a
// read from the decade: a loop that calls ProcessSystemEvents at every step asks it at most every
// millisecond, so a key from the window system is seen within that and a step. Posted events go at
// every call.
constexpr auto ask_every = std::chrono::milliseconds(1);
std::chrono::steady_clock::time_point asked_at{};
bool ask_owed = false; // the last call left the dispatcher out

void ask_dispatcher() {
    asked_at = std::chrono::steady_clock::now();
    ask_owed = false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
} // namespace

int ProcessSystemEvents(void) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    QCoreApplication::sendPostedEvents();
    if (std::chrono::steady_clock::now() - asked_at >= ask_every)
        ask_dispatcher();
    else
        ask_owed = true;
    return 0;
}

int ProcessDrawEvents(void) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    return 0;
}

int SetPanelAttribute(int panel, int attribute, const char* value) {
    Panel* p = ui::find_panel(panel);
    if (p == nullptr)
        return UIE_BAD_PANEL;
    if (attribute != ATTR_TITLE)
        return UIE_ATTRIBUTE;
    p->window->setWindowTitle(QString::fromUtf8(value));
    return 0;
}

namespace {

QPushButton* add_button(QMessageBox& box, const char* label) {
    auto* b = box.addButton(ui::no_mnemonic(QString::fromUtf8(label)), QMessageBox::ActionRole);
    b->setAutoDefault(false); // or Enter presses whichever button has the focus
    return b;
}

} // namespace

int MessagePopup(const char* title, const char* message) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    ui::flush_screen();
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(title), QString::fromUtf8(message));
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = add_button(box, "OK");
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return box.clickedButton() == nullptr ? UIE_POPUP : 0;
}

int GenericMessagePopup(const char* title, const char* message, const char* button1, const char* button2,
                        const char* button3, char* response, int max_response, int, int active, int enter,
                        int escape) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    if (response != nullptr && max_response > 0)
        response[0] = '\0'; // no input field
    ui::flush_screen();
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(title), QString::fromUtf8(message));
    box.setWindowModality(Qt::ApplicationModal);
    // A button keeps its number when one before it has no label.
    QPushButton* buttons[3] = {};
    const char* labels[3] = {button1, button2, button3};
    bool any = false;
    for (int i = 0; i < 3; ++i)
        if (labels[i] != nullptr && *labels[i] != '\0') {
            buttons[i] = add_button(box, labels[i]);
            any = true;
        }
    if (!any)
        return UIE_POPUP;
    auto pick = [&](int n) { return n >= 1 && n <= 3 ? buttons[n - 1] : nullptr; };
    if (QPushButton* b = pick(enter))
        box.setDefaultButton(b);
    if (QPushButton* b = pick(escape))
        box.setEscapeButton(b);
    if (QPushButton* b = pick(active)) {
        QTimer::singleShot(0, b, [b] { b->setFocus(Qt::OtherFocusReason); });
    }
    box.exec();
    for (int i = 0; i < 3; ++i)
        if (buttons[i] != nullptr && box.clickedButton() == buttons[i])
            return i + 1;
    return UIE_POPUP; // closed without an answer
}

int SetMouseCursor(int cursor) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    auto& s = state();
    bool wait = cursor == VAL_HOUR_GLASS_CURSOR;
    if (wait && !s.wait_cursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!wait && s.wait_cursor)
        QApplication::restoreOverrideCursor();
    s.wait_cursor = wait;
    return 0;
}

namespace {
void wait_from(std::chrono::steady_clock::time_point start, double seconds) {
    if (seconds > 0.0 && QCoreApplication::instance() != nullptr) {
        // A wait follows its event processing: what that left to the next ask is processed now, at
        // the start of the wait, so that each slice of a long wait sees the keys as it begins.
        if (ask_owed)
            ask_dispatcher();
        ui::flush_screen(); // nothing is drawn while the wait blocks; drawing is part of the wait
    }
    platform::DelayFrom(start, seconds);
}
} // namespace

void Delay(double seconds) {
    wait_from(std::chrono::steady_clock::now(), seconds);
}

double Timer(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void DelayFrom(double start, double seconds) {
    using Clock = std::chrono::steady_clock;
    wait_from(
        Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(start))),
        seconds);
}
