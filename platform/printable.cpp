#include "platform/printable.h"

#include <cstdio>

namespace platform {

namespace {

void hex(std::string& out, const char* format, unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, format, b);
    out += buf;
}

bool c1_control_follows(std::string_view text, std::size_t i) {
    return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

} // namespace

std::string printable(std::string_view text, Escape style) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (style == Escape::text) {
            if (b < 0x20 || b == 0x7F)
                hex(out, "\\x%02X", b);
            else if (b == 0xC2 && c1_control_follows(text, i))
                hex(out, "\\u%04X", static_cast<unsigned char>(text[++i])); // some terminals obey these too
            else
                out += static_cast<char>(b);
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else if (style == Escape::quoted && (b == '"' || b == '\\')) {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20 || b >= 0x7F) {
            hex(out, "\\x%02X", b);
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

} // namespace platform
