// The field engineer's trace, switched on by KV_TRACE=1: one line per event on standard error, with a
// monotonic timestamp and the layer it comes from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

bool trace_enabled();
// "[layer 12.345678] text"
void trace_line(std::string_view layer, std::string_view text);
// Bytes as hex and as printable text: `04 31 0D 0A "\x041\r\n"`; at most `limit` bytes shown.
std::string trace_bytes(const void* data, std::size_t count, std::size_t limit = 128);

} // namespace platform
