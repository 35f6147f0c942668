// Controls: their widgets, values, attributes and list items.
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/ui/coalesce.h"
#include "platform/ui/colour.h"
#include "platform/ui/runtime_internal.h"
#include "platform/ui/ui_extra.h"

namespace ui {

namespace {

// The control behind a signal, looked up afresh: its panel may have been discarded since.
Control* lookup(int panel, int control) {
    int error = 0;
    return find_control(panel, control, error);
}

QString display_number(const Control& c, double v) {
    if (whole_type(c.def.type))
        return QString::number(static_cast<long long>(v));
    return QLocale().toString(v, 'f', c.def.decimals);
}

// The numeric value of a control, whatever its kind.
bool number_of(Control& c, double& out) {
    switch (c.def.kind) {
    case Kind::Numeric:
        if (auto* d = qobject_cast<QDoubleSpinBox*>(c.widget.data()))
            out = d->value();
        else if (auto* s = qobject_cast<QSpinBox*>(c.widget.data()))
            out = s->value();
        return true;
    case Kind::NumDisplay:
        out = c.number;
        return true;
    case Kind::Ring: {
        auto* box = qobject_cast<QComboBox*>(c.widget.data());
        out = box->currentIndex() >= 0 ? box->currentData().toInt() : 0;
        return true;
    }
    case Kind::List: {
        auto* list = qobject_cast<QListWidget*>(c.widget.data());
        auto* item = list->currentItem();
        out = item ? item->data(Qt::UserRole).toInt() : 0;
        return true;
    }
    default:
        return false;
    }
}

int set_number(Control& c, double v) {
    switch (c.def.kind) {
    case Kind::Numeric: {
        QSignalBlocker block(c.widget);
        if (auto* d = qobject_cast<QDoubleSpinBox*>(c.widget.data()))
            d->setValue(v);
        else if (auto* s = qobject_cast<QSpinBox*>(c.widget.data()))
            s->setValue(static_cast<int>(std::lround(v)));
        return 0;
    }
    case Kind::NumDisplay:
        c.number = whole_type(c.def.type) ? std::trunc(v) : v;
        qobject_cast<QLabel*>(c.widget.data())->setText(display_number(c, c.number));
        return 0;
    case Kind::Ring: {
        auto* box = qobject_cast<QComboBox*>(c.widget.data());
        int index = box->findData(static_cast<int>(v));
        if (index < 0)
            return UIE_BAD_INDEX;
        QSignalBlocker block(box);
        box->setCurrentIndex(index);
        return 0;
    }
    case Kind::List: {
        auto* list = qobject_cast<QListWidget*>(c.widget.data());
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toInt() == static_cast<int>(v)) {
                QSignalBlocker block(list);
                list->setCurrentRow(i);
                return 0;
            }
        return UIE_BAD_INDEX;
    }
    default:
        return UIE_TYPE;
    }
}

template <typename T> int get_number(int panel, int control, T* value) {
    return with_control(panel, control, [&](Control& c) {
        double v = 0;
        if (!number_of(c, v))
            return static_cast<int>(UIE_TYPE);
        if constexpr (std::is_integral_v<T>) // a value beyond T's range is clamped, never undefined
            v = std::clamp(std::trunc(v), static_cast<double>(std::numeric_limits<T>::min()),
                           static_cast<double>(std::numeric_limits<T>::max()));
        *value = static_cast<T>(v);
        return 0;
    });
}

template <typename T> int put_number(int panel, int control, T value) {
    return with_control(panel, control, [&](Control& c) {
        if (c.def.kind == Kind::NumDisplay)
            return put_number_text(panel, c, static_cast<double>(value));
        return set_number(c, static_cast<double>(value));
    });
}

} // namespace

namespace {

// One maker per kind of control: builds its widget (none for a timer) and wires its commit.
using Maker = QWidget* (*)(Control& c, int handle, QWidget* parent);

QWidget* make_string(Control& c, int handle, QWidget* parent) {
    int id = c.def.id;
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(c.def.max_length);
    edit->setText(QString::fromStdString(c.def.text));
    QObject::connect(edit, &QLineEdit::textEdited, edit, [handle, id] {
        if (Control* ctl = lookup(handle, id))
            ctl->edited = true;
    });
    QObject::connect(edit, &QLineEdit::returnPressed, edit, [handle, id] {
        if (Control* ctl = lookup(handle, id))
            ctl->edited = false;
        deliver_commit(handle, id);
    });
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [handle, id] {
        Control* ctl = lookup(handle, id);
        if (ctl != nullptr && ctl->edited) { // left after a change
            ctl->edited = false;
            deliver_commit(handle, id);
        }
    });
    return edit;
}

