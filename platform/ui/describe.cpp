// What a control is and may hold, for GetCtrlAttribute: its kind, value type, length and range.
#include <algorithm>
#include <cmath>

#include "platform/ui/runtime_internal.h"
#include "platform/ui/ui_extra.h"

namespace ui {

namespace {

int kind_code(Kind k) {
    switch (k) {
    case Kind::String:
        return CTRL_STRING;
    case Kind::TextDisplay:
        return CTRL_TEXT_DISPLAY;
    case Kind::Numeric:
        return CTRL_NUMERIC;
    case Kind::NumDisplay:
        return CTRL_NUM_DISPLAY;
    case Kind::Button:
        return CTRL_BUTTON;
    case Kind::Ring:
        return CTRL_RING;
    case Kind::List:
        return CTRL_LIST;
    case Kind::Timer:
        return CTRL_TIMER;
    case Kind::Indicator:
        return CTRL_INDICATOR;
    case Kind::Label:
        return CTRL_LABEL;
    }
    return 0;
}

int type_code(ValueType t) {
    switch (t) {
    case ValueType::Text:
        return VAL_STRING;
    case ValueType::Int:
        return VAL_INTEGER;
    case ValueType::Short:
        return VAL_SHORT_INTEGER;
    case ValueType::Int64:
        return VAL_INT64;
    case ValueType::Float:
        return VAL_FLOAT;
    case ValueType::Double:
        return VAL_DOUBLE;
    }
    return 0;
}

// The range of a numeric control, or of a ring's item values.
bool range_of(const Control& c, double& lo, double& hi) {
    const ControlSpec& s = c.def;
    if (s.kind == Kind::Numeric || s.kind == Kind::NumDisplay) {
        lo = s.min;
        hi = s.max;
        return true;
    }
    if (s.kind == Kind::Ring && !s.items.empty()) {
        auto [a, b] = std::minmax_element(s.items.begin(), s.items.end(),
                                          [](const Item& x, const Item& y) { return x.value < y.value; });
        lo = a->value;
        hi = b->value;
        return true;
    }
    return false;
}

} // namespace

int describe_control(const Control& c, int attribute, double* value) {
    double lo = 0, hi = 0;
    if ((attribute != ATTR_MIN_VALUE && attribute != ATTR_MAX_VALUE) || !range_of(c, lo, hi))
        return UIE_ATTRIBUTE;
    *value = attribute == ATTR_MIN_VALUE ? lo : hi;
    return 0;
}

int describe_control(const Control& c, int attribute, int* value) {
    switch (attribute) {
    case ATTR_CTRL_KIND:
        *value = kind_code(c.def.kind);
        return 0;
    case ATTR_DATA_TYPE:
        *value = type_code(c.def.type);
        return 0;
    case ATTR_MAX_ENTRY_LENGTH:
        if (c.def.kind != Kind::String)
            return UIE_ATTRIBUTE;
        *value = c.def.max_length;
        return 0;
    case ATTR_MIN_VALUE:
    case ATTR_MAX_VALUE: {
        double v = 0;
        int error = describe_control(c, attribute, &v);
        if (error != 0)
            return error;
        *value = static_cast<int>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
        return 0;
    }
    default:
        return UIE_ATTRIBUTE;
    }
}

} // namespace ui
