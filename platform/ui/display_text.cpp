#include "platform/ui/display_text.h"

#include <QLocale>

#include <string>

namespace ui {

namespace {

QString visible_text(const std::string& text) {
    QString out = QString::fromStdString(text);
    for (auto& ch : out)
        if (ch.unicode() < 0x20)
            ch = QChar(0x2400 + ch.unicode());
        else if (ch.unicode() == 0x7F)
            ch = QChar(0x2421);
    return out;
}

} // namespace

QString display_text(const Control& c) {
    if (c.def.kind != Kind::NumDisplay)
        return visible_text(c.text);
    if (whole_type(c.def.type))
        return QString::number(static_cast<long long>(c.number));
    return QLocale().toString(c.number, 'f', c.def.decimals);
}

} // namespace ui