QWidget* make_text_display(Control& c, int, QWidget* parent) {
    auto* label = new QLabel(parent);
    c.text = c.def.text;
    label->setTextFormat(Qt::PlainText); // a reply is never markup
    label->setText(ui::visible_text(c.text));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAutoFillBackground(true);
    label->setStyleSheet("background: white; padding: 2px;");
    return label;
}

QWidget* make_label(Control& c, int, QWidget* parent) {
    auto* label = new QLabel(parent);
    c.text = c.def.label;
    label->setTextFormat(Qt::PlainText);
    label->setText(ui::visible_text(c.text));
    label->setStyleSheet("font-weight: bold;");
    return label;
}

QWidget* make_indicator(Control& c, int, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(c.def.label), parent);
    c.text = c.def.text;
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("background: #ffd24d; color: black; font-weight: bold; border: 1px solid #a07800;");
    return label;
}

QWidget* make_numeric(Control& c, int handle, QWidget* parent) {
    const ControlSpec& s = c.def;
    int id = s.id;
    QAbstractSpinBox* box;
    if (s.type == ValueType::Int || s.type == ValueType::Short) {
        auto* spin = new QSpinBox(parent);
        spin->setRange(static_cast<int>(s.min), static_cast<int>(s.max));
        spin->setSingleStep(static_cast<int>(s.step < 1 ? 1 : s.step));
        spin->setValue(static_cast<int>(s.value));
        QObject::connect(spin, &QSpinBox::valueChanged, spin, [handle, id] { deliver_commit(handle, id); });
        box = spin;
    } else {
        auto* spin = new QDoubleSpinBox(parent);
        spin->setDecimals(s.decimals);
        spin->setRange(s.min, s.max);
        spin->setSingleStep(s.step);
        spin->setValue(s.value);
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, spin,
                         [handle, id] { deliver_commit(handle, id); });
        box = spin;
    }
    box->setKeyboardTracking(false); // commit on Enter or leaving, not on every digit
    box->setLocale(QLocale(QLocale::German, QLocale::Germany));
    return box;
}

QWidget* make_num_display(Control& c, int, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setStyleSheet("background: white; padding: 2px;");
    c.number = c.def.value;
    label->setText(display_number(c, c.number));
    return label;
}

QWidget* make_button(Control& c, int handle, QWidget* parent) {
    int id = c.def.id;
    auto* button = new QPushButton(no_mnemonic(QString::fromStdString(c.def.label)), parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [handle, id] { deliver_commit(handle, id); });
    return button;
}

QWidget* make_ring(Control& c, int handle, QWidget* parent) {
    int id = c.def.id;
    auto* box = new QComboBox(parent);
    for (const auto& item : c.def.items)
        box->addItem(QString::fromStdString(item.label), item.value);
    box->setCurrentIndex(std::max(0, box->findData(static_cast<int>(c.def.value))));
    QObject::connect(box, &QComboBox::activated, box, [handle, id] { deliver_commit(handle, id); });
    return box;
}

QWidget* make_list(Control& c, int handle, QWidget* parent) {
    int id = c.def.id;
    auto* list = new QListWidget(parent);
    QObject::connect(list, &QListWidget::itemActivated, list, [handle, id] { deliver_commit(handle, id); });
    return list;
}

QWidget* make_timer(Control& c, int handle, QWidget*) {
    int id = c.def.id;
    c.timer = std::make_unique<QTimer>();
    c.timer->setTimerType(Qt::PreciseTimer); // coarse timers may fire 5 % early
    c.timer->setInterval(static_cast<int>(std::lround(c.def.interval * 1000.0)));
    QObject::connect(c.timer.get(), &QTimer::timeout, [handle, id] {
        Control* t = lookup(handle, id);
        if (t != nullptr && t->callback)
            t->callback(handle, id, EVENT_TIMER_TICK, nullptr, 0, 0);
    });
    if (c.def.enabled)
        c.timer->start();
    return nullptr;
}

struct KindMaker {
    Kind kind;
    Maker make;
    bool own_label; // shows its label itself, no caption above it
};
constexpr KindMaker kMakers[] = {
    {Kind::String, make_string, false},      {Kind::TextDisplay, make_text_display, false},
    {Kind::Numeric, make_numeric, false},    {Kind::NumDisplay, make_num_display, false},
    {Kind::Button, make_button, true},       {Kind::Ring, make_ring, false},
    {Kind::List, make_list, false},          {Kind::Timer, make_timer, true},
    {Kind::Indicator, make_indicator, true}, {Kind::Label, make_label, true},
};

} // namespace

