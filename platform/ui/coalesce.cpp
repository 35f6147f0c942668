#include "platform/ui/coalesce.h"

#include <QAnyStringView>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "platform/ui/display_text.h"
#include "platform/ui/registry.h"

namespace ui {

namespace {

using Clock = Screen::Clock;
constexpr auto kTurn = std::chrono::milliseconds(20);

bool texts_waiting = false; // some panel has texts due: the cheap test for every read
bool forcing = false;
QPointer<QTimer> timer;
Clock::time_point timer_due{};

void on_timer();

void wake_at(Clock::time_point due) {
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance()); // owned by the application
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, on_timer);
    }
    if (timer->isActive() && timer_due <= due)
        return;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    timer_due = due;
    timer->start(static_cast<int>(std::max<long long>(0, wait.count())));
}

void put_on_widgets(Panel& p, Clock::time_point now) {
    Screen& s = p.screen;
    s.texts_at = now;
    for (int id : s.displays) {
        auto it = p.controls.find(id);
        if (it != p.controls.end() && it->second.widget)
            if (auto* label = qobject_cast<QLabel*>(it->second.widget.data()))
                label->setText(display_text(it->second));
    }
    s.displays.clear();
    for (const auto& [id, text] : s.edits) {
        auto it = p.controls.find(id);
        if (it != p.controls.end() && it->second.widget)
            if (auto* edit = qobject_cast<QLineEdit*>(it->second.widget.data())) {
                QSignalBlocker block(edit);
                edit->setText(QString::fromStdString(text));
            }
    }
    s.edits.clear();
}

void recount() {
    texts_waiting = false;
    for (const auto& [handle, p] : state().panels)
        texts_waiting = texts_waiting || p->screen.texts_due();
}

// Sends the held repaint; the window gathered every change since it was held.
void release_repaint(Panel& p, Clock::time_point now) {
    p.screen.repaint_held = false;
    p.screen.painted_at = now;
    if (!p.window)
        return;
    QEvent update(QEvent::UpdateRequest);
    bool was = forcing;
    forcing = true;
    QCoreApplication::sendEvent(p.window, &update);
    forcing = was;
}

void on_timer() {
    auto now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& [handle, p] : state().panels) {
        Screen& s = p->screen;
        if (s.texts_due()) {
            if (now - s.texts_at >= kTurn)
                put_on_widgets(*p, now);
            else
                next = std::min(next, s.texts_at + kTurn);
        }
        if (s.repaint_held) {
            if (now - s.painted_at >= kTurn)
                release_repaint(*p, now);
            else
                next = std::min(next, s.painted_at + kTurn);
        }
    }
    recount();
    if (next != Clock::time_point::max())
        wake_at(next);
}

// The value is kept; the widget gets it now if the panel's last texts went out a turn ago.
void due(Panel& p) {
    auto now = Clock::now();
    if (now - p.screen.texts_at >= kTurn) {
        put_on_widgets(p, now);
        recount();
        return;
    }
    texts_waiting = true;
    wake_at(p.screen.texts_at + kTurn);
}

void display_due(Panel& p, const Control& c) {
    Screen& s = p.screen;
    if (std::find(s.displays.begin(), s.displays.end(), c.def.id) != s.displays.end())
        return;                   // its widget takes the newest value when the turn comes
    bool waiting = s.texts_due(); // then the timer is set already
    s.displays.push_back(c.def.id);
    if (!waiting)
        due(p);
}

} // namespace

int put_text(int panel, Control& c, const char* value) {
    Panel& p = *find_panel(panel); // the control was found on it
    if (c.def.kind == Kind::String) {
        c.edited = false;
        Screen& s = p.screen;
        if (auto it = s.edits.find(c.def.id); it != s.edits.end()) {
            it->second = value; // a newer text overtakes the waiting one
            return 0;
        }
        auto* edit = qobject_cast<QLineEdit*>(c.widget.data());
        if (edit == nullptr || QAnyStringView::equal(edit->text(), QUtf8StringView(value)))
            return 0;
        bool waiting = s.texts_due();
        s.edits.emplace(c.def.id, value);
        if (!waiting)
            due(p);
        return 0;
    }
    if (c.text == value)
        return 0; // shown already, or on its way
    c.text = value;
    display_due(p, c);
    return 0;
}

int put_number_text(int panel, Control& c, double value) {
    if (whole_type(c.def.type))
        value = std::trunc(value);
    if (c.number == value)
        return 0;
    c.number = value;
    display_due(*find_panel(panel), c);
    return 0;
}

void flush_texts(int panel) {
    if (!texts_waiting)
        return;
    Panel* p = find_panel(panel);
    if (p != nullptr && p->screen.texts_due()) {
        put_on_widgets(*p, Clock::now());
        recount();
    }
}

void flush_screen() {
    auto& panels = state().panels;
    if (panels.empty())
        return;
    auto now = Clock::now();
    for (auto& [handle, p] : panels)
        if (p->screen.texts_due())
            put_on_widgets(*p, now);
    texts_waiting = false;
    bool was = forcing;
    forcing = true;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    forcing = was;
    for (auto& [handle, p] : panels)
        if (p->screen.repaint_held)
            release_repaint(*p, now);
}

bool hold_repaint(int panel) {
    if (forcing)
        return false;
    Panel* p = find_panel(panel);
    if (p == nullptr)
        return false; // discarded: its window is on its way out
    Screen& s = p->screen;
    auto now = Clock::now();
    if (s.repaint_held) // a repaint of ours is on its way
        return true;
    if (now - s.painted_at >= kTurn) {
        s.painted_at = now;
        return false;
    }
    s.repaint_held = true;
    wake_at(s.painted_at + kTurn);
    return true;
}

} // namespace ui
