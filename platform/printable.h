// Text from outside (a setting, a file, bytes on a line) made fit for one line of a message.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// How bytes are written out; each place keeps the style its readers know.
enum class Escape {
    // Control characters as \xNN (C1 controls as \uNNNN), other bytes as they are, so a name in
    // UTF-8 reads as written: for messages that quote a setting or a file.
    text,
    // CR and LF as \r and \n, every other byte outside printable ASCII as \xNN: for call logs of
    // what crossed a line.
    bytes,
    // As `bytes`, and " and \ escaped too, so the text can stand between quotes: for the trace.
    quoted,
};

// The text with nothing in it that could break the line or act on the terminal.
std::string printable(std::string_view text, Escape style = Escape::text);

} // namespace platform
