// The run-time's core: start, the event loop and its waits, keys, and the cursor.
#include <QCoreApplication>
#include <QKeyEvent>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/delay.h"
#include "platform/ui/coalesce.h"
#include "platform/ui/process_options.h"
#include "platform/ui/runtime_internal.h"

namespace ui {

namespace {

// Qt keeps the arguments for the life of the application: the program's own name and nothing else.
int static_argc = 1;
std::string static_name;
char* static_argv[] = {nullptr, nullptr};

} // namespace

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

} // namespace ui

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
    ui::set_process_wide_options();
    new ui::Runtime(ui::static_argc, ui::static_argv); // lives as long as the process; named after it
    return 1;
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
