// The widgets of controls, one maker per kind, each wiring its commit to the registry's delivery.
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/ui/display_text.h"
#include "platform/ui/runtime_internal.h"

namespace ui {

namespace {

// One maker per kind of control: builds its widget (none for a timer) and wires its commit.
using Maker = QWidget* (*)(Control& c, int handle, QWidget* parent);

QWidget* make_string(Control& c, int handle, QWidget* parent) {
    int id = c.def.id;
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(c.def.max_length);
    edit->setText(QString::fromStdString(c.def.text));
    QObject::connect(edit, &QLineEdit::textEdited, edit, [handle, id] {
        if (Control* ctl = find_control(handle, id))
            ctl->edited = true;
    });
    QObject::connect(edit, &QLineEdit::returnPressed, edit, [handle, id] {
        if (Control* ctl = find_control(handle, id))
            ctl->edited = false;
        deliver(handle, id, EVENT_COMMIT);
    });
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [handle, id] {
        Control* ctl = find_control(handle, id);
        if (ctl != nullptr && ctl->edited) { // left after a change
            ctl->edited = false;
            deliver(handle, id, EVENT_COMMIT);
        }
    });
    return edit;
}

QWidget* make_text_display(Control& c, int, QWidget* parent) {
    auto* label = new QLabel(parent);
    c.text = c.def.text;
    label->setTextFormat(Qt::PlainText); // a reply is never markup
    label->setWordWrap(c.def.wrap);
    label->setText(display_text(c));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAutoFillBackground(true);
    label->setStyleSheet("background: white; padding: 2px;");
    return label;
}

QWidget* make_label(Control& c, int, QWidget* parent) {
    auto* label = new QLabel(parent);
    c.text = c.def.label;
    label->setTextFormat(Qt::PlainText);
    label->setText(display_text(c));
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
        QObject::connect(spin, &QSpinBox::valueChanged, spin,
                         [handle, id] { deliver(handle, id, EVENT_COMMIT); });
        box = spin;
    } else {
        auto* spin = new QDoubleSpinBox(parent);
        spin->setDecimals(s.decimals);
        spin->setRange(s.min, s.max);
        spin->setSingleStep(s.step);
        spin->setValue(s.value);
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, spin,
                         [handle, id] { deliver(handle, id, EVENT_COMMIT); });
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
    label->setText(display_text(c));
    return label;
}

QWidget* make_button(Control& c, int handle, QWidget* parent) {
    int id = c.def.id;
    auto* button = new QPushButton(no_mnemonic(QString::fromStdString(c.def.label)), parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    QObject::connect(button, &QPushButton::clicked, button,
                     [handle, id] { deliver(handle, id, EVENT_COMMIT); });
    return button;
}

QWidget* make_ring(Control& c, int handle, QWidget* parent) {
    int id = c.def.id;
    auto* box = new QComboBox(parent);
    for (const auto& item : c.def.items)
        box->addItem(QString::fromStdString(item.label), item.value);
    box->setCurrentIndex(std::max(0, box->findData(static_cast<int>(c.def.value))));
    QObject::connect(box, &QComboBox::activated, box, [handle, id] { deliver(handle, id, EVENT_COMMIT); });
    return box;
}

QWidget* make_list(Control& c, int handle, QWidget* parent) {
    int id = c.def.id;
    auto* list = new QListWidget(parent);
    QObject::connect(list, &QListWidget::itemActivated, list,
                     [handle, id] { deliver(handle, id, EVENT_COMMIT); });
    QObject::connect(list, &QListWidget::currentRowChanged, list,
                     [handle, id] { deliver(handle, id, EVENT_VAL_CHANGED); });
    QObject::connect(list, &QListWidget::itemClicked, list,
                     [handle, id] { deliver(handle, id, EVENT_LEFT_CLICK); });
    return list;
}

QWidget* make_timer(Control& c, int handle, QWidget*) {
    int id = c.def.id;
    c.timer = std::make_unique<QTimer>();
    c.timer->setTimerType(Qt::PreciseTimer); // coarse timers may fire 5 % early
    c.timer->setInterval(static_cast<int>(std::lround(c.def.interval * 1000.0)));
    QObject::connect(c.timer.get(), &QTimer::timeout,
                     [handle, id] { deliver(handle, id, EVENT_TIMER_TICK); });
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

} // namespace ui
