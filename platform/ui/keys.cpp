// Key codes: a Qt key press as the two event data words of a panel's key press.
#include <QString>
#include <Qt>

#include "platform/ui/runtime_internal.h"

namespace ui {

namespace {

bool modifier_alone(int key) {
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
        return true;
    default:
        return false;
    }
}

int modifier_bits(int key, int modifiers) {
    int mods = 0;
    if (modifiers & Qt::ShiftModifier || key == Qt::Key_Backtab)
        mods |= VAL_SHIFT_MODIFIER;
    if (modifiers & Qt::ControlModifier)
        mods |= VAL_MENUKEY_MODIFIER;
    if (modifiers & Qt::AltModifier)
        mods |= VAL_ALT_MODIFIER;
    return mods;
}

// The virtual key of a key, 0 for a plain character.
int virtual_key(int key) {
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
    int vkey = 0;
    for (const auto& m : map)
        if (m.key == key)
            vkey = m.vkey;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        vkey = VAL_F1_VKEY + (key - Qt::Key_F1) * 0x0100;
    return vkey;
}

} // namespace

// -1 for a press that is no key of its own (a modifier alone).
int key_event_data(int key, int modifiers, const QString& text, int& data1) {
    if (modifier_alone(key))
        return -1;
    int mods = modifier_bits(key, modifiers);
    int vkey = virtual_key(key);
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

} // namespace ui

int GetKeyPressEventVirtualKey(int eventData2) {
    return eventData2 & VAL_VKEY_MASK;
}
