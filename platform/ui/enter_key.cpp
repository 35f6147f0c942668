// Return and keypad Enter on a panel that names an enter button: a focused button is pressed, and
// from a number field the number as typed is taken first, then the enter button pressed.
#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QPushButton>

#include "platform/ui/runtime_internal.h"

namespace ui {

namespace {

QAbstractSpinBox* spin_box_of(QWidget* w) {
    for (; w != nullptr && !w->isWindow(); w = w->parentWidget())
        if (auto* box = qobject_cast<QAbstractSpinBox*>(w))
            return box;
    return nullptr;
}

bool usable(const QWidget* w, const QWidget* window) {
    return w != nullptr && w->isEnabled() && w->isVisibleTo(window);
}

} // namespace

bool press_enter(Panel& p, QWidget* receiver, QKeyEvent* key) {
    if (p.def.enter_control == 0 || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (key->isAutoRepeat())
        return true; // a held key confirms once
    if (auto* button = qobject_cast<QPushButton*>(receiver)) {
        if (usable(button, p.window))
            button->click(); // as Space would
        return true;
    }
    QAbstractSpinBox* box = spin_box_of(receiver);
    if (box == nullptr)
        return false;     // a list or a text input commits Return itself
    box->interpretText(); // the value as typed, not the one before the typing
    auto it = p.controls.find(p.def.enter_control);
    if (it == p.controls.end())
        return true;
    auto* button = qobject_cast<QPushButton*>(it->second.widget.data());
    if (usable(button, p.window))
        button->click();
    return true;
}

} // namespace ui
