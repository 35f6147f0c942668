#include "platform/ui/coalesce.h"

#include <QAnyStringView>
#include <QCoreApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/runtime_internal.h"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTurn = std::chrono::milliseconds(20);

struct Screen {
    Clock::time_point texts_at{};
    Clock::time_point painted_at{};
    std::vector<int> displays;        // text displays whose widget is behind their value
    std::map<int, std::string> edits; // texts waiting for their string input
    bool repaint_held = false;
    bool texts_due() const { return !displays.empty() || !edits.empty(); }
};

std::map<int, Screen> screens;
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

QString number_text(const Control& c) {
    if (whole_type(c.def.type))
        return QString::number(static_cast<long long>(c.number));
    return QLocale().toString(c.number, 'f', c.def.decimals);
}

void put_on_widgets(int handle, Screen& s, Clock::time_point now) {
    s.texts_at = now;
    for (int id : s.displays) {
        int error = 0;
        if (Control* c = find_control(handle, id, error); c != nullptr && c->widget)
            if (auto* label = qobject_cast<QLabel*>(c->widget.data()))
                label->setText(c->def.kind == Kind::NumDisplay ? number_text(*c) : ui::visible_text(c->text));
    }
    s.displays.clear();
    for (const auto& [id, text] : s.edits) {
        int error = 0;
        if (Control* c = find_control(handle, id, error); c != nullptr && c->widget)
            if (auto* edit = qobject_cast<QLineEdit*>(c->widget.data())) {
                QSignalBlocker block(edit);
                edit->setText(QString::fromStdString(text));
            }
    }
    s.edits.clear();
}

void recount() {
    texts_waiting = false;
    for (const auto& [handle, s] : screens)
        texts_waiting = texts_waiting || s.texts_due();
}

// Sends the held repaint; the window gathered every change since it was held.
void release_repaint(int handle, Screen& s, Clock::time_point now) {
    s.repaint_held = false;
    s.painted_at = now;
    Panel* p = find_panel(handle);
    if (p == nullptr || !p->window)
        return;
    QEvent update(QEvent::UpdateRequest);
    bool was = forcing;
    forcing = true;
    QCoreApplication::sendEvent(p->window, &update);
    forcing = was;
}

void on_timer() {
    auto now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto it = screens.begin(); it != screens.end();) {
        int handle = it->first;
        Screen& s = it->second;
        if (find_panel(handle) == nullptr) {
            it = screens.erase(it); // discarded
            continue;
        }
        if (s.texts_due()) {
            if (now - s.texts_at >= kTurn)
                put_on_widgets(handle, s, now);
            else
                next = std::min(next, s.texts_at + kTurn);
        }
        if (s.repaint_held) {
            if (now - s.painted_at >= kTurn)
                release_repaint(handle, s, now);
            else
                next = std::min(next, s.painted_at + kTurn);
        }
        ++it;
    }
    recount();
    if (next != Clock::time_point::max())
        wake_at(next);
}

// The value is kept; the widget gets it now if the panel's last texts went out a turn ago.
void due(int handle, Screen& s) {
    auto now = Clock::now();
    if (now - s.texts_at >= kTurn) {
        put_on_widgets(handle, s, now);
        recount();
        return;
    }
    texts_waiting = true;
    wake_at(s.texts_at + kTurn);
}

void display_due(int panel, const Control& c) {
    Screen& s = screens[panel];
    if (std::find(s.displays.begin(), s.displays.end(), c.def.id) != s.displays.end())
        return;                   // its widget takes the newest value when the turn comes
    bool waiting = s.texts_due(); // then the timer is set already
    s.displays.push_back(c.def.id);
    if (!waiting)
        due(panel, s);
}

} // namespace

int put_text(int panel, Control& c, const char* value) {
    if (c.def.kind == Kind::String) {
        c.edited = false;
        Screen& s = screens[panel];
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
            due(panel, s);
        return 0;
    }
    if (c.text == value)
        return 0; // shown already, or on its way
    c.text = value;
    display_due(panel, c);
    return 0;
}

int put_number_text(int panel, Control& c, double value) {
    if (whole_type(c.def.type))
        value = std::trunc(value);
    if (c.number == value)
        return 0;
    c.number = value;
    display_due(panel, c);
    return 0;
}

void flush_texts(int panel) {
    if (!texts_waiting)
        return;
    auto it = screens.find(panel);
    if (it != screens.end() && it->second.texts_due()) {
        put_on_widgets(panel, it->second, Clock::now());
        recount();
    }
}

void flush_screen() {
    if (screens.empty())
        return;
    auto now = Clock::now();
    for (auto& [handle, s] : screens)
        if (s.texts_due())
            put_on_widgets(handle, s, now);
    texts_waiting = false;
    bool was = forcing;
    forcing = true;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    forcing = was;
    for (auto& [handle, s] : screens)
        if (s.repaint_held)
            release_repaint(handle, s, now);
}

bool hold_repaint(int panel) {
    if (forcing)
        return false;
    Screen& s = screens[panel];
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
