// Text and background colours of text and numeric displays, through their style sheet.
#include "platform/ui/colour.h"

namespace ui {

namespace {

const char* property_of(int attribute) {
    return attribute == ATTR_TEXT_COLOR ? "kv_text_colour" : "kv_background_colour";
}

bool coloured(const Control& c) {
    return (c.def.kind == Kind::TextDisplay || c.def.kind == Kind::NumDisplay) && c.widget;
}

int colour_of(const Control& c, int attribute) {
    QVariant v = c.widget->property(property_of(attribute));
    if (v.isValid())
        return v.toInt();
    return attribute == ATTR_TEXT_COLOR ? VAL_BLACK : VAL_WHITE;
}

} // namespace

int set_text_colour(Control& c, int attribute, int value) {
    if (!coloured(c))
        return UIE_ATTRIBUTE;
    if (value < 0 || value > 0xFFFFFF)
        return UIE_ATTRIBUTE;
    if (colour_of(c, attribute) == value)
        return 0; // a style sheet costs a relayout; most steps change nothing
    c.widget->setProperty(property_of(attribute), value);
    QString sheet = QString("background: #%1; color: #%2; padding: 2px;")
                        .arg(colour_of(c, ATTR_TEXT_BGCOLOR), 6, 16, QChar('0'))
                        .arg(colour_of(c, ATTR_TEXT_COLOR), 6, 16, QChar('0'));
    c.widget->setStyleSheet(sheet);
    return 0;
}

int get_text_colour(const Control& c, int attribute, int& value) {
    if (!coloured(c))
        return UIE_ATTRIBUTE;
    value = colour_of(c, attribute);
    return 0;
}

} // namespace ui
