// Controls: their values and attributes.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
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

namespace ui {

namespace {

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
