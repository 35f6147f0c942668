// What a display's widget shows for its value: the one formatter of text, label and numeric displays.
#pragma once

#include <QString>

#include "platform/ui/registry.h"

namespace ui {

// A text display's or label's value with control characters as their visible symbols (CR as U+240D), so
// that a reply's line end cannot push the text out of its display; the value keeps the bytes as set.
// A numeric display's number: a whole type in full, others with the control's decimals, in German.
QString display_text(const Control& c);

} // namespace ui
