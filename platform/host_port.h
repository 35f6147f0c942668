// Where a network device is: "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT", as URLs write it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct HostPort {
    std::string host; // a name, an IPv4 address, or an IPv6 address without its brackets
    int port = 0;     // 0 when the text names none
};

// False with `why` set when the text is no such form. An IPv6 address goes in brackets: without
// them its last group could be taken for a port, so "::1:1234" is refused, not guessed at.
bool parse_host_port(std::string_view text, HostPort& out, std::string& why);

} // namespace platform
