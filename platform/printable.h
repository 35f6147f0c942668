// Text from outside (a setting, a file) made fit for one line of a message.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text with control characters written as \xNN (C1 controls as \uNNNN), so a newline or a
// terminal escape in it can neither break the line nor act on the terminal.
std::string printable(std::string_view text);

} // namespace platform
