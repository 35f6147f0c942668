#include "platform/trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/printable.h"

namespace platform {

bool trace_enabled() {
    const char* t = std::getenv("KV_TRACE");
    return t != nullptr && *t != '\0' && std::strcmp(t, "0") != 0;
}

void trace_line(std::string_view layer, std::string_view text) {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    // One write per line, so lines of the two links never interleave mid-line.
    std::string line = "[";
    line += layer;
    line += ' ';
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld] ", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    line += stamp;
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string trace_bytes(const void* data, std::size_t count, std::size_t limit) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t shown = count < limit ? count : limit;
    std::string hex;
    char b[8];
    for (std::size_t i = 0; i < shown; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        hex += b;
    }
    std::string text = printable({static_cast<const char*>(data), shown}, Escape::quoted);
    std::string out = hex.empty() ? "\"\"" : hex + " \"" + text + "\"";
    if (shown < count)
        out += " (+" + std::to_string(count - shown) + " more)";
    return out;
}

} // namespace platform