void build_control(Panel& panel, Control& c, QWidget* parent) {
    const ControlSpec& s = c.def;
    const KindMaker* maker = nullptr;
    for (const auto& m : kMakers)
        if (m.kind == s.kind)
            maker = &m;
    if (maker == nullptr)
        return;
    QWidget* w = maker->make(c, panel.handle, parent);
    if (w == nullptr)
        return;
    w->setGeometry(s.x, s.y, s.width, s.height);
    w->setObjectName(QString::fromStdString(s.name.empty() ? "control" + std::to_string(s.id) : s.name));
    w->setEnabled(!s.dimmed);
    w->setVisible(s.visible);
    c.widget = w;
    if (!maker->own_label && !s.label.empty()) {
        auto* caption = new QLabel(QString::fromStdString(s.label), parent);
        caption->setGeometry(s.x, s.y - 20, std::max(s.width, 160), 18);
        caption->setVisible(s.visible);
        c.caption = caption;
    }
}

QString visible_text(const std::string& text) {
    QString out = QString::fromStdString(text);
    for (auto& ch : out)
        if (ch.unicode() < 0x20)
            ch = QChar(0x2400 + ch.unicode());
        else if (ch.unicode() == 0x7F)
            ch = QChar(0x2421);
    return out;
}

Control* find_control(int panel, int control, int& error) {
    Panel* p = find_panel(panel);
    if (p == nullptr) {
        error = UIE_BAD_PANEL;
        return nullptr;
    }
    auto it = p->controls.find(control);
    if (it == p->controls.end()) {
        error = UIE_BAD_CONTROL;
        return nullptr;
    }
    return &it->second;
}

} // namespace ui

using ui::Control;
using ui::Kind;

int GetCtrlVal(int panel, int control, char* value) {
    ui::flush_texts(panel);
    return ui::with_control(panel, control, [&](Control& c) {
        QByteArray text;
        if (c.def.kind == Kind::String)
            text = qobject_cast<QLineEdit*>(c.widget.data())->text().toUtf8();
        else if (c.def.kind == Kind::TextDisplay || c.def.kind == Kind::Label)
            text = QByteArray::fromStdString(c.text);
        else
            return static_cast<int>(UIE_TYPE);
        // Never more than the control's maximum length in bytes, cut at a character boundary.
        int limit = c.def.kind == Kind::String ? c.def.max_length : 255;
        int n = static_cast<int>(std::min<qsizetype>(text.size(), limit));
        if (n < text.size())
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
                --n;
        std::memcpy(value, text.constData(), static_cast<std::size_t>(n));
        value[n] = '\0';
        return 0;
    });
}

int GetCtrlVal(int panel, int control, int* value) {
    return ui::get_number(panel, control, value);
}
int GetCtrlVal(int panel, int control, short* value) {
    return ui::get_number(panel, control, value);
}
int GetCtrlVal(int panel, int control, long long* value) {
    return ui::get_number(panel, control, value);
}
int GetCtrlVal(int panel, int control, float* value) {
    return ui::get_number(panel, control, value);
}
int GetCtrlVal(int panel, int control, double* value) {
    return ui::get_number(panel, control, value);
}

int SetCtrlVal(int panel, int control, const char* value) {
    return ui::with_control(panel, control, [&](Control& c) {
        if (c.def.kind == Kind::String || c.def.kind == Kind::TextDisplay || c.def.kind == Kind::Label)
            return ui::put_text(panel, c, value);
        return static_cast<int>(UIE_TYPE);
    });
}

