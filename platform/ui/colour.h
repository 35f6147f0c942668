// Colours of displays, kept apart from the control code.
#pragma once

#include "platform/ui/registry.h"

namespace ui {

int set_text_colour(Control& control, int attribute, int value);
int get_text_colour(const Control& control, int attribute, int& value);

} // namespace ui
