// Key codes and formatted text.
#include <QString>
#include <Qt>

#include <cstdarg>
#include <cstring>

#include "platform/ui/runtime_internal.h"

namespace ui {

// -1 for a press that is no key of its own (a modifier alone).
int key_event_data(int key, int modifiers, const QString& text, int& data1) {
    struct Map {
        int key, vkey;
    };
    static const Map map[] = {
        {Qt::Key_Backspace, VAL_BACKSPACE_VKEY}, {Qt::Key_Tab, VAL_TAB_VKEY},
        {Qt::Key_Backtab, VAL_TAB_VKEY},         {Qt::Key_Return, VAL_ENTER_VKEY},
        {Qt::Key_Enter, VAL_ENTER_VKEY},         {Qt::Key_Escape, VAL_ESC_VKEY},
        {Qt::Key_Insert, VAL_INSERT_VKEY},       {Qt::Key_Delete, VAL_DELETE_VKEY},
        {Qt::Key_Home, VAL_HOME_VKEY},           {Qt::Key_End, VAL_END_VKEY},
        {Qt::Key_PageUp, VAL_PAGE_UP_VKEY},      {Qt::Key_PageDown, VAL_PAGE_DOWN_VKEY},
        {Qt::Key_Up, VAL_UP_ARROW_VKEY},         {Qt::Key_Down, VAL_DOWN_ARROW_VKEY},
        {Qt::Key_Left, VAL_LEFT_ARROW_VKEY},     {Qt::Key_Right, VAL_RIGHT_ARROW_VKEY},
    };
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case 0:
    case Qt::Key_unknown:
        return -1;
    default:
        break;
    }
    int mods = 0;
    if (modifiers & Qt::ShiftModifier || key == Qt::Key_Backtab)
        mods |= VAL_SHIFT_MODIFIER;
    if (modifiers & Qt::ControlModifier)
        mods |= VAL_MENUKEY_MODIFIER;
    if (modifiers & Qt::AltModifier)
        mods |= VAL_ALT_MODIFIER;
    int vkey = 0;
    for (const auto& m : map)
        if (m.key == key)
            vkey = m.vkey;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        vkey = VAL_F1_VKEY + (key - Qt::Key_F1) * 0x0100;
    data1 = 0;
    if (vkey != 0)
        return vkey | mods;
    // A plain character: its code, by the key rather than the text, which modifiers change.
    int code = text.isEmpty() ? key : text.at(0).unicode();
    if (key >= Qt::Key_A && key <= Qt::Key_Z && text.isEmpty())
        code = key;
    data1 = code;
    return (code & 0xFF) | mods;
}

namespace {
// The digits of v at the end of buf, lower-case; their count. A step writes six of them, so
// snprintf's locale and format parsing would cost more than the rest of the step.
std::size_t digits(char (&buf)[32], unsigned v, unsigned base) {
    std::size_t n = 0;
    do {
        unsigned d = v % base;
        buf[sizeof buf - 1 - n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        v /= base;
    } while (v != 0);
    return n;
}
} // namespace

} // namespace ui

int GetKeyPressEventVirtualKey(int eventData2) {
    return eventData2 & VAL_VKEY_MASK;
}

int FmtBounded(char* target, std::size_t size, const char* format, ...) {
    if (target == nullptr || size == 0 || format == nullptr)
        return -1;
    std::size_t pos = 0;
    const char* f = format;
    if (std::strncmp(f, "%s[a]<", 6) == 0) {
        pos = strnlen(target, size - 1);
        f += 6;
    } else if (std::strncmp(f, "%s<", 3) == 0) {
        f += 3;
    }
    auto put = [&](const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n && pos + 1 < size; ++i)
            target[pos++] = s[i];
    };
    va_list ap;
    va_start(ap, format);
    char num[32];
    for (; *f != '\0'; ++f) {
        if (*f != '%' || f[1] == '\0') {
            put(f, 1);
            continue;
        }
        ++f;
        switch (*f) {
        case 's': {
            const char* s = va_arg(ap, const char*);
            put(s ? s : "", s ? std::strlen(s) : 0);
            break;
        }
        case 'i':
        case 'd': {
            int v = va_arg(ap, int);
            // By the magnitude as unsigned, so INT_MIN needs no special case.
            unsigned magnitude = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
            std::size_t n = ui::digits(num, magnitude, 10);
            if (v < 0)
                put("-", 1);
            put(num + sizeof num - n, n);
            break;
        }
        case 'x': {
            std::size_t n = ui::digits(num, va_arg(ap, unsigned), 16);
            put(num + sizeof num - n, n);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(ap, int));
            put(&c, 1);
            break;
        }
        case '%':
            put("%", 1);
            break;
        default:
            put(f - 1, 2);
            break;
        }
    }
    va_end(ap);
    target[pos] = '\0';
    return static_cast<int>(pos);
}