int SetCtrlVal(int panel, int control, int value) {
    return ui::put_number(panel, control, value);
}
int SetCtrlVal(int panel, int control, short value) {
    return ui::put_number(panel, control, value);
}
int SetCtrlVal(int panel, int control, long long value) {
    return ui::put_number(panel, control, value);
}
int SetCtrlVal(int panel, int control, float value) {
    return ui::put_number(panel, control, value);
}
int SetCtrlVal(int panel, int control, double value) {
    return ui::put_number(panel, control, value);
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    if (attribute == ATTR_INTERVAL)
        return SetCtrlAttribute(panel, control, attribute, static_cast<double>(value));
    return ui::with_control(panel, control, [&](Control& c) {
        switch (attribute) {
        case ATTR_DIMMED:
            if (c.widget)
                c.widget->setEnabled(value == 0);
            return 0;
        case ATTR_VISIBLE:
            if (c.widget)
                c.widget->setVisible(value != 0);
            if (c.caption)
                c.caption->setVisible(value != 0);
            return 0;
        case ATTR_ENABLED:
            if (!c.timer)
                return static_cast<int>(UIE_ATTRIBUTE);
            if (value != 0) {
                if (!c.timer->isActive())
                    c.timer->start();
            } else {
                c.timer->stop();
            }
            return 0;
        case ATTR_TEXT_COLOR:
        case ATTR_TEXT_BGCOLOR:
            return ui::set_text_colour(c, attribute, value);
        default:
            return static_cast<int>(UIE_ATTRIBUTE);
        }
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, double value) {
    if (attribute != ATTR_INTERVAL)
        return SetCtrlAttribute(panel, control, attribute, static_cast<int>(value));
    return ui::with_control(panel, control, [&](Control& c) {
        if (!c.timer || !(value >= 0.0) || value > 2e6)
            return static_cast<int>(UIE_ATTRIBUTE);
        bool active = c.timer->isActive();
        c.timer->setInterval(static_cast<int>(std::lround(value * 1000.0)));
        if (active)
            c.timer->start(); // the new interval applies at once
        return 0;
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, int* value) {
    return ui::with_control(panel, control, [&](Control& c) {
        switch (attribute) {
        case ATTR_DIMMED:
            *value = c.widget && !c.widget->isEnabled() ? 1 : 0;
            return 0;
        case ATTR_VISIBLE:
            *value = c.widget && c.widget->isVisibleTo(c.widget->window()) ? 1 : 0;
            return 0;
        case ATTR_ENABLED:
            if (!c.timer)
                return static_cast<int>(UIE_ATTRIBUTE);
            *value = c.timer->isActive() ? 1 : 0;
            return 0;
        case ATTR_TEXT_COLOR:
        case ATTR_TEXT_BGCOLOR:
            return ui::get_text_colour(c, attribute, *value);
        default:
            return ui::describe_control(c, attribute, value);
        }
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, double* value) {
    return ui::with_control(panel, control, [&](Control& c) {
        if (attribute != ATTR_INTERVAL)
            return ui::describe_control(c, attribute, value);
        if (!c.timer)
            return static_cast<int>(UIE_ATTRIBUTE);
        *value = c.timer->interval() / 1000.0;
        return 0;
    });
}

namespace {
// Runs f on the list control, or gives the error of a wrong panel, control or kind.
template <typename F> int on_list(int panel, int control, F f) {
    return ui::with_control(panel, control, [&](Control& c) {
        auto* list = qobject_cast<QListWidget*>(c.widget.data());
        return c.def.kind != Kind::List || list == nullptr ? static_cast<int>(UIE_TYPE) : f(*list);
    });
}

template <typename T> int value_from_index(int panel, int control, int index, T* value) {
    return on_list(panel, control, [&](QListWidget& list) {
        if (index < 0 || index >= list.count())
            return static_cast<int>(UIE_BAD_INDEX);
        *value = static_cast<T>(list.item(index)->data(Qt::UserRole).toInt());
        return 0;
    });
}
} // namespace

int ClearListCtrl(int panel, int control) {
    return on_list(panel, control, [](QListWidget& list) {
        list.clear();
        return 0;
    });
}

int InsertListItem(int panel, int control, int index, const char* label, int value) {
    return on_list(panel, control, [&](QListWidget& list) {
        if (index > list.count() || index < -1)
            return static_cast<int>(UIE_BAD_INDEX);
        auto* item = new QListWidgetItem(QString::fromUtf8(label));
        item->setData(Qt::UserRole, value);
        list.insertItem(index < 0 ? list.count() : index, item);
        if (list.currentRow() < 0)
            list.setCurrentRow(0);
        return 0;
    });
}

int GetNumListItems(int panel, int control, int* count) {
    return on_list(panel, control, [&](QListWidget& list) {
        *count = list.count();
        return 0;
    });
}

int GetCtrlIndex(int panel, int control, int* index) {
    return on_list(panel, control, [&](QListWidget& list) {
        *index = list.currentRow();
        return 0;
    });
}

int GetValueFromIndex(int panel, int control, int index, short* value) {
    return value_from_index(panel, control, index, value);
}
int GetValueFromIndex(int panel, int control, int index, int* value) {
    return value_from_index(panel, control, index, value);
}

int GetLabelFromIndex(int panel, int control, int index, char* label, int size) {
    return on_list(panel, control, [&](QListWidget& list) {
        if (index < 0 || index >= list.count() || size < 1)
            return static_cast<int>(UIE_BAD_INDEX);
        std::snprintf(label, static_cast<std::size_t>(size), "%s",
                      list.item(index)->text().toUtf8().constData());
        return 0;
    });
}
